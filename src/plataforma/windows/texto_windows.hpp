#pragma once

// UTF-8 (o texto do programa) <-> UTF-16 (o das APIs "W" do Windows).
#include <optional>
#include <string>
#include <string_view>

namespace zafo::plataforma::windows {

std::wstring largo(std::string_view utf8);
// Nada quando o texto não é UTF-16 válido (um substituto solto, por exemplo).
std::optional<std::string> estreito(std::wstring_view utf16);

// Variável de ambiente lida em UTF-16; nada se ausente ou inválida.
std::optional<std::string> variavel_ambiente(const wchar_t* nome);

} // namespace zafo::plataforma::windows
