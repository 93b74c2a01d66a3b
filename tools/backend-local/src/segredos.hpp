#pragma once

#include "banco.hpp"

#include <string>

namespace zafo::backend {

// Segredo de assinatura guardado no banco, criado na primeira vez (sobrevive a reinícios).
Resultado<std::string> obter_segredo(Banco& banco, const std::string& nome);

} // namespace zafo::backend
