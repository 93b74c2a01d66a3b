#include "base/json.hpp"

#include <set>
#include <vector>

namespace zafo {

bool profundidade_json_ate(std::string_view texto, std::size_t limite) {
    std::size_t nivel = 0;
    bool em_texto = false;
    bool escapado = false;
    for (char c : texto) {
        if (em_texto) {
            if (escapado) {
                escapado = false;
            } else if (c == '\\') {
                escapado = true;
            } else if (c == '"') {
                em_texto = false;
            }
            continue;
        }
        if (c == '"') {
            em_texto = true;
        } else if (c == '[' || c == '{') {
            if (++nivel > limite) {
                return false;
            }
        } else if ((c == ']' || c == '}') && nivel > 0) {
            --nivel;
        }
    }
    return true;
}

} // namespace zafo

namespace zafo::json {

std::optional<std::string> membro_repetido(std::string_view texto) {
    if (!profundidade_json_ate(texto)) {
        return std::nullopt; // o leitor recusa antes; aqui não se desce tão fundo
    }
    // O leitor comum fica com o último valor; aqui as chaves de cada objeto
    // aberto são anotadas enquanto o texto é lido.
    std::vector<std::set<std::string>> abertos;
    std::optional<std::string> repetido;
    auto ao_ler = [&](int, nlohmann::json::parse_event_t evento, nlohmann::json& v) {
        using E = nlohmann::json::parse_event_t;
        if (evento == E::object_start) {
            abertos.emplace_back();
        } else if (evento == E::object_end && !abertos.empty()) {
            abertos.pop_back();
        } else if (evento == E::key && !abertos.empty() && !repetido) {
            auto chave = v.get<std::string>();
            if (!abertos.back().insert(chave).second) {
                repetido = std::move(chave);
            }
        }
        // Descartar um objeto calaria o fim dele; o documento é montado inteiro.
        return true;
    };
    [[maybe_unused]] auto documento = nlohmann::json::parse(texto, ao_ler, false);
    return repetido;
}

} // namespace zafo::json
