#pragma once

// A identidade com que este computador se apresenta ao backend.
#include "base/resultado.hpp"

#include <optional>
#include <string>

namespace zafo::api {

inline constexpr const char* NOME_PC_PADRAO = "Computador da loja";

// O nome do computador, aparado, até 100 caracteres; ou o nome padrão.
std::string nome_pc();

// SHA-256 em hexadecimal minúsculo de "zafo-player:" + identificador da
// instalação (ou "sem-guid:" + nome_pc). Nunca falha; sem identificador,
// uma linha de aviso.
std::string id_maquina();

// As duas regras sobre os textos já lidos, para testes.
std::string nome_pc_de(const std::optional<std::string>& lido);
std::string id_maquina_de(const std::string& base);
// A partir do identificador já lido (ou do código do erro da leitura).
std::string id_maquina_com(const Resultado<std::string, int>& guid);

} // namespace zafo::api
