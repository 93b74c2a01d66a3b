/*
 * Builds the background thread that runs sync cycles forever, sleeping PAUSA_ENTRE_CICLOS after
 * each one ends.
 */
#include "sincronizacao/fio_sync.hpp"

#include "base/guarda.hpp"
#include "base/log.hpp"
#include "sincronizacao/ciclo.hpp"

#include <thread>

namespace zafo::sincronizacao {

FioDeFundo fio_sync(EstadoApp& estado, ContextoSync contexto) {
    // estado is captured by reference, so it must outlive the thread; contexto is moved into the
    // lambda.
    return {log::ALVO_SINCRONIZACAO, "sincronização", [&estado, contexto = std::move(contexto)] {
                for (;;) {
                    guardar(log::ALVO_SINCRONIZACAO, "ciclo de sincronização",
                            [&] { (void)executar_ciclo(estado, contexto); });
                    std::this_thread::sleep_for(PAUSA_ENTRE_CICLOS);
                }
            }};
}

} // namespace zafo::sincronizacao
