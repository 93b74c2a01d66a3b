#include "sincronizacao/leitura_local.hpp"

#include "lib/log.hpp"

namespace zafo::sincronizacao {
namespace {

using Json = nlohmann::ordered_json;

bool inteiro_64(const Json& v) {
    return v.is_number_integer();
}

// Um item do índice: id, titulo, artista (ou null), formato, tamanho.
std::optional<nlohmann::ordered_json> faixa_local(const Json& v) {
    if (!v.is_object()) {
        return std::nullopt;
    }
    auto texto = [&](const char* nome) { return v.contains(nome) && v[nome].is_string(); };
    bool artista_ok = !v.contains("artista") || v["artista"].is_null() || v["artista"].is_string();
    if (!texto("id") || !texto("titulo") || !artista_ok || !texto("formato") ||
        !v.contains("tamanho") || !v["tamanho"].is_number_unsigned()) {
        return std::nullopt;
    }
    nlohmann::ordered_json f;
    f["id"] = v["id"];
    f["titulo"] = v["titulo"];
    f["artista"] = v.contains("artista") ? v["artista"] : Json(nullptr);
    f["formato"] = v["formato"];
    f["tamanho"] = v["tamanho"];
    return f;
}

} // namespace

nlohmann::ordered_json para_json(const ManifestoLocal& m) {
    nlohmann::ordered_json j;
    j["versao"] = m.versao;
    j["sha256"] = m.sha256 ? Json(*m.sha256) : Json(nullptr);
    j["recebido_ms"] = m.recebido_ms;
    j["manifesto"] = m.manifesto;
    return j;
}

Resultado<ManifestoLocal, std::string> manifesto_local_de_texto(std::string_view texto) {
    Json j = Json::parse(texto, nullptr, false);
    if (j.is_discarded()) {
        return falha(std::string("JSON inválido"));
    }
    if (!j.is_object()) {
        return falha(std::string("o registro não é um objeto"));
    }
    for (const char* campo : {"versao", "recebido_ms", "manifesto"}) {
        if (!j.contains(campo)) {
            return falha("falta o campo " + std::string(campo));
        }
    }
    if (!inteiro_64(j["versao"]) || !inteiro_64(j["recebido_ms"])) {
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
    m.manifesto = std::move(j["manifesto"]);
    return m;
}

std::optional<ManifestoLocal> ler_manifesto_guardado(const cofre::Cofre& cofre,
                                                     std::string_view nome) {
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

nlohmann::ordered_json manifesto_local(const cofre::Cofre& cofre) {
    auto registro = ler_manifesto_guardado(cofre, ENTRADA_MANIFESTO);
    return registro ? std::move(registro->manifesto) : Json(nullptr);
}

Resultado<std::string, std::string> ler_faixa(const cofre::Cofre& cofre, const std::string& id) {
    auto bytes = cofre.ler(id);
    if (!bytes) {
        std::string erro = bytes.erro().texto();
        log::alvo(log::ALVO_LIB)->error("falha ao ler a faixa {}: {}", id, erro);
        return falha(std::move(erro));
    }
    return std::move(bytes.valor());
}

nlohmann::ordered_json listar_faixas(const cofre::Cofre& cofre) {
    Json vazio = Json::array();
    if (!cofre.existe(ENTRADA_INDICE)) {
        return vazio;
    }
    auto texto = cofre.ler(ENTRADA_INDICE);
    if (!texto) {
        log::alvo(log::ALVO_LIB)->error("índice do cofre ilegível: {}", texto.erro().texto());
        return vazio;
    }
    Json j = Json::parse(texto.valor(), nullptr, false);
    if (!j.is_array()) {
        return vazio;
    }
    nlohmann::ordered_json faixas = nlohmann::ordered_json::array();
    for (const auto& item : j) {
        auto f = faixa_local(item);
        if (!f) {
            return vazio;
        }
        faixas.push_back(std::move(*f));
    }
    return faixas;
}

} // namespace zafo::sincronizacao
