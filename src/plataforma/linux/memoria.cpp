#include "plataforma/memoria.hpp"

#include <malloc.h>

namespace zafo::plataforma {

namespace {
// Acima disto, mmap/munmap. Um limite fixo desliga o ajuste automático do
// glibc, que sobe o limite depois do primeiro bloco grande solto e passa a
// guardar os seguintes no heap, onde ficam presos depois de soltos.
constexpr int LIMITE_BLOCO_GRANDE = 256 * 1024;
} // namespace

void devolver_blocos_grandes_ao_sistema() {
    ::mallopt(M_MMAP_THRESHOLD, LIMITE_BLOCO_GRANDE);
}

} // namespace zafo::plataforma
