#include "plataforma/memoria.hpp"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <malloc.h>
#include <string>
#include <sys/mman.h>

namespace zafo::plataforma {

namespace {
// Acima disto, mmap/munmap. Um limite fixo desliga o ajuste automático do
// glibc, que sobe o limite depois do primeiro bloco grande solto e passa a
// guardar os seguintes no heap, onde ficam presos depois de soltos.
constexpr int LIMITE_BLOCO_GRANDE = 256 * 1024;

// O topo livre do heap que volta ao sistema. Cada quadro pintado pede e
// solta buffers de algumas centenas de kB no topo do heap; com os 128 kB do
// glibc o heap ia e voltava ao sistema a cada quadro (brk, páginas zeradas
// de novo e a TLB limpa nos dois processadores), um quinto do processador
// da página.
constexpr int LIMITE_TOPO_LIVRE = 1024 * 1024;

// Poucas threads disputam o alocador; com uma arena para cada uma (e cada
// faixa sobe threads novas do GStreamer na página), o livre se espalhava por
// elas: o núcleo crescia uns 2 MB em 20 minutos com o heap em uso parado
// (heaptrack) e a página meio MB em 8. Com duas, dez minutos de medição não
// veem nenhum dos processos crescer.
constexpr int ARENAS = 2;
} // namespace

void devolver_blocos_grandes_ao_sistema() {
    ::mallopt(M_MMAP_THRESHOLD, LIMITE_BLOCO_GRANDE);
    ::mallopt(M_TRIM_THRESHOLD, LIMITE_TOPO_LIVRE);
    ::mallopt(M_ARENA_MAX, ARENAS);
}

void devolver_memoria_livre() {
    ::malloc_trim(0);
}

// Cada página nova de 4 KiB custa uma falta de página na primeira escrita:
// uma faixa de 16 MiB são 4096, e numa máquina virtual a falta é cara (a
// leitura da faixa caía de ~200 ms para ~30 ms com páginas de 2 MiB). Sem
// páginas grandes livres o sistema dá as de 4 KiB; e o bloco inteiro volta
// ao sistema quando solto, como qualquer bloco grande.
void reservar_bloco_grande(std::string& bloco, std::size_t n) {
    bloco.reserve(n);
    constexpr std::uintptr_t PAGINA_GRANDE = 2 * 1024 * 1024;
    const auto inicio = reinterpret_cast<std::uintptr_t>(bloco.data());
    const std::uintptr_t primeira = (inicio + PAGINA_GRANDE - 1) & ~(PAGINA_GRANDE - 1);
    const std::uintptr_t fim = (inicio + n) & ~(PAGINA_GRANDE - 1);
    if (fim > primeira) {
        ::madvise(bloco.data() + (primeira - inicio), fim - primeira, MADV_HUGEPAGE);
    }
}

void poupar_motor_da_pagina() {
    // O WebKitGTK lê as opções do JavaScriptCore do ambiente que o processo
    // da página herda; quem já as definiu (depuração) prevalece.
    // Sem a coleta por gerações, toda coleta é completa: com um heap de 1 a
    // 3 MB ela custa pouco, e o Blob de uma faixa já tocada sai na primeira
    // coleta em vez de esperar minutos pela próxima completa, segurando os
    // bytes da faixa no processo de rede.
    for (const char* opcao : {"JSC_useDFGJIT", "JSC_useFTLJIT", "JSC_useGenerationalGC"}) {
        ::setenv(opcao, "false", 0);
    }
    // O mesmo para os processos da página e da rede, que herdam o ambiente:
    // cada faixa sobe um pipeline do GStreamer com threads próprias, e com os
    // limites automáticos o heap do glibc ficava com os restos de cada uma.
    const std::string ajustes =
        "glibc.malloc.mmap_threshold=" + std::to_string(LIMITE_BLOCO_GRANDE) +
        ":glibc.malloc.trim_threshold=" + std::to_string(LIMITE_TOPO_LIVRE) +
        ":glibc.malloc.arena_max=" + std::to_string(ARENAS);
    ::setenv("GLIBC_TUNABLES", ajustes.c_str(), 0);
}

} // namespace zafo::plataforma
