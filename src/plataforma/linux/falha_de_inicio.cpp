#include "plataforma/falha_de_inicio.hpp"

namespace zafo::plataforma {

// Aberto pelo menu ou pelo terminal, a saída de erro basta: a janela do
// Linux nem chegou a abrir.
void mostrar_falha_de_inicio(const std::string&) {}

} // namespace zafo::plataforma
