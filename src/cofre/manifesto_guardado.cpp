/*
 * Saves and loads the local manifest record as JSON inside a vault entry. para_json writes the
 * four fields, using null when there is no hash. manifesto_local_de_texto parses and checks the
 * same shape, and ler_manifesto_guardado reads the entry from the vault and feeds it to that
 * parser.
 */
#include "cofre/manifesto_guardado.hpp"

#include "base/json.hpp"
#include "base/log.hpp"

namespace zafo::cofre {
namespace {} // namespace

Json para_json(const ManifestoLocal& m) {
    Json j;
    j["versao"] = m.versao;
    j["sha256"] = m.sha256 ? Json(*m.sha256) : Json(nullptr);
    j["recebido_ms"] = m.recebido_ms;
    j["manifesto"] = m.manifesto;
    return j;
}

Resultado<ManifestoLocal, std::string> manifesto_local_de_texto(std::string_view texto) {
    auto lido = json::ler<Json>(texto);
    if (!lido) {
        return falha(lido.erro());
    }
    Json& j = lido.valor();
    if (!j.is_object()) {
        return falha(std::string("o registro não é um objeto"));
    }
    // versao, recebido_ms and manifesto are required. sha256 may be missing or null.
    for (const char* campo : {"versao", "recebido_ms", "manifesto"}) {
        if (!j.contains(campo)) {
            return falha("falta o campo " + std::string(campo));
        }
    }
    // Checked first so that get<std::int64_t> is reached only for values that passed inteiro_64.
    if (!json::inteiro_64(j["versao"]) || !json::inteiro_64(j["recebido_ms"])) {
        return falha(std::string("versao e recebido_ms devem ser inteiros"));
    }
    ManifestoLocal m;
    m.versao = j["versao"].get<std::int64_t>();
    m.recebido_ms = j["recebido_ms"].get<std::int64_t>();
    if (j.contains("sha256") && !j["sha256"].is_null()) {
        if (!j["sha256"].is_string()) {
            return falha(std::string("sha256 deve ser um texto ou null"));
        }
        m.sha256 = j["sha256"].get<std::string>();
    }
    // Moved out of the parsed document, which is not used afterwards.
    m.manifesto = std::move(j["manifesto"]);
    return m;
}

// A missing entry gives nullopt without logging. A read or parse failure also gives nullopt but is
// logged, so the result alone can't tell these cases apart.
std::optional<ManifestoLocal> ler_manifesto_guardado(const Cofre& cofre, std::string_view nome) {
    if (!cofre.existe(nome)) {
        return std::nullopt;
    }
    auto log = log::alvo(log::ALVO_SINCRONIZACAO);
    auto texto = cofre.ler(nome);
    if (!texto) {
        log->error("não consegui ler {} do cofre: {}", nome, texto.erro().texto());
        return std::nullopt;
    }
    auto registro = manifesto_local_de_texto(texto.valor());
    if (!registro) {
        log->error("{} ilegível no cofre: {}", nome, registro.erro());
        return std::nullopt;
    }
    return std::move(registro.valor());
}

} // namespace zafo::cofre
