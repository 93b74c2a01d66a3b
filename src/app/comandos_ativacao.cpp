#include "app/comandos_ativacao.hpp"

#include "ativacao/ativacao.hpp"

namespace zafo {

using ponte::Resposta;

void registrar_comandos_ativacao(ponte::Catalogo& catalogo, const EstadoApp& estado) {
    catalogo.registrar("ativar", [&estado](const Json& args) {
        std::optional<std::string> radio;
        if (args["radioId"].is_string()) {
            radio = args["radioId"].get<std::string>();
        }
        auto r = ativacao::ativar(estado, api::config_backend(), args["email"].get<std::string>(),
                                  args["senha"].get<std::string>(), radio);
        return r ? Resposta::ok(std::move(r.valor())) : Resposta::recusa(r.erro().json());
    });
    catalogo.registrar("estado_ativacao", [&estado](const Json&) {
        return Resposta::ok(ativacao::estado_ativacao(estado.cofre()));
    });
}

} // namespace zafo
