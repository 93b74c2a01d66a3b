#pragma once

#include <string>

namespace zafo::plataforma {

// Texto de um erro do sistema no formato "descrição (os error N)".
std::string texto_erro_sistema(int codigo);

// O mesmo para o errno atual.
std::string texto_ultimo_erro();

} // namespace zafo::plataforma
