#include "sincronizacao/fio_sync.hpp"

#include "base/guarda.hpp"
#include "base/log.hpp"
#include "sincronizacao/ciclo.hpp"

#include <system_error>
#include <thread>

namespace zafo::sincronizacao {

Resultado<void, std::string> iniciar_fio_sync(EstadoApp& estado, ContextoSync contexto) {
    try {
        std::thread([&estado, contexto = std::move(contexto)] {
            for (;;) {
                guardar(log::ALVO_SINCRONIZACAO, "ciclo de sincronização",
                        [&] { (void)executar_ciclo(estado, contexto); });
                std::this_thread::sleep_for(PAUSA_ENTRE_CICLOS);
            }
        }).detach();
    } catch (const std::system_error& e) {
        return falha(std::string(e.what()));
    }
    return {};
}

} // namespace zafo::sincronizacao
