#pragma once

// UTF-8 (o texto do programa) <-> UTF-16 (o das APIs "W" do Windows).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zafo::plataforma::windows {

std::wstring largo(std::string_view utf8);
// Nada quando o texto não é UTF-16 válido (um substituto solto, por exemplo).
std::optional<std::string> estreito(std::wstring_view utf16);

// Variável de ambiente lida em UTF-16; nada se ausente ou inválida.
std::optional<std::string> variavel_ambiente(const wchar_t* nome);

// Um argumento entre aspas, com as barras antes de aspas dobradas (a regra do
// CommandLineToArgvW).
std::wstring entre_aspas(const std::wstring& argumento);

// A linha de comando do programa com os argumentos, cada um entre aspas.
std::wstring linha_de_comando(const std::filesystem::path& programa,
                              const std::vector<std::string>& argumentos);

} // namespace zafo::plataforma::windows
