#pragma once

// A thread de sincronização: um ciclo já no início, depois um a cada 600 s
// contados do fim do anterior. Vive até o processo acabar.
#include "base/fio.hpp"
#include "sincronizacao/contexto.hpp"

#include <chrono>

namespace zafo {
struct EstadoApp;
}

namespace zafo::sincronizacao {

inline constexpr auto PAUSA_ENTRE_CICLOS = std::chrono::seconds(600);

// A thread, para `iniciar_fios`.
FioDeFundo fio_sync(EstadoApp& estado, ContextoSync contexto);

} // namespace zafo::sincronizacao
