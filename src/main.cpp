#include "app/inicio.hpp"
#include "app/pedido_de_fim.hpp"
#include "vigia/vigia.hpp"

int main(int argc, char** argv) {
    // Antes de tudo: nem vigia nem player, só o pedido de fim à cópia que roda.
    if (zafo::pede_encerrar(argc, argv)) {
        return zafo::encerrar_copia_rodando();
    }
    if (zafo::vigia::e_o_player(argc, argv)) {
        return zafo::executar(argc, argv);
    }
    return zafo::vigia::vigiar(argc, argv, zafo::versao_em_uso());
}
