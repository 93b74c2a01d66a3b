#include "plataforma/prioridade.hpp"

#include "plataforma/windows/windows_incluir.hpp"

namespace zafo::plataforma {

void baixar_prioridade_da_thread() {
    // O modo de fundo baixa também a prioridade de disco e de memória; se o
    // sistema recusar, ao menos a do processador.
    if (!SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN)) {
        (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE);
    }
}

} // namespace zafo::plataforma
