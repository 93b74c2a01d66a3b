#pragma once

#include "base/resultado.hpp"

#include <filesystem>
#include <string>

namespace zafo::plataforma {

inline constexpr const char* ID_APLICATIVO = "br.com.zafo.player";

// Pasta de dados do aplicativo (por usuário). ZAFO_PASTA_DADOS tem prioridade.
Resultado<std::filesystem::path, std::string> pasta_dados();

// Pasta pessoal: HOME, ou a do banco de senhas; vazia quando não há.
std::string pasta_pessoal();
std::string pasta_pessoal_do_usuario(unsigned usuario);

// Pasta onde fica o arquivo de registro.
std::filesystem::path pasta_logs(const std::filesystem::path& dados);

// Pasta para o soquete de instância única: XDG_RUNTIME_DIR, ou a de dados.
std::filesystem::path pasta_execucao(const std::filesystem::path& dados);

} // namespace zafo::plataforma
