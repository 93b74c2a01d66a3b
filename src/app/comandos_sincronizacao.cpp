#include "app/comandos_sincronizacao.hpp"

#include "base/log.hpp"
#include "intensidade/ganho.hpp"
#include "sincronizacao/ciclo.hpp"
#include "sincronizacao/leitura_local.hpp"

namespace zafo {

using ponte::Resposta;

namespace {

// O ganho vai nos bytes servidos, nunca no cofre. Uma faixa cujo cabeçalho não
// se ajusta toca como está.
Resultado<std::string, std::string> ler_faixa_com_ganho(const cofre::Cofre& cofre,
                                                        const intensidade::Medidor& medidor,
                                                        const std::string& id) {
    auto bytes = sincronizacao::ler_faixa(cofre, id);
    double ganho = medidor.ganho_da_faixa(id);
    if (!bytes || ganho == 0.0) {
        return bytes;
    }
    if (auto r = intensidade::somar_ganho_opus(bytes.valor(), ganho); !r) {
        log::alvo(intensidade::ALVO_LOG)
            ->warn("faixa {} toca sem ajuste de volume: {}", id, r.erro());
    }
    return bytes;
}

} // namespace

void registrar_comandos_leitura(ponte::Catalogo& catalogo, const EstadoApp& estado,
                                const intensidade::Medidor& medidor) {
    catalogo.registrar("manifesto_local", [&estado](const Json&) {
        return Resposta::ok(sincronizacao::manifesto_local(estado.cofre()));
    });
    catalogo.registrar("listar_faixas", [&estado](const Json&) {
        return Resposta::ok(sincronizacao::listar_faixas(estado.cofre()));
    });
    catalogo.registrar("ler_faixa", [&estado, &medidor](const Json& args) {
        auto bytes = ler_faixa_com_ganho(estado.cofre(), medidor, args["id"].get<std::string>());
        return bytes ? Resposta::binaria(std::move(bytes.valor())) : Resposta::recusa(bytes.erro());
    });
}

void registrar_comando_sincronizar(ponte::Catalogo& catalogo, EstadoApp& estado,
                                   sincronizacao::ContextoSync contexto) {
    catalogo.registrar("sincronizar_agora", [&estado, contexto = std::move(contexto)](const Json&) {
        auto r = sincronizacao::executar_ciclo(estado, contexto);
        return r ? Resposta::ok(sincronizacao::para_json(r.valor()))
                 : Resposta::recusa(r.erro().json());
    });
}

} // namespace zafo
