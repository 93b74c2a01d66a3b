/*
 * Reads back what sync and import stored: the manifest, whole tracks, tracks in chunks, and the
 * import index. Every cofre read error on a track goes through relatar_erro. That function logs
 * the error and removes damaged downloaded tracks, so a later sync fetches them again.
 * FaixaEmPartes keeps its own cofre copy and the id, so errors in later chunk reads get the same
 * treatment.
 */
#include "sincronizacao/leitura_local.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/texto.hpp"

namespace zafo::sincronizacao {
namespace {

// Um item do índice: id, titulo, artista (ou null), formato, tamanho.
std::optional<Json> faixa_local(const Json& v) {
    if (!v.is_object()) {
        return std::nullopt;
    }
    auto texto = [&](const char* nome) { return v.contains(nome) && v[nome].is_string(); };
    bool artista_ok = !v.contains("artista") || v["artista"].is_null() || v["artista"].is_string();
    // tamanho must be stored as an unsigned integer, so a negative or fractional size rejects the
    // item.
    if (!texto("id") || !texto("titulo") || !artista_ok || !texto("formato") ||
        !v.contains("tamanho") || !v["tamanho"].is_number_unsigned()) {
        return std::nullopt;
    }
    // The copy holds only the five known keys, dropping any others, and turns an absent artista
    // into null.
    Json f;
    f["id"] = v["id"];
    f["titulo"] = v["titulo"];
    f["artista"] = v.contains("artista") ? v["artista"] : Json(nullptr);
    f["formato"] = v["formato"];
    f["tamanho"] = v["tamanho"];
    return f;
}

// Uma faixa baixada que existe mas não se lê (cortada por uma queda de
// energia, alterada) sai do cofre: a sincronização seguinte a baixa de novo.
// As importadas ficam: não há de onde buscá-las outra vez.
void apagar_se_estragada(const cofre::Cofre& cofre, const std::string& id,
                         const cofre::ErroCofre& erro) {
    using Tipo = cofre::ErroCofre::Tipo;
    // Only Formato and Cifra errors, and only ids in UUID form, lead to deletion; other error
    // kinds and other ids leave the entry in place.
    if ((erro.tipo != Tipo::Formato && erro.tipo != Tipo::Cifra) || !texto::forma_uuid(id)) {
        return;
    }
    auto apagou = cofre.apagar(id);
    auto log = log::alvo(log::ALVO_LIB);
    if (apagou) {
        log->warn("faixa {} estragada no cofre; apagada para a próxima sincronização baixar de "
                  "novo",
                  id);
    } else {
        log->warn("faixa {} estragada no cofre e não consegui apagá-la: {}", id,
                  apagou.erro().texto());
    }
}

std::string relatar_erro(const cofre::Cofre& cofre, const std::string& id,
                         const cofre::ErroCofre& erro) {
    std::string texto = erro.texto();
    log::alvo(log::ALVO_LIB)->error("falha ao ler a faixa {}: {}", id, texto);
    // The text is taken before the delete attempt, so the caller gets the read error, not a delete
    // error.
    apagar_se_estragada(cofre, id, erro);
    return texto;
}

} // namespace

Json manifesto_local(const cofre::Cofre& cofre) {
    auto registro = cofre::ler_manifesto_guardado(cofre, cofre::ENTRADA_MANIFESTO);
    // Any failure to read the stored record yields null, the same answer as having no manifest.
    return registro ? std::move(registro->manifesto) : Json(nullptr);
}

Resultado<std::string, std::string> ler_faixa(const cofre::Cofre& cofre, const std::string& id) {
    auto bytes = cofre.ler(id);
    if (!bytes) {
        return falha(relatar_erro(cofre, id, bytes.erro()));
    }
    return std::move(bytes.valor());
}

Resultado<FaixaEmPartes, std::string> abrir_faixa(const cofre::Cofre& cofre,
                                                  const std::string& id) {
    auto leitura = cofre.ler_em_partes(id);
    if (!leitura) {
        return falha(relatar_erro(cofre, id, leitura.erro()));
    }
    return FaixaEmPartes(cofre, id, std::move(leitura.valor()));
}

Resultado<std::size_t, std::string> FaixaEmPartes::ler(std::span<char> destino) {
    auto lidos = leitura_.ler(destino);
    if (!lidos) {
        return falha(relatar_erro(cofre_, id_, lidos.erro()));
    }
    return lidos.valor();
}

Json listar_faixas(const cofre::Cofre& cofre) {
    Json vazio = Json::array();
    if (!cofre.existe(cofre::ENTRADA_INDICE)) {
        return vazio;
    }
    auto texto = cofre.ler(cofre::ENTRADA_INDICE);
    if (!texto) {
        log::alvo(log::ALVO_LIB)->error("índice do cofre ilegível: {}", texto.erro().texto());
        return vazio;
    }
    Json j = analisar_json_ou_descartado<Json>(texto.valor());
    if (!j.is_array()) {
        return vazio;
    }
    Json faixas = Json::array();
    for (const auto& item : j) {
        auto f = faixa_local(item);
        if (!f) {
            // One bad item empties the whole answer. importar_pasta starts from this list and
            // rewrites the index from it.
            return vazio;
        }
        faixas.push_back(std::move(*f));
    }
    return faixas;
}

} // namespace zafo::sincronizacao
