#include "plataforma/memoria.hpp"

namespace zafo::plataforma {

// O heap do Windows já pede blocos grandes direto ao sistema (VirtualAlloc) e
// os devolve quando soltos: não há limite a ajustar.
void devolver_blocos_grandes_ao_sistema() {}

// O heap do Windows devolve sozinho as páginas livres acima do seu limite.
void devolver_memoria_livre() {}

void reservar_bloco_grande(std::string& bloco, std::size_t n) {
    bloco.reserve(n);
}

// O WebView2 tem o próprio motor e o ajusta sozinho.
void poupar_motor_da_pagina() {}

} // namespace zafo::plataforma
