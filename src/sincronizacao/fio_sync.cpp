#include "sincronizacao/fio_sync.hpp"

#include "lib/estado_app.hpp"
#include "sincronizacao/ciclo.hpp"

#include <system_error>
#include <thread>

namespace zafo::sincronizacao {

bool iniciar_fio_sync(EstadoApp& estado, ContextoSync contexto) {
    try {
        std::thread([&estado, contexto = std::move(contexto)] {
            for (;;) {
                (void)executar_ciclo(estado, contexto);
                std::this_thread::sleep_for(PAUSA_ENTRE_CICLOS);
            }
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void registrar_comando_sincronizar(ponte::Catalogo& catalogo, EstadoApp& estado,
                                   ContextoSync contexto) {
    catalogo.registrar(
        "sincronizar_agora",
        ponte::Comando{ponte::Onde::Assincrono,
                       {},
                       [&estado, contexto = std::move(contexto)](const ponte::Json&) {
                           auto r = executar_ciclo(estado, contexto);
                           return r ? ponte::Resposta::ok(para_json(r.valor()))
                                    : ponte::Resposta::recusa(r.erro().json());
                       }});
}

} // namespace zafo::sincronizacao
