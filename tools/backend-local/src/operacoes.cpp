/*
 * Operator actions over the Backend services. Each one returns either the service's own error
 * unchanged or a JSON summary. Lookups by e-mail or id can succeed without finding a record, and
 * an absent record becomes an Erro naming the key. The listing actions turn each row into a JSON
 * object. The radio listing joins radios with all publications to show each radio's latest
 * version.
 */
#include "operacoes.hpp"

namespace zafo::backend {

using nlohmann::json;

namespace {

json radios_json(const std::vector<Radio>& radios) {
    json lista = json::array();
    for (const auto& r : radios) {
        // Only the id, name and slug of each radio go out.
        lista.push_back({{"id", r.id}, {"nome", r.nome}, {"slug", r.slug}});
    }
    return lista;
}

} // namespace

Resultado<json> op_criar_conta(Backend& b, const std::string& email, const std::string& senha,
                               const std::vector<std::string>& radios) {
    auto criada = b.contas.criar(email, senha, radios);
    if (!criada) {
        return criada.erro();
    }
    return json{{"conta_id", criada->conta.id},
                {"email", criada->conta.email},
                {"radios", radios_json(criada->radios)}};
}

Resultado<json> op_adicionar_radios(Backend& b, const std::string& email,
                                    const std::vector<std::string>& radios) {
    auto conta = b.contas.por_email(email);
    if (!conta) {
        return conta.erro();
    }
    // The lookup succeeded but found no account; this is reported as an error, not as an empty
    // result.
    if (!conta.valor()) {
        return Erro{"não existe conta com o e-mail " + email};
    }
    auto criadas = b.contas.adicionar_radios(conta.valor()->id, radios);
    if (!criadas) {
        return criadas.erro();
    }
    return json{{"conta_id", conta.valor()->id}, {"radios", radios_json(criadas.valor())}};
}

Resultado<json> op_publicar(Backend& b, const std::string& radio_id,
                            const std::filesystem::path& pasta) {
    auto radio = b.contas.radio(radio_id);
    if (!radio) {
        return radio.erro();
    }
    if (!radio.valor()) {
        return Erro{"não existe rádio com o id " + radio_id};
    }
    auto pub = b.publicacoes.publicar(*radio.valor(), pasta);
    if (!pub) {
        return pub.erro();
    }
    // avisos carries the publication warnings, such as track ids that were skipped.
    return json{{"radio_id", radio_id},
                {"versao", pub->versao},
                {"sha256_manifesto", pub->sha256},
                {"avisos", pub->avisos}};
}

Resultado<json> op_revogar_dispositivo(Backend& b, const std::string& dispositivo_id) {
    auto n = b.dispositivos.revogar(dispositivo_id);
    if (!n) {
        return n.erro();
    }
    // Zero revoked means no active device had that id, so a repeated revocation fails.
    if (n.valor() == 0) {
        return Erro{"não há dispositivo ativo com o id " + dispositivo_id};
    }
    return json{{"revogados", n.valor()}};
}

Resultado<json> op_revogar_email(Backend& b, const std::string& email) {
    auto conta = b.contas.por_email(email);
    if (!conta) {
        return conta.erro();
    }
    if (!conta.valor()) {
        return Erro{"não existe conta com o e-mail " + email};
    }
    auto n = b.dispositivos.revogar_da_conta(conta.valor()->id);
    if (!n) {
        return n.erro();
    }
    // Unlike revoking one device, an account with no active devices still succeeds, with revogados
    // 0.
    return json{{"revogados", n.valor()}};
}

Resultado<json> op_publicar_atualizacao(Backend& b, const PedidoAtualizacao& pedido) {
    auto pub = b.atualizacoes.publicar(pedido);
    if (!pub) {
        return pub.erro();
    }
    return json{{"versao", pub->versao},
                {"plataforma", pub->plataforma},
                {"arquivo", pub->arquivo},
                {"pub_date", pub->pub_date}};
}

Resultado<json> op_listar_dispositivos(Backend& b) {
    auto lista = b.dispositivos.listar();
    if (!lista) {
        return lista.erro();
    }
    json saida = json::array();
    for (const auto& d : lista.valor()) {
        // An active device gets a null revogado_ms rather than a missing key.
        saida.push_back({{"id", d.id},
                         {"conta_id", d.conta_id},
                         {"radio_id", d.radio_id},
                         {"id_maquina", d.id_maquina},
                         {"nome_pc", d.nome_pc},
                         {"versao_app", d.versao_app},
                         {"ativado_ms", d.ativado_ms},
                         {"revogado_ms", d.revogado_ms ? json(*d.revogado_ms) : json()}});
    }
    return saida;
}

Resultado<json> op_listar_radios(Backend& b) {
    auto radios = b.contas.todas_as_radios();
    auto pubs = b.publicacoes.listar();
    // Both queries run before either result is checked; the radio error is returned when both
    // fail.
    if (!radios || !pubs) {
        return radios ? pubs.erro() : radios.erro();
    }
    json saida = json::array();
    for (const auto& r : radios.valor()) {
        std::int64_t versao = 0;
        for (const auto& p : pubs.valor()) {
            // Keeps this radio's highest version across all publications, or 0 when it has none;
            // with versions 1 and 3 stored it shows 3.
            versao = p.radio_id == r.id ? std::max(versao, p.versao) : versao;
        }
        saida.push_back({{"id", r.id},
                         {"conta_id", r.conta_id},
                         {"nome", r.nome},
                         {"slug", r.slug},
                         {"versao_publicada", versao}});
    }
    return saida;
}

Resultado<json> op_listar_reproducoes(Backend& b) {
    auto lista = b.relatorios.reproducoes();
    if (!lista) {
        return lista.erro();
    }
    json saida = json::array();
    for (const auto& r : lista.valor()) {
        saida.push_back(para_json(r));
    }
    return saida;
}

Resultado<json> op_listar_heartbeats(Backend& b) {
    auto lista = b.relatorios.heartbeats();
    if (!lista) {
        return lista.erro();
    }
    json saida = json::array();
    for (const auto& h : lista.valor()) {
        saida.push_back(para_json(h));
    }
    return saida;
}

} // namespace zafo::backend
