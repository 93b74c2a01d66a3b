/*
 * Registers the play-history commands. One overload wires the program's real backend config,
 * random source and background dispatch. The other takes those means explicitly so tests can
 * replace them. The means are moved into one shared const object that both lambdas keep alive.
 */
#include "app/comandos_historico.hpp"

#include <memory>

namespace zafo {

using ponte::Resposta;

// Runs the same reproducao_de_json parse as the command and returns its error text, or nothing
// when the value parses.
ponte::Conferir conferir_reproducao() {
    return [](const Json& v) -> std::optional<std::string> {
        auto r = historico::reproducao_de_json(v);
        if (!r) {
            return r.erro();
        }
        return std::nullopt;
    };
}

void registrar_comandos_historico(ponte::Catalogo& catalogo, EstadoApp& estado,
                                  std::function<void()> tocando) {
    registrar_comandos_historico(catalogo, estado,
                                 {api::config_backend, historico::acaso_do_sistema(),
                                  historico::disparar_em_fundo(), std::move(tocando)});
}

void registrar_comandos_historico(ponte::Catalogo& catalogo, EstadoApp& estado,
                                  MeiosComandos meios) {
    auto m = std::make_shared<const MeiosComandos>(std::move(meios));
    catalogo.registrar("registrar_reproducao", [&estado, m](const Json& args) {
        // Já conferido pela ponte: a leitura não falha aqui.
        auto reproducao = historico::reproducao_de_json(args["reproducao"]);
        if (!reproducao) {
            return Resposta::recusa(reproducao.erro());
        }
        // The shared random source goes to the history together with the parsed play; a failure's
        // text becomes the refusal.
        auto r = historico::registrar_reproducao(estado, reproducao.valor(), m->acaso);
        return r ? Resposta::ok(nullptr) : Resposta::recusa(r.erro());
    });
    catalogo.registrar("informar_tocando", [&estado, m](const Json& args) {
        std::optional<std::string> faixa;
        // Only a string faixaId counts as a track starting and fires `tocando`. Any other value
        // passes an empty faixa, which is still reported to informar_tocando.
        if (args["faixaId"].is_string()) {
            faixa = args["faixaId"].get<std::string>();
            if (m->tocando) {
                m->tocando();
            }
        }
        // m->config() fetches the backend config again on every call.
        historico::informar_tocando(estado, std::move(faixa), m->config(), m->disparar);
        return Resposta::ok(nullptr);
    });
}

} // namespace zafo
