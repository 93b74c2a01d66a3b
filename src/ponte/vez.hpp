#pragma once

// A vez de tocar: uma página só toca de cada vez. Quem pede a vez é um
// ouvinte do fluxo de eventos (pelo número dele); quem a tem fica com ela até
// ir embora, e aí ela passa a quem espera. Só a regra: quem guarda e avisa é
// a ponte, com a trava dela.
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace zafo::ponte {

// `tocar`: a página que toca (a única ou a do tocador). `reserva`: a das
// telas, que só toca se nenhuma outra puder; uma que pede `tocar` tira a vez
// de uma reserva.
enum class Prioridade { tocar, reserva };

// Um aviso para mandar a um ouvinte: agora toca ou agora não toca.
struct AvisoDeVez {
    std::uint64_t ouvinte = 0;
    bool tocar = false;
    bool operator==(const AvisoDeVez&) const = default;
};

class VezDeTocar {
public:
    // Quem pede sempre recebe um aviso (a vez ou a recusa); quem perde a vez
    // para ele também.
    std::vector<AvisoDeVez> pedir(std::uint64_t ouvinte, Prioridade prioridade);
    // O ouvinte foi embora; se tinha a vez, ela passa ao primeiro da espera
    // (os de `tocar` antes das reservas).
    std::vector<AvisoDeVez> deixar(std::uint64_t ouvinte);
    // O dono passa a vez ao primeiro que espera para tocar (a página nova que
    // o substitui; nunca a que acabou de lhe ceder a vez) e fica à frente da
    // espera: se a nova sair, a vez volta a ele. Sem dono igual a `ouvinte`,
    // ou sem ninguém esperando para tocar, nada muda (e não há aviso).
    std::vector<AvisoDeVez> ceder(std::uint64_t ouvinte);
    // Desfaz a última cessão, se `ouvinte` a fez e quem a recebeu ainda tem a
    // vez (a página nova não chegou a tocar): a vez volta a ele e a outra
    // volta à frente da espera. Senão nada muda.
    std::vector<AvisoDeVez> desfazer_cessao(std::uint64_t ouvinte);
    std::optional<std::uint64_t> dono() const;

private:
    struct Pedido {
        std::uint64_t ouvinte;
        Prioridade prioridade;
    };
    struct Cessao {
        std::uint64_t de;
        std::uint64_t para;
    };
    // `quem` (da espera) passa a ter a vez; o dono de agora vai à frente da espera.
    std::uint64_t passar_a(std::deque<Pedido>::iterator quem);

    std::optional<Pedido> dono_;
    std::deque<Pedido> espera_;
    std::optional<Cessao> cessao_;
};

} // namespace zafo::ponte
