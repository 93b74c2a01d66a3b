/*
 * Turns notices into text lines and back, and drives the stop request shared by both systems.
 * encerrar_instancia checks the player lock and the watcher lock every 100 ms. It sends the stop
 * notice to a running player once each time that player is seen holding its lock. It then reports
 * whether nothing was running, everything stopped, or something still runs when the deadline
 * passes.
 */
#include "plataforma/instancia_unica.hpp"
#include "plataforma/instancia_unica_sistema.hpp"

#include <thread>

namespace zafo::plataforma {

std::string_view linha_do_aviso(AvisoInstancia aviso) {
    return aviso == AvisoInstancia::encerrar ? "encerrar\n" : "abrir\n";
}

// Accepts "abrir" and "encerrar" with or without one trailing newline. "abrir\r\n", surrounding
// spaces or a second newline give nothing.
std::optional<AvisoInstancia> aviso_da_linha(std::string_view linha) {
    if (linha.ends_with('\n')) {
        linha.remove_suffix(1);
    }
    if (linha == "abrir") {
        return AvisoInstancia::abrir;
    }
    if (linha == "encerrar") {
        return AvisoInstancia::encerrar;
    }
    return std::nullopt;
}

Resultado<FimDaInstancia, std::string> encerrar_instancia(const std::filesystem::path& pasta_dados,
                                                          std::chrono::milliseconds prazo) {
    using Relogio = std::chrono::steady_clock;
    const auto fim = Relogio::now() + prazo;
    bool avisou = false;
    // Um vigia em espera pode subir outro player: ele também recebe o aviso.
    bool player_avisado = false;
    for (;;) {
        auto player = instancia::trava_ocupada(pasta_dados / instancia::NOME_TRAVA);
        if (!player) {
            return falha(player.erro());
        }
        auto vigia = instancia::trava_ocupada(pasta_dados / instancia::NOME_TRAVA_VIGIA);
        if (!vigia) {
            return falha(vigia.erro());
        }
        // The wait ends when both locks are free. The result is encerrada only if a notice was
        // actually written, so a copy that left before being reached counts as nenhuma_rodava.
        if (!player.valor() && !vigia.valor()) {
            return avisou ? FimDaInstancia::encerrada : FimDaInstancia::nenhuma_rodava;
        }
        // When the player lock drops, the flag resets so that a player restarted by a waiting
        // watcher gets its own notice. A notice that fails leaves the flag false, and it is
        // retried on the next pass.
        if (!player.valor()) {
            player_avisado = false;
        } else if (!player_avisado &&
                   instancia::avisar_instancia(pasta_dados, AvisoInstancia::encerrar)) {
            avisou = player_avisado = true;
        }
        if (Relogio::now() >= fim) {
            return FimDaInstancia::ainda_roda;
        }
        // Sem como esperar a trava com prazo nos dois sistemas: confere de novo.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace zafo::plataforma
