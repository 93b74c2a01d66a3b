#include "base/guarda.hpp"

#include "base/log.hpp"

#include <cstdio>

namespace zafo {

std::string texto_da_excecao(const std::exception_ptr& excecao) noexcept {
    try {
        try {
            std::rethrow_exception(excecao);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "exceção sem descrição";
        }
    } catch (...) {
        return {}; // sem memória nem para o texto
    }
}

void registrar_falha_inesperada(std::string_view alvo, std::string_view onde,
                                std::string_view texto) noexcept {
    try {
        log::alvo(alvo)->error("{}: falha inesperada: {}", onde, texto);
    } catch (...) {
        // O registro é o último recurso; se ele falhou, resta a saída de erro.
        std::fputs("falha inesperada e o registro também falhou\n", stderr);
    }
}

} // namespace zafo
