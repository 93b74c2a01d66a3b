/*
 * Registers "ativar" and "estado_ativacao" on the page's catalog. Both lambdas hold `estado` by
 * reference, so the shared state must outlive the catalog.
 */
#include "app/comandos_ativacao.hpp"

#include "ativacao/ativacao.hpp"

namespace zafo {

using ponte::Resposta;

void registrar_comandos_ativacao(ponte::Catalogo& catalogo, const EstadoApp& estado,
                                 std::function<void()> sem_entrada) {
    catalogo.registrar("ativar", [&estado](const Json& args) {
        std::optional<std::string> radio;
        // A radioId that is absent or not a string leaves `radio` empty instead of refusing the
        // call.
        if (args["radioId"].is_string()) {
            radio = args["radioId"].get<std::string>();
        }
        auto r = ativacao::ativar(estado, api::config_backend(), args["email"].get<std::string>(),
                                  args["senha"].get<std::string>(), radio);
        return r ? Resposta::ok(std::move(r.valor())) : Resposta::recusa(r.erro().json());
    });
    catalogo.registrar("estado_ativacao", [&estado, sem_entrada](const Json&) {
        auto resposta = ativacao::estado_ativacao(estado.cofre());
        // A missing "ativado" key counts as false, so the hook fires on every query made while the
        // player is not activated.
        if (sem_entrada && !resposta.value("ativado", false)) {
            sem_entrada();
        }
        return Resposta::ok(std::move(resposta));
    });
}

} // namespace zafo
