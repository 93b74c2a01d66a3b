#pragma once

#include "base/resultado.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zafo::plataforma {

// Identificador da instalação do sistema, como o sistema o guarda; ou o código
// do erro do sistema quando não há como lê-lo.
Resultado<std::string, int> ler_guid_maquina();

// O mesmo, lendo os arquivos dados, na ordem: vale o primeiro cujo conteúdo,
// aparado, tem exatamente 32 dígitos hexadecimais. Vazio ou o marcador de
// primeira partida ("uninitialized") não identificam a máquina.
Resultado<std::string, int> ler_id_maquina_de(const std::vector<std::filesystem::path>& arquivos);

// A identidade de que a chave do aparelho deriva: o identificador da máquina
// ou, sem ele, o nome do host (com uma linha de aviso). Nunca vazia: sem
// nenhum dos dois, o código do erro do sistema.
Resultado<std::string, int>
identidade_para_chave(const std::vector<std::filesystem::path>& arquivos,
                      const std::optional<std::string>& nome_host);

// A mesma, lida deste sistema.
Resultado<std::string, int> identidade_para_chave();

// Nome do computador como o sistema o informa (pode vir vazio ou inválido).
std::optional<std::string> ler_nome_computador();

// Nome do host, sem olhar o ambiente.
std::optional<std::string> ler_nome_host();

} // namespace zafo::plataforma
