#include "base/json.hpp"

#include <set>
#include <vector>

namespace zafo::json {

std::optional<std::string> membro_repetido(std::string_view texto) {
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
