#pragma once

// O nome do pipe da instância única, à parte para os testes o ocuparem.
#include <filesystem>
#include <string>

namespace zafo::plataforma::windows {

// \\.\pipe\zafo-player-{sessão}-{hash da pasta de dados}.
std::wstring nome_do_pipe(const std::filesystem::path& pasta_dados);

} // namespace zafo::plataforma::windows
