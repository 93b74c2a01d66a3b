#include "app/comandos_sincronizacao.hpp"

#include "sincronizacao/ciclo.hpp"
#include "sincronizacao/leitura_local.hpp"

namespace zafo {

using ponte::Comando;
using ponte::Json;
using ponte::Onde;
using ponte::Resposta;

void registrar_comandos_leitura(ponte::Catalogo& catalogo, const EstadoApp& estado) {
    catalogo.registrar("manifesto_local",
                       Comando{Onde::Assincrono, {}, [&estado](const Json&) {
                                   return Resposta::ok(
                                       sincronizacao::manifesto_local(estado.cofre()));
                               }});
    catalogo.registrar("listar_faixas",
                       Comando{Onde::Assincrono, {}, [&estado](const Json&) {
                                   return Resposta::ok(
                                       sincronizacao::listar_faixas(estado.cofre()));
                               }});
    catalogo.registrar(
        "ler_faixa",
        Comando{Onde::Assincrono, {{"id", ponte::tipos::texto()}}, [&estado](const Json& args) {
                    auto bytes =
                        sincronizacao::ler_faixa(estado.cofre(), args["id"].get<std::string>());
                    return bytes ? Resposta::binaria(std::move(bytes.valor()))
                                 : Resposta::recusa(bytes.erro());
                }});
}

void registrar_comando_sincronizar(ponte::Catalogo& catalogo, EstadoApp& estado,
                                   sincronizacao::ContextoSync contexto) {
    catalogo.registrar(
        "sincronizar_agora",
        Comando{Onde::Assincrono, {}, [&estado, contexto = std::move(contexto)](const Json&) {
                    auto r = sincronizacao::executar_ciclo(estado, contexto);
                    return r ? Resposta::ok(sincronizacao::para_json(r.valor()))
                             : Resposta::recusa(r.erro().json());
                }});
}

} // namespace zafo
