#include "base/json.hpp"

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
