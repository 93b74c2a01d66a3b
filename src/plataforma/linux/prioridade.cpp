#include "plataforma/prioridade.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zafo::plataforma {

void baixar_prioridade_da_thread() {
    // No Linux o "nice" de um id de thread vale só para ela.
    auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    (void)::setpriority(PRIO_PROCESS, tid, 19);
}

} // namespace zafo::plataforma
