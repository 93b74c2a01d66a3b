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

} // namespace zafo::texto
