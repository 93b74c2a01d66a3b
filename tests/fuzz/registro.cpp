// Linhas da fila local de reproduções: uma linha aceita volta igual depois
// de escrita e lida de novo.
#include "historico/registro.hpp"

#include "comum.hpp"

using zafo::fuzz::exigir;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
    auto entrada = zafo::fuzz::texto(dados, n);
    auto r = zafo::historico::registro_de_linha(entrada);
    if (!r) {
        return 0;
    }
    auto linha = zafo::historico::para_linha(*r);
    exigir(static_cast<bool>(linha), "registro lido que não se escreve");
    exigir(linha.valor().find('\n') == std::string::npos, "linha com quebra");
    auto de_novo = zafo::historico::registro_de_linha(linha.valor());
    exigir(de_novo.has_value() && *de_novo == *r, "a linha não volta igual");
    return 0;
}
