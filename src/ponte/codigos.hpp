#pragma once

// Códigos de uso único para a página trocar pelo token da sessão: o endereço
// que a concha abre (e que fica na linha de comando do navegador) não leva o
// token, só um código que morre no primeiro uso ou no prazo.
#include "base/resultado.hpp"

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zafo::ponte {

inline constexpr std::chrono::seconds VALIDADE_CODIGO{30};

class CodigosDeUsoUnico {
public:
    using Relogio = std::chrono::steady_clock;

    explicit CodigosDeUsoUnico(std::chrono::milliseconds validade = VALIDADE_CODIGO)
        : validade_(validade) {}

    // Um código novo, vivo até `agora + validade`.
    Resultado<std::string, std::string> emitir(Relogio::time_point agora);
    // Verdadeiro uma vez só por código emitido, e só dentro do prazo.
    bool usar(std::string_view codigo, Relogio::time_point agora);

private:
    struct Vivo {
        std::string codigo;
        Relogio::time_point vence;
    };
    // Um teto para quem pede códigos sem parar (só quem tem o token pode).
    static constexpr std::size_t LIMITE_VIVOS = 64;
    std::chrono::milliseconds validade_;
    std::mutex trava_;
    std::vector<Vivo> vivos_;
};

} // namespace zafo::ponte
