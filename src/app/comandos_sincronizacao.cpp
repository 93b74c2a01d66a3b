/*
 * Registers the read-only library commands and the on-demand sync cycle. ler_faixa streams a track
 * out of the vault in chunks through faixa_com_ganho, which applies the medidor's gain to the
 * first chunk read. The other read commands return the local manifest and the track list.
 * sincronizar_agora runs one executar_ciclo with a context moved into its lambda.
 */
#include "app/comandos_sincronizacao.hpp"

#include "base/log.hpp"
#include "intensidade/ganho.hpp"
#include "sincronizacao/ciclo.hpp"
#include "sincronizacao/leitura_local.hpp"

#include <memory>

namespace zafo {

namespace http = ponte::http;
using ponte::Resposta;

namespace {

// A faixa sai aos pedaços, com o ganho de volume igual somado na primeira
// parte (que traz a primeira página Ogg inteira): o ganho vai nos bytes
// servidos, nunca no cofre. Uma faixa cujo cabeçalho não se ajusta toca como
// está.
Resultado<http::CorpoEmPartes, std::string> faixa_com_ganho(const cofre::Cofre& cofre,
                                                            const intensidade::Medidor& medidor,
                                                            const std::string& id) {
    auto aberta = sincronizacao::abrir_faixa(cofre, id);
    if (!aberta) {
        return falha(aberta.erro());
    }
    // Shared pointers let the chunk reader keep the open track and the first-chunk flag alive. The
    // reader outlives this call inside CorpoEmPartes.
    auto faixa = std::make_shared<sincronizacao::FaixaEmPartes>(std::move(aberta.valor()));
    const std::uint64_t tamanho = faixa->tamanho();
    // The size is taken once, before any read, and sent as the body's declared length.
    double ganho = medidor.ganho_da_faixa(id);
    // With a gain of exactly zero the flag starts false, so no chunk is touched. Otherwise only
    // the first successful read is adjusted.
    auto primeira = std::make_shared<bool>(ganho != 0.0);
    auto ler = [faixa, primeira, ganho, id](std::span<char> destino) {
        auto lidos = faixa->ler(destino);
        if (lidos && *primeira) {
            *primeira = false;
            // Only the bytes actually read are passed. A failed adjustment is only logged, and the
            // read result is returned unchanged.
            if (auto r = intensidade::somar_ganho_opus(destino.first(lidos.valor()), ganho); !r) {
                log::alvo(intensidade::ALVO_LOG)
                    ->warn("faixa {} toca sem ajuste de volume: {}", id, r.erro());
            }
        }
        return lidos;
    };
    return http::CorpoEmPartes{tamanho, std::move(ler), {}};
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
        auto faixa = faixa_com_ganho(estado.cofre(), medidor, args["id"].get<std::string>());
        return faixa ? Resposta::em_partes(std::move(faixa.valor()))
                     : Resposta::recusa(faixa.erro());
    });
}

void registrar_comando_sincronizar(ponte::Catalogo& catalogo, EstadoApp& estado,
                                   sincronizacao::ContextoSync contexto) {
    catalogo.registrar("sincronizar_agora", [&estado, contexto = std::move(contexto)](const Json&) {
        auto r = sincronizacao::executar_ciclo(estado, contexto);
        // A failed cycle becomes a refusal carrying the error's JSON form; a successful one is
        // converted by para_json.
        return r ? Resposta::ok(sincronizacao::para_json(r.valor()))
                 : Resposta::recusa(r.erro().json());
    });
}

} // namespace zafo
