#pragma once

// Quanto esperar antes de abrir de novo a janela que toca: um navegador que
// morre logo depois de aberto não vira um laço de janelas novas.
#include <algorithm>
#include <chrono>
#include <optional>

namespace zafo::plataforma::windows {

class RecuoRelancamento {
public:
    using Relogio = std::chrono::steady_clock;
    // Menos que isto aberta é uma janela que não se firmou.
    static constexpr std::chrono::milliseconds VIDA_CURTA{10'000};
    static constexpr std::chrono::milliseconds PRIMEIRA{1'000};
    static constexpr std::chrono::milliseconds MAXIMA{300'000};

    void lancou(Relogio::time_point agora) { lancada_em_ = agora; }

    // A janela sumiu agora: a espera antes do próximo lançamento.
    std::chrono::milliseconds sumiu(Relogio::time_point agora) {
        bool curta = lancada_em_ && agora - *lancada_em_ < VIDA_CURTA;
        if (!curta) {
            espera_ = std::chrono::milliseconds(0);
        } else {
            espera_ = espera_.count() == 0 ? PRIMEIRA : std::min(espera_ * 2, MAXIMA);
        }
        return espera_;
    }

private:
    std::optional<Relogio::time_point> lancada_em_;
    std::chrono::milliseconds espera_{0};
};

} // namespace zafo::plataforma::windows
