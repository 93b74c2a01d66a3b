#pragma once

// O arquivo da fila de reproduções: uma linha JSON por registro, a mais
// antiga primeiro. Quem chama segura `trava_fila` em volta de cada operação.
#include "base/resultado.hpp"
#include "historico/registro.hpp"

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace zafo::historico {

inline constexpr std::size_t LIMITE_FILA = 100'000;

// Os registros da fila, no máximo `limite` dos primeiros. Arquivo ausente,
// ilegível ou fora de UTF-8 dá lista vazia; linhas ruins ficam de fora.
std::vector<Registro> ler_fila(const std::filesystem::path& caminho,
                               std::size_t limite = std::numeric_limits<std::size_t>::max());

// Como ler_fila, mas um arquivo que existe e não pôde ser lido é erro: quem
// vai regravar não pode tomar isso por fila vazia.
Resultado<std::vector<Registro>, std::string>
ler_fila_para_regravar(const std::filesystem::path& caminho);

// Troca o arquivo inteiro (temporário e renomeação); erro com o texto do sistema.
Resultado<void, std::string> regravar_fila(const std::filesystem::path& caminho,
                                           const std::vector<Registro>& registros);

// O mesmo com as linhas já prontas, cada uma terminada em "\n".
Resultado<void, std::string> regravar_texto(const std::filesystem::path& caminho,
                                            std::string_view linhas);

// Acrescenta uma linha, começando outra se a última ficou pela metade.
Resultado<void, std::string> acrescentar_linha(const std::filesystem::path& caminho,
                                               std::string_view linha);

// Passou do limite: fica só com os LIMITE_FILA mais novos.
Resultado<void, std::string> aparar_fila(const std::filesystem::path& caminho);

} // namespace zafo::historico
