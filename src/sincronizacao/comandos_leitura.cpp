/*
 * Registers three read-only bridge commands that serve the local cofre to the page. Each is marked
 * Onde::Assincrono and captures estado by reference, so estado must outlive the catalog.
 */
#include "sincronizacao/comandos_leitura.hpp"

#include "sincronizacao/leitura_local.hpp"

namespace zafo::sincronizacao {

using ponte::Comando;
using ponte::Json;
using ponte::Onde;
using ponte::Resposta;

void registrar_comandos_leitura(ponte::Catalogo& catalogo, const EstadoApp& estado) {
    catalogo.registrar("manifesto_local",
                       Comando{Onde::Assincrono, {}, [&estado](const Json&) {
                                   return Resposta::ok(manifesto_local(estado.cofre()));
                               }});
    catalogo.registrar("listar_faixas",
                       Comando{Onde::Assincrono, {}, [&estado](const Json&) {
                                   return Resposta::ok(listar_faixas(estado.cofre()));
                               }});
    catalogo.registrar(
        "ler_faixa",
        Comando{Onde::Assincrono, {{"id", ponte::tipos::texto()}}, [&estado](const Json& args) {
                    // Track bytes go back as a binary response. A read failure becomes a refusal
                    // carrying ler_faixa's error, which the bridge answers with status 422.
                    auto bytes = ler_faixa(estado.cofre(), args["id"].get<std::string>());
                    return bytes ? Resposta::binaria(std::move(bytes.valor()))
                                 : Resposta::recusa(bytes.erro());
                }});
}

} // namespace zafo::sincronizacao
