#pragma once

#include <string>
#include <string_view>

namespace zafo::texto {

// UTF-8 bem formado (sem sobrelongos, substitutos nem além de U+10FFFF).
bool utf8_valido(std::string_view s);

// Sem espaço em branco nas duas pontas (Unicode White_Space mais comuns).
std::string aparar(std::string_view s);

// Os primeiros `n` caracteres (pontos de código) de um UTF-8 válido.
std::string primeiros_caracteres(std::string_view s, std::size_t n);

// Id em forma de UUID: 36 caracteres, hífens nas posições 8, 13, 18 e 23 e
// dígitos hexadecimais no resto.
bool forma_uuid(std::string_view id);

// Um SHA-256 escrito em 64 dígitos hexadecimais (de qualquer caixa).
bool forma_sha256(std::string_view texto);

} // namespace zafo::texto
