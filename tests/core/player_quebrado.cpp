// Uma versão que passa na conferência mas cai ao começar: o vigia de
// verdade, e um player que aborta antes de tocar.
#include "base/versao.hpp"
#include "vigia/vigia.hpp"

#include <cstdlib>

int main(int argc, char** argv) {
    if (!zafo::vigia::e_o_player(argc, argv)) {
        return zafo::vigia::vigiar(argc, argv, zafo::VERSAO_APP);
    }
    std::abort();
}
