#include "sincronizacao/faixas_utilizaveis.hpp"

#include <cctype>
#include <unordered_set>

namespace zafo::sincronizacao {
namespace {

bool hex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

} // namespace

bool forma_uuid(std::string_view id) {
    if (id.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        bool hifen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hifen ? id[i] != '-' : !hex(id[i])) {
            return false;
        }
    }
    return true;
}

bool sha256_hex(std::string_view texto) {
    if (texto.size() != 64) {
        return false;
    }
    for (char c : texto) {
        if (!hex(c)) {
            return false;
        }
    }
    return true;
}

bool faixa_guardada(const cofre::Cofre& cofre, std::string_view id) {
    return cofre.existe_inteira(id);
}

std::vector<FaixaUtilizavel> faixas_utilizaveis(const nlohmann::ordered_json& manifesto) {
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
        if (!forma_uuid(texto_id) || !sha256_hex(texto_sha) || !vistos.insert(texto_id).second) {
            continue;
        }
        faixas.push_back({texto_id, texto_sha});
    }
    return faixas;
}

} // namespace zafo::sincronizacao
