/*
 * Stores the play logs and heartbeats that devices send and reads them back. gravar_reproducoes
 * checks each JSON record with registro_valido and inserts the valid ones inside one transaction
 * while holding the database lock. It also counts how many records arrived, were discarded and
 * were written. The two para_json overloads turn stored rows into JSON, writing an absent optional
 * as null. The reading methods return rows in the order they were received.
 */
#include "relatorios.hpp"

#include "http_util.hpp"

namespace zafo::backend {

namespace {

// A missing key and an explicit null both give nullopt; otherwise get<T> converts the value, so
// the caller must already know the type matches.
template <typename T> std::optional<T> opcional(const nlohmann::json& obj, const char* chave) {
    auto it = obj.find(chave);
    if (it == obj.end() || it->is_null()) {
        return std::nullopt;
    }
    return it->get<T>();
}

// A number, a boolean or an empty string under the key all count as absent.
bool texto_presente(const nlohmann::json& obj, const char* chave) {
    auto it = obj.find(chave);
    return it != obj.end() && it->is_string() && !it->get<std::string>().empty();
}

} // namespace

bool registro_valido(const nlohmann::json& r) {
    if (!r.is_object()) {
        return false;
    }
    // These four are required non-empty texts; the device id comes from the request instead.
    for (const char* chave : {"id_local", "faixa_id", "tipo", "tocou_em"}) {
        if (!texto_presente(r, chave)) {
            return false;
        }
    }
    // Opcionais: o player omite o membro quando não tem o valor.
    auto radio = r.find("radio_id");
    auto duracao = r.find("duracao_tocada_ms");
    auto pulada = r.find("pulada");
    // Unlike radio_id and duracao_tocada_ms, pulada is required, and an explicit null radio_id
    // also rejects the record because null is not a string.
    return (radio == r.end() || radio->is_string()) &&
           (duracao == r.end() || inteiro_64(*duracao)) && pulada != r.end() &&
           pulada->is_boolean();
}

nlohmann::json para_json(const Reproducao& r) {
    // Absent optionals become JSON null rather than leaving the key out, so every object has the
    // same keys.
    return {{"id_local", r.id_local},
            {"dispositivo_id", r.dispositivo_id},
            {"radio_id", r.radio_id ? nlohmann::json(*r.radio_id) : nlohmann::json()},
            {"faixa_id", r.faixa_id},
            {"tipo", r.tipo},
            {"tocou_em", r.tocou_em},
            {"duracao_tocada_ms",
             r.duracao_tocada_ms ? nlohmann::json(*r.duracao_tocada_ms) : nlohmann::json()},
            {"pulada", r.pulada},
            {"recebido_ms", r.recebido_ms}};
}

nlohmann::json para_json(const Heartbeat& h) {
    return {
        {"dispositivo_id", h.dispositivo_id},
        {"faixa_atual_id", h.faixa_atual_id ? nlohmann::json(*h.faixa_atual_id) : nlohmann::json()},
        {"versao_manifesto",
         h.versao_manifesto ? nlohmann::json(*h.versao_manifesto) : nlohmann::json()},
        {"versao_app", h.versao_app},
        {"recebido_ms", h.recebido_ms}};
}

Resultado<ContagemLogs> Relatorios::gravar_reproducoes(const std::string& dispositivo_id,
                                                       const nlohmann::json& logs) {
    ContagemLogs contagem;
    // Read once per batch, so every record in the batch gets the same recebido_ms.
    auto agora = relogio_.agora_ms();
    // The lock is taken before the transaction starts and is held until the function returns.
    auto trava = banco_.travar();
    Transacao transacao(banco_);
    for (const auto& r : logs) {
        ++contagem.recebidos;
        // A malformed record is only counted; the rest of the batch still goes on.
        if (!registro_valido(r)) {
            ++contagem.descartados;
            continue;
        }
        auto inserir = banco_.preparar(
            "INSERT OR IGNORE INTO reproducoes(id_local, dispositivo_id, radio_id, faixa_id, tipo, "
            "tocou_em, duracao_tocada_ms, pulada, recebido_ms) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
        if (!inserir) {
            // Returning here skips confirmar, so the transaction is never confirmed.
            return inserir.erro();
        }
        inserir->texto(1, r["id_local"].get<std::string>())
            .texto(2, dispositivo_id)
            .texto_ou_nulo(3, opcional<std::string>(r, "radio_id"))
            .texto(4, r["faixa_id"].get<std::string>())
            .texto(5, r["tipo"].get<std::string>())
            .texto(6, r["tocou_em"].get<std::string>())
            .inteiro_ou_nulo(7, opcional<std::int64_t>(r, "duracao_tocada_ms"))
            .inteiro(8, opcional<bool>(r, "pulada").value_or(false) ? 1 : 0)
            .inteiro(9, agora);
        if (auto e = inserir->executar(); !e) {
            return e.erro();
        }
        // A row that INSERT OR IGNORE skips changes 0 rows. For example, 3 records with one
        // malformed and one already stored give recebidos 3, descartados 1 and gravados 1.
        contagem.gravados += banco_.linhas_alteradas();
    }
    // Nothing in the batch is confirmed until after the loop; if this fails, the counts are not
    // returned.
    if (auto r = transacao.confirmar(); !r) {
        return r.erro();
    }
    return contagem;
}

Feito Relatorios::gravar_heartbeat(const Heartbeat& h) {
    auto trava = banco_.travar();
    auto inserir =
        banco_.preparar("INSERT INTO heartbeats(dispositivo_id, faixa_atual_id, "
                        "versao_manifesto, versao_app, recebido_ms) VALUES(?, ?, ?, ?, ?)");
    if (!inserir) {
        return inserir.erro();
    }
    // Any h.id or h.recebido_ms that the caller passes is ignored; the time comes from the server
    // clock.
    inserir->texto(1, h.dispositivo_id)
        .texto_ou_nulo(2, h.faixa_atual_id)
        .inteiro_ou_nulo(3, h.versao_manifesto)
        .texto(4, h.versao_app)
        .inteiro(5, relogio_.agora_ms());
    return inserir->executar();
}

Resultado<std::vector<Reproducao>> Relatorios::reproducoes() {
    auto trava = banco_.travar();
    auto c = banco_.preparar("SELECT id_local, dispositivo_id, radio_id, faixa_id, tipo, tocou_em, "
                             "duracao_tocada_ms, pulada, recebido_ms FROM reproducoes ORDER BY "
                             "recebido_ms, rowid");
    if (!c) {
        return c.erro();
    }
    // The column indexes follow the SELECT order, and pulada, stored as 0 or 1, is turned back
    // into a bool.
    return c->coletar([](const Consulta& l) {
        return Reproducao{l.coluna_texto(0),
                          l.coluna_texto(1),
                          l.coluna_texto_opcional(2),
                          l.coluna_texto(3),
                          l.coluna_texto(4),
                          l.coluna_texto(5),
                          l.coluna_inteiro_opcional(6),
                          l.coluna_inteiro(7) != 0,
                          l.coluna_inteiro(8)};
    });
}

Resultado<std::vector<Heartbeat>> Relatorios::heartbeats() {
    auto trava = banco_.travar();
    // Heartbeats are ordered by their id column, which also fills Heartbeat::id.
    auto c = banco_.preparar("SELECT id, dispositivo_id, faixa_atual_id, versao_manifesto, "
                             "versao_app, recebido_ms FROM heartbeats ORDER BY id");
    if (!c) {
        return c.erro();
    }
    return c->coletar([](const Consulta& l) {
        return Heartbeat{l.coluna_inteiro(0),        l.coluna_texto(1),
                         l.coluna_texto_opcional(2), l.coluna_inteiro_opcional(3),
                         l.coluna_texto(4),          l.coluna_inteiro(5)};
    });
}

} // namespace zafo::backend
