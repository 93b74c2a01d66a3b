// JSON de fora com profundidade limitada: o que passa tem no máximo a
// profundidade pedida e volta igual depois de escrito e lido de novo.
#include "base/json.hpp"

#include "comum.hpp"

using zafo::Json;
using zafo::fuzz::exigir;

namespace {

std::size_t profundidade(const Json& v) {
    if (!v.is_structured()) {
        return 0;
    }
    std::size_t maior = 0;
    for (const auto& filho : v) {
        maior = std::max(maior, profundidade(filho));
    }
    return maior + 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
    auto entrada = zafo::fuzz::texto(dados, n);
    // Um limite pequeno também, para que o fuzzer chegue nele.
    for (std::size_t limite : {std::size_t{4}, zafo::PROFUNDIDADE_JSON}) {
        auto r = zafo::analisar_json<Json>(entrada, limite);
        if (!r) {
            continue;
        }
        exigir(zafo::profundidade_json_ate(entrada, limite), "aceito sem conferir a profundidade");
        exigir(profundidade(r.valor()) <= limite, "profundidade acima do limite");
        auto escrito = r.valor().dump();
        auto de_novo = zafo::analisar_json<Json>(escrito, limite);
        exigir(static_cast<bool>(de_novo), "o JSON escrito não se lê");
        exigir(de_novo.valor() == r.valor(), "o JSON escrito lê diferente");
        auto descartado = zafo::analisar_json_ou_descartado<Json>(entrada, limite);
        exigir(!descartado.is_discarded(), "as duas leituras discordam");
    }
    return 0;
}
