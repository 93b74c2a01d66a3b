#pragma once

// Leitura do que a sincronização e a importação guardaram no cofre.
#include "base/json.hpp"
#include "base/resultado.hpp"
#include "cofre/manifesto_guardado.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zafo::sincronizacao {

// O documento do manifesto atual, ou null.
Json manifesto_local(const cofre::Cofre& cofre);

// Os bytes da faixa, ou o texto do erro do cofre.
Resultado<std::string, std::string> ler_faixa(const cofre::Cofre& cofre, const std::string& id);

// O índice de faixas importadas; qualquer problema dá um arranjo vazio.
Json listar_faixas(const cofre::Cofre& cofre);

} // namespace zafo::sincronizacao
