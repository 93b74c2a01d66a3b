#pragma once

// A entrada que faz o sistema abrir o programa quando o usuário entra,
// sempre com o argumento --autostart.
#include "base/resultado.hpp"

#include <filesystem>
#include <string>

namespace zafo::plataforma {

// Liga (cria ou reescreve a entrada) ou desliga (apaga a entrada, se houver).
Resultado<void, std::string> ajustar_inicio_automatico(bool ligar,
                                                       const std::filesystem::path& executavel);

// Onde a entrada fica neste usuário; sem pasta pessoal, o texto do erro.
Resultado<std::filesystem::path, std::string> caminho_inicio_automatico();

// O executável em execução.
std::filesystem::path executavel_atual();

} // namespace zafo::plataforma
