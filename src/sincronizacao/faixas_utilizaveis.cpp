/*
 * Turns a manifest into the list of tracks that can be fetched, dropping malformed or repeated
 * entries instead of failing, and answers whether a track is already whole in the cofre.
 */
#include "sincronizacao/faixas_utilizaveis.hpp"

#include "base/json.hpp"
#include "base/texto.hpp"

#include <unordered_set>

namespace zafo::sincronizacao {

bool faixa_guardada(const cofre::Cofre& cofre, std::string_view id) {
    return cofre.existe_inteira(id);
}

std::vector<FaixaUtilizavel> faixas_utilizaveis(const Json& manifesto) {
    std::vector<FaixaUtilizavel> faixas;
    if (!manifesto.is_object()) {
        return faixas;
    }
    auto it = manifesto.find("faixas");
    if (it == manifesto.end() || !it->is_array()) {
        return faixas;
    }
    std::unordered_set<std::string> vistos;
    for (const auto& f : *it) {
        if (!f.is_object()) {
            continue;
        }
        auto id = f.find("id");
        auto sha = f.find("sha256_opus");
        if (id == f.end() || sha == f.end() || !id->is_string() || !sha->is_string()) {
            continue;
        }
        const auto& texto_id = id->get_ref<const std::string&>();
        const auto& texto_sha = sha->get_ref<const std::string&>();
        // The id goes into vistos only after both shape checks pass, so a malformed entry does not
        // block a later valid one with the same id; of two valid entries sharing an id, the first
        // one wins.
        if (!texto::forma_uuid(texto_id) || !texto::forma_sha256(texto_sha) ||
            !vistos.insert(texto_id).second) {
            continue;
        }
        faixas.push_back({texto_id, texto_sha});
    }
    return faixas;
}

} // namespace zafo::sincronizacao
