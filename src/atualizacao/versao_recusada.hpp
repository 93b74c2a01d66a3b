#pragma once

// A versão que não funcionou nesta máquina e foi trocada de volta pela
// anterior: o vigia a grava, o atualizador nunca mais a oferece nem instala
// (uma versão publicada depois dela vale). Só base e plataforma, sem rede,
// para o vigia ligar só isto.
#include "base/resultado.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace zafo::atualizacao {

inline constexpr const char* NOME_VERSAO_RECUSADA = "versao-recusada";

// Grava a versão recusada na pasta de dados e só volta com ela no disco.
Resultado<void, std::string> recusar_versao(const std::filesystem::path& pasta_dados,
                                            const std::string& versao);

// A versão recusada, se houver; arquivo ausente, ilegível ou vazio dá nada.
std::optional<std::string> versao_recusada(const std::filesystem::path& pasta_dados);

} // namespace zafo::atualizacao
