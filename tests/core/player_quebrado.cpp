// Versões que passam na conferência mas não tocam: o vigia de verdade, e um
// player que aborta antes de tocar ou, com TRAVAR, fica parado para sempre.
#include "base/versao.hpp"
#include "vigia/vigia.hpp"

#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
    if (!zafo::vigia::e_o_player(argc, argv)) {
        return zafo::vigia::vigiar(argc, argv, zafo::VERSAO_APP);
    }
#ifdef TRAVAR
    for (;;) {
        ::pause();
    }
#else
    std::abort();
#endif
}
