/*
 * Chooses the watcher's next step after the player exits. The checks run in order, so a requested
 * end outranks an update code, and both outrank the trial and the backoff.
 */
#include "vigia/politica.hpp"

#include <algorithm>

namespace zafo::vigia {

Proxima Politica::apos_fim(const plataforma::FimProcesso& fim, std::chrono::milliseconds durou) {
    if (fim.pedido_de_fim) {
        return {Decisao::Encerrar, {}, fim.por_sinal ? 128 + fim.codigo : fim.codigo};
    }
    if (!fim.por_sinal && fim.codigo == plataforma::CODIGO_FIM_PEDIDO) {
        return {Decisao::Encerrar, {}, 0};
    }
    if (!fim.por_sinal && fim.codigo == CODIGO_ATUALIZADO) {
        return {Decisao::TrocarDeVersao, {}, 0};
    }
    if (em_prova_ && ++quedas_na_prova_ >= QUEDAS_NA_PROVA) {
        return {Decisao::VoltarVersao, {}, 0};
    }
    if (durou >= SAUDE_QUE_ZERA) {
        espera_ = ESPERA_INICIAL;
    }
    // The current wait is returned and then doubled: 1 s, 2 s, 4 s, up to 60 s.
    Proxima proxima{Decisao::Recomecar, espera_, 0};
    espera_ = std::min(espera_ * 2, ESPERA_MAXIMA);
    return proxima;
}

} // namespace zafo::vigia
