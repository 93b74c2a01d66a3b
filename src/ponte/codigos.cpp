/*
 * Issues random one-time codes with an expiry and redeems each code at most once; emitir and usar
 * both work under the same mutex.
 */
#include "ponte/codigos.hpp"

#include "ponte/seguranca.hpp"

#include <algorithm>

namespace zafo::ponte {

Resultado<std::string, std::string> CodigosDeUsoUnico::emitir(Relogio::time_point agora) {
    auto codigo = novo_token();
    if (!codigo) {
        return falha(codigo.erro());
    }
    std::lock_guard guarda(trava_);
    // Expired codes are purged on every issue; if the cap is still reached, the oldest code is
    // dropped, and since codes are appended that is always the front one.
    std::erase_if(vivos_, [&](const Vivo& v) { return v.vence <= agora; });
    if (vivos_.size() >= LIMITE_VIVOS) {
        vivos_.erase(vivos_.begin());
    }
    vivos_.push_back({codigo.valor(), agora + validade_});
    return codigo.valor();
}

bool CodigosDeUsoUnico::usar(std::string_view codigo, Relogio::time_point agora) {
    std::lock_guard guarda(trava_);
    // Compara com todos, sem parar no primeiro: o tempo não diz qual casou.
    auto achado = vivos_.end();
    for (auto it = vivos_.begin(); it != vivos_.end(); ++it) {
        if (iguais_tempo_constante(it->codigo, codigo) && achado == vivos_.end()) {
            achado = it;
        }
    }
    if (achado == vivos_.end()) {
        return false;
    }
    // A matched code is erased even when it has expired, so a late attempt also uses it up.
    bool vivo = achado->vence > agora;
    vivos_.erase(achado);
    return vivo;
}

} // namespace zafo::ponte
