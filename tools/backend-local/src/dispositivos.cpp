/*
 * Activates computers for an account, issues their bearer tokens, and checks or revokes them,
 * using the dispositivos and tokens tables. A device is identified by conta_id plus id_maquina.
 * ativar reuses the existing id, marks the active token as replaced and returns a new plain token
 * once; only its SHA-256 hex is stored, and verificar looks that up. Revocation marks tokens and
 * devices inside one transaction. Public methods take banco_.travar(); buscar takes no lock and is
 * called only while the lock is held.
 */
#include "dispositivos.hpp"

#include "cripto.hpp"

namespace zafo::backend {

namespace {

// Ends with a space so that WHERE or ORDER BY can be appended directly; ler_dispositivo reads the
// columns in this order.
constexpr const char* colunas_dispositivo =
    "SELECT id, conta_id, radio_id, id_maquina, nome_pc, versao_app, ativado_ms, revogado_ms "
    "FROM dispositivos ";

Dispositivo ler_dispositivo(const Consulta& c) {
    return Dispositivo{c.coluna_texto(0),   c.coluna_texto(1),           c.coluna_texto(2),
                       c.coluna_texto(3),   c.coluna_texto(4),           c.coluna_texto(5),
                       c.coluna_inteiro(6), c.coluna_inteiro_opcional(7)};
}

// Finds the id already registered for this account and machine, so activating again updates that
// row instead of adding another.
Resultado<std::optional<std::string>> id_existente(Banco& banco, const PedidoAtivacao& p) {
    auto c = banco.preparar("SELECT id FROM dispositivos WHERE conta_id = ? AND id_maquina = ?");
    if (!c) {
        return c.erro();
    }
    c->texto(1, p.conta_id).texto(2, p.id_maquina);
    auto linha = c->passo();
    if (!linha) {
        return linha.erro();
    }
    if (!linha.valor()) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(c->coluna_texto(0));
}

} // namespace

Resultado<DispositivoAtivado> Dispositivos::ativar(const PedidoAtivacao& p) {
    auto trava = banco_.travar();
    Transacao transacao(banco_);
    auto existente = id_existente(banco_, p);
    if (!existente) {
        return existente.erro();
    }
    // An existing device keeps its id; otherwise a new UUID is used.
    std::string id = existente.valor().value_or(cripto::uuid_v4());
    auto agora = relogio_.agora_ms();
    // On an existing id, only radio_id, nome_pc, versao_app and ativado_ms change and revogado_ms
    // is cleared, so activating again restores a revoked device; conta_id and id_maquina stay as
    // they were.
    auto gravar = banco_.preparar(
        "INSERT INTO dispositivos(id, conta_id, radio_id, id_maquina, nome_pc, versao_app, "
        "ativado_ms, revogado_ms) VALUES(?, ?, ?, ?, ?, ?, ?, NULL) "
        "ON CONFLICT(id) DO UPDATE SET radio_id = excluded.radio_id, nome_pc = excluded.nome_pc, "
        "versao_app = excluded.versao_app, ativado_ms = excluded.ativado_ms, revogado_ms = NULL");
    if (!gravar) {
        return gravar.erro();
    }
    gravar->texto(1, id)
        .texto(2, p.conta_id)
        .texto(3, p.radio_id)
        .texto(4, p.id_maquina)
        .texto(5, p.nome_pc)
        .texto(6, p.versao_app)
        .inteiro(7, agora);
    if (auto r = gravar->executar(); !r) {
        return r.erro();
    }
    // O token anterior deixa de valer, mas um revogado continua respondendo "revogado".
    auto substituir = banco_.preparar(
        "UPDATE tokens SET estado = 'substituido' WHERE dispositivo_id = ? AND estado = 'ativo'");
    if (!substituir) {
        return substituir.erro();
    }
    substituir->texto(1, id);
    if (auto r = substituir->executar(); !r) {
        return r.erro();
    }
    // 32 random bytes after "zdt_"; the plain token leaves only through the return value.
    std::string token = cripto::token_aleatorio("zdt_", 32);
    auto inserir = banco_.preparar(
        "INSERT INTO tokens(hash, dispositivo_id, estado, criado_ms) VALUES(?, ?, 'ativo', ?)");
    if (!inserir) {
        return inserir.erro();
    }
    // Tokens are stored by SHA-256 hex, and verificar looks them up by the same hash.
    inserir->texto(1, cripto::sha256_hex(token)).texto(2, id).inteiro(3, agora);
    if (auto r = inserir->executar(); !r) {
        return r.erro();
    }
    if (auto r = transacao.confirmar(); !r) {
        return r.erro();
    }
    return DispositivoAtivado{id, token};
}

// Maps token states to results. No row, 'substituido' or any other state, or a missing device
// gives desconhecido. 'revogado' gives revogado with no device, and only 'ativo' with an existing
// device gives valido.
Resultado<TokenVerificado> Dispositivos::verificar(const std::string& token) {
    auto trava = banco_.travar();
    auto c = banco_.preparar("SELECT dispositivo_id, estado FROM tokens WHERE hash = ?");
    if (!c) {
        return c.erro();
    }
    c->texto(1, cripto::sha256_hex(token));
    auto linha = c->passo();
    if (!linha) {
        return linha.erro();
    }
    if (!linha.valor()) {
        return TokenVerificado{};
    }
    std::string estado = c->coluna_texto(1);
    if (estado == "revogado") {
        return TokenVerificado{SituacaoToken::revogado, std::nullopt};
    }
    if (estado != "ativo") {
        return TokenVerificado{};
    }
    // buscar runs under the lock taken at the top of this method.
    auto dispositivo = buscar(c->coluna_texto(0));
    if (!dispositivo) {
        return dispositivo.erro();
    }
    if (!dispositivo.valor()) {
        return TokenVerificado{};
    }
    return TokenVerificado{SituacaoToken::valido, dispositivo.valor()};
}

Resultado<std::optional<Dispositivo>> Dispositivos::buscar(const std::string& dispositivo_id) {
    auto c = banco_.preparar(std::string(colunas_dispositivo) + "WHERE id = ?");
    if (!c) {
        return c.erro();
    }
    c->texto(1, dispositivo_id);
    auto linha = c->passo();
    if (!linha) {
        return linha.erro();
    }
    if (!linha.valor()) {
        return std::optional<Dispositivo>();
    }
    return std::optional<Dispositivo>(ler_dispositivo(c.valor()));
}

Resultado<std::int64_t> Dispositivos::revogar(const std::string& dispositivo_id) {
    // revogar_onde fixes the binding order. For devices, parameter 1 is the time and parameter 2
    // is the key; for tokens, parameter 1 is the key.
    return revogar_onde(
        "UPDATE dispositivos SET revogado_ms = ? WHERE id = ? AND revogado_ms IS NULL",
        "UPDATE tokens SET estado = 'revogado' WHERE estado = 'ativo' AND "
        "dispositivo_id = ?",
        dispositivo_id);
}

Resultado<std::int64_t> Dispositivos::revogar_da_conta(const std::string& conta_id) {
    return revogar_onde(
        "UPDATE dispositivos SET revogado_ms = ? WHERE conta_id = ? AND revogado_ms IS NULL",
        "UPDATE tokens SET estado = 'revogado' WHERE estado = 'ativo' AND dispositivo_id IN "
        "(SELECT id FROM dispositivos WHERE conta_id = ?)",
        conta_id);
}

// Tokens are updated first, so linhas_alteradas, read right after the device update, counts
// devices only. The IS NULL filter keeps already revoked devices from being counted again; an
// unknown key returns 0.
Resultado<std::int64_t> Dispositivos::revogar_onde(const char* sql_dispositivos,
                                                   const char* sql_tokens,
                                                   const std::string& chave) {
    auto trava = banco_.travar();
    Transacao transacao(banco_);
    auto tokens = banco_.preparar(sql_tokens);
    if (!tokens) {
        return tokens.erro();
    }
    tokens->texto(1, chave);
    if (auto r = tokens->executar(); !r) {
        return r.erro();
    }
    auto dispositivos = banco_.preparar(sql_dispositivos);
    if (!dispositivos) {
        return dispositivos.erro();
    }
    dispositivos->inteiro(1, relogio_.agora_ms()).texto(2, chave);
    if (auto r = dispositivos->executar(); !r) {
        return r.erro();
    }
    std::int64_t revogados = banco_.linhas_alteradas();
    if (auto r = transacao.confirmar(); !r) {
        return r.erro();
    }
    return revogados;
}

Resultado<std::vector<Dispositivo>> Dispositivos::listar() {
    auto trava = banco_.travar();
    // Ordered by activation time, oldest first.
    auto c = banco_.preparar(std::string(colunas_dispositivo) + "ORDER BY ativado_ms");
    if (!c) {
        return c.erro();
    }
    return c->coletar([](const Consulta& l) { return ler_dispositivo(l); });
}

} // namespace zafo::backend
