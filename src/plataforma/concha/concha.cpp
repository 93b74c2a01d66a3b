/*
 * Builds the successor page's address by adding `sucessora=1` to the query, before any fragment:
 * "h/p?a=1#x" gives "h/p?a=1&sucessora=1#x", and "h/p" gives "h/p?sucessora=1".
 */
#include "plataforma/concha/concha.hpp"

namespace zafo {

std::string endereco_de_sucessora(const std::string& url) {
    const auto fragmento = url.find('#');
    const auto fim_busca = fragmento == std::string::npos ? url.size() : fragmento;
    const bool tem_busca = url.rfind('?', fim_busca) != std::string::npos;
    std::string resultado = url;
    resultado.insert(fim_busca, tem_busca ? "&sucessora=1" : "?sucessora=1");
    return resultado;
}

} // namespace zafo
