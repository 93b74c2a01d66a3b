#pragma once

// Leitura do que a sincronização e a importação guardaram no cofre.
#include "base/json.hpp"
#include "base/resultado.hpp"
#include "cofre/manifesto_guardado.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

namespace zafo::sincronizacao {

// O documento do manifesto atual, ou null.
Json manifesto_local(const cofre::Cofre& cofre);

// Os bytes da faixa, ou o texto do erro do cofre.
Resultado<std::string, std::string> ler_faixa(const cofre::Cofre& cofre, const std::string& id);

// A faixa aos pedaços (ler_em_partes do cofre), com o cuidado de ler_faixa:
// um erro vai para o log, e uma faixa baixada estragada sai do cofre.
class FaixaEmPartes {
public:
    FaixaEmPartes(const cofre::Cofre& cofre, std::string id, cofre::LeituraEmPartes leitura)
        : cofre_(cofre), id_(std::move(id)), leitura_(std::move(leitura)) {}

    std::uint64_t tamanho() const { return leitura_.tamanho(); }
    // Como LeituraEmPartes::ler, com o texto do erro do cofre.
    Resultado<std::size_t, std::string> ler(std::span<char> destino);

private:
    cofre::Cofre cofre_;
    std::string id_;
    cofre::LeituraEmPartes leitura_;
};

Resultado<FaixaEmPartes, std::string> abrir_faixa(const cofre::Cofre& cofre, const std::string& id);

// O índice de faixas importadas; qualquer problema dá um arranjo vazio.
Json listar_faixas(const cofre::Cofre& cofre);

} // namespace zafo::sincronizacao
