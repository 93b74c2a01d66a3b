/*
 * Handles the `--encerrar` mode: it spots the flag on the command line and asks the copy running
 * for this user's data folder to finish. The outcome becomes an exit code and a one-line message.
 */
#include "app/pedido_de_fim.hpp"

#include "plataforma/instancia_unica.hpp"
#include "plataforma/pastas.hpp"

#include <cstring>
#include <iostream>

namespace zafo {

// The scan starts at 1, so argv[0] never counts even if it equals the flag. Matching is exact, so
// "--encerrar=1" is not recognised.
bool pede_encerrar(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--encerrar") == 0) {
            return true;
        }
    }
    return false;
}

int encerrar_copia_rodando(std::chrono::milliseconds prazo) {
    auto dados = plataforma::pasta_dados();
    if (!dados) {
        std::cerr << "não consegui achar a pasta de dados do Zafo Player: " << dados.erro()
                  << std::endl;
        return 1;
    }
    auto fim = plataforma::encerrar_instancia(dados.valor(), prazo);
    if (!fim) {
        std::cerr << "não consegui pedir o fim do Zafo Player: " << fim.erro() << std::endl;
        return 1;
    }
    // Only the still-running case falls through to the timeout message below. The other two cases
    // print to standard output and return 0.
    switch (fim.valor()) {
    case plataforma::FimDaInstancia::nenhuma_rodava:
        std::cout << "o Zafo Player não estava rodando" << std::endl;
        return 0;
    case plataforma::FimDaInstancia::encerrada:
        std::cout << "Zafo Player encerrado" << std::endl;
        return 0;
    case plataforma::FimDaInstancia::ainda_roda:
        break;
    }
    // The deadline is truncated to whole seconds, so a 1500 ms deadline prints as 1 s.
    std::cerr << "o Zafo Player ainda está rodando depois de "
              << std::chrono::duration_cast<std::chrono::seconds>(prazo).count()
              << " s do pedido para encerrar" << std::endl;
    return 1;
}

} // namespace zafo
