#pragma once

// A thread de sincronização: um ciclo já no início, depois um a cada 600 s
// contados do fim do anterior. Vive até o processo acabar.
#include "base/resultado.hpp"
#include "sincronizacao/contexto.hpp"

#include <chrono>
#include <string>

namespace zafo {
struct EstadoApp;
}

namespace zafo::sincronizacao {

inline constexpr auto PAUSA_ENTRE_CICLOS = std::chrono::seconds(600);

// Falha com o texto do sistema se a thread não pôde ser criada.
Resultado<void, std::string> iniciar_fio_sync(EstadoApp& estado, ContextoSync contexto);

} // namespace zafo::sincronizacao
