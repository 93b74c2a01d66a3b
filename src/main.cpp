#include "app/inicio.hpp"
#include "vigia/vigia.hpp"

int main(int argc, char** argv) {
    if (zafo::vigia::e_o_player(argc, argv)) {
        return zafo::executar(argc, argv);
    }
    return zafo::vigia::vigiar(argc, argv, zafo::versao_em_uso());
}
