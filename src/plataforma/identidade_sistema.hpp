#pragma once

#include "base/resultado.hpp"

#include <optional>
#include <string>

namespace zafo::plataforma {

// Identificador da instalação do sistema, como o sistema o guarda; ou o código
// do erro do sistema quando não há como lê-lo.
Resultado<std::string, int> ler_guid_maquina();

// Nome do computador como o sistema o informa (pode vir vazio ou inválido).
std::optional<std::string> ler_nome_computador();

} // namespace zafo::plataforma
