/*
 * Converts between the JSON the page sends, the Reproducao and Registro structs, and the one-line
 * JSON kept in the local queue. reproducao_de_json validates the page argument, novo_registro
 * clamps the duration and fills a missing radio from the activation, and para_linha serializes the
 * result. registro_de_linha parses a queue line back and is stricter than the page reader, since
 * it requires id_local and pulada. uuid_v4 formats 16 random bytes into an id.
 */
#include "historico/registro.hpp"

#include "base/json.hpp"

#include <algorithm>

namespace zafo::historico {
namespace {

// True only when the member exists and is a string; absent and null both fail.
bool texto(const Json& v, const char* nome) {
    auto it = v.find(nome);
    return it != v.end() && it->is_string();
}

// Membro opcional: ausente ou null dão nada; outro tipo é erro.
Resultado<std::optional<std::string>, std::string> texto_opcional(const Json& v, const char* nome) {
    auto it = v.find(nome);
    if (it == v.end() || it->is_null()) {
        return std::optional<std::string>{};
    }
    if (!it->is_string()) {
        return falha(std::string(nome) + " deveria ser um texto ou null");
    }
    return std::optional<std::string>{it->get<std::string>()};
}

// Same contract as texto_opcional, for integers that json::inteiro_64 accepts as 64-bit.
Resultado<std::optional<std::int64_t>, std::string> inteiro_opcional(const Json& v,
                                                                     const char* nome) {
    auto it = v.find(nome);
    if (it == v.end() || it->is_null()) {
        return std::optional<std::int64_t>{};
    }
    if (!json::inteiro_64(*it)) {
        return falha(std::string(nome) + " deveria ser um inteiro de 64 bits ou null");
    }
    return std::optional<std::int64_t>{it->get<std::int64_t>()};
}

} // namespace

Resultado<Reproducao, std::string> reproducao_de_json(const Json& v) {
    if (!v.is_object()) {
        return falha(std::string("deveria ser um objeto"));
    }
    for (const char* nome : {"faixa_id", "tipo", "tocou_em"}) {
        if (!texto(v, nome)) {
            return falha(std::string(nome) + " deveria ser um texto");
        }
    }
    auto radio = texto_opcional(v, "radio_id");
    if (!radio) {
        return falha(radio.erro());
    }
    auto duracao = inteiro_opcional(v, "duracao_tocada_ms");
    if (!duracao) {
        return falha(duracao.erro());
    }
    // pulada is optional here: absent counts as false, but a non-boolean value is an error.
    auto pulada = v.find("pulada");
    if (pulada != v.end() && !pulada->is_boolean()) {
        return falha(std::string("pulada deveria ser true ou false"));
    }
    return Reproducao{v["faixa_id"].get<std::string>(),
                      std::move(radio.valor()),
                      v["tipo"].get<std::string>(),
                      v["tocou_em"].get<std::string>(),
                      duracao.valor(),
                      pulada != v.end() && pulada->get<bool>()};
}

std::int64_t limitar_duracao(std::int64_t ms) {
    // For example, -20 becomes 0 and 5'000'000 becomes 4'500'000.
    return std::clamp<std::int64_t>(ms, 0, DURACAO_MAXIMA_MS);
}

Registro novo_registro(const Reproducao& r, std::string id_local,
                       const std::string& radio_ativacao) {
    std::optional<std::int64_t> duracao;
    // An absent duration stays absent rather than becoming 0.
    if (r.duracao_tocada_ms) {
        duracao = limitar_duracao(*r.duracao_tocada_ms);
    }
    // radio_id falls back to radio_ativacao only when the page sent none, whether absent or null.
    return {
        std::move(id_local),
        {r.faixa_id, r.radio_id.value_or(radio_ativacao), r.tipo, r.tocou_em, duracao, r.pulada}};
}

Json para_json(const Registro& registro) {
    const Reproducao& r = registro.reproducao;
    Json j;
    // id_local is inserted first, because the send queue's fast lookup only recognises lines that
    // begin with it.
    j["id_local"] = registro.id_local;
    j["faixa_id"] = r.faixa_id;
    if (r.radio_id) {
        j["radio_id"] = *r.radio_id;
    }
    j["tipo"] = r.tipo;
    j["tocou_em"] = r.tocou_em;
    if (r.duracao_tocada_ms) {
        j["duracao_tocada_ms"] = *r.duracao_tocada_ms;
    }
    j["pulada"] = r.pulada;
    return j;
}

Resultado<std::string, std::string> para_linha(const Registro& r) {
    try {
        // dump throws on strings that are not valid UTF-8, and that exception becomes an error
        // here; regravar_fila then leaves the record out.
        return para_json(r).dump();
    } catch (const Json::exception& e) {
        return falha(std::string(e.what()));
    }
}

std::optional<Registro> registro_de_linha(std::string_view linha) {
    // Unparsable text comes back as a discarded value instead of throwing.
    Json j = analisar_json_ou_descartado<Json>(linha);
    if (j.is_discarded() || !j.is_object()) {
        return std::nullopt;
    }
    for (const char* nome : {"id_local", "faixa_id", "tipo", "tocou_em"}) {
        if (!texto(j, nome)) {
            return std::nullopt;
        }
    }
    auto pulada = j.find("pulada");
    auto radio = texto_opcional(j, "radio_id");
    auto duracao = inteiro_opcional(j, "duracao_tocada_ms");
    // Unlike the page reader, a missing pulada rejects the line. A malformed radio_id or
    // duracao_tocada_ms also drops it.
    if (pulada == j.end() || !pulada->is_boolean() || !radio || !duracao) {
        return std::nullopt;
    }
    return Registro{j["id_local"].get<std::string>(),
                    {j["faixa_id"].get<std::string>(), std::move(radio.valor()),
                     j["tipo"].get<std::string>(), j["tocou_em"].get<std::string>(),
                     duracao.valor(), pulada->get<bool>()}};
}

std::string uuid_v4(const std::uint8_t (&bytes)[16]) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    // Each byte becomes two lowercase hex digits, high nibble first. Hyphens before bytes 4, 6, 8
    // and 10 give the 8-4-4-4-12 layout: 32 digits plus 4 hyphens make the 36 characters reserved.
    for (int i = 0; i < 16; ++i) {
        std::uint8_t b = bytes[i];
        if (i == 6) {
            b = static_cast<std::uint8_t>((b & 0x0f) | 0x40); // versão 4
        } else if (i == 8) {
            b = static_cast<std::uint8_t>((b & 0x3f) | 0x80); // variante RFC 4122
        }
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            s.push_back('-');
        }
        s.push_back(HEX[b >> 4]);
        s.push_back(HEX[b & 0x0f]);
    }
    return s;
}

} // namespace zafo::historico
