#pragma once

// Bordas de thread, de callback de C e da ponte: nenhuma exceção passa por
// elas. Cada borda roda o seu trabalho por `guardar`, que registra a falha no
// alvo da borda e a converte no erro que o chamador entende.
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zafo {

// O texto de uma exceção qualquer; nunca lança.
std::string texto_da_excecao(const std::exception_ptr& excecao) noexcept;

// Registra "{onde}: falha inesperada: {texto}" em `alvo`; nunca lança.
void registrar_falha_inesperada(std::string_view alvo, std::string_view onde,
                                std::string_view texto) noexcept;

// Roda `trabalho()`. Se ele lançar, registra e devolve `ao_falhar(texto)`,
// que precisa dar o mesmo tipo que `trabalho`.
template <class Trabalho, class AoFalhar>
auto guardar(std::string_view alvo, std::string_view onde, Trabalho&& trabalho,
             AoFalhar&& ao_falhar) noexcept -> std::invoke_result_t<Trabalho> {
    try {
        return std::forward<Trabalho>(trabalho)();
    } catch (...) {
        std::string texto = texto_da_excecao(std::current_exception());
        registrar_falha_inesperada(alvo, onde, texto);
        return std::forward<AoFalhar>(ao_falhar)(texto);
    }
}

// O mesmo para um trabalho sem valor: devolve false se ele lançou.
template <class Trabalho>
bool guardar(std::string_view alvo, std::string_view onde, Trabalho&& trabalho) noexcept {
    return guardar(
        alvo, onde,
        [&]() -> bool {
            std::forward<Trabalho>(trabalho)();
            return true;
        },
        [](const std::string&) { return false; });
}

} // namespace zafo
