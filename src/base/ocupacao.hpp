#pragma once

// Uma bandeira atômica tomada pela duração de um escopo (`sincronizando`,
// `instalando`): solta-se sozinha, mesmo se o trabalho lançar.
#include <atomic>
#include <optional>

namespace zafo {

class Ocupacao {
public:
    // Toma a bandeira; nada se ela já estava tomada.
    static std::optional<Ocupacao> tomar(std::atomic<bool>& bandeira) {
        if (bandeira.exchange(true)) {
            return std::nullopt;
        }
        return Ocupacao(bandeira);
    }

    Ocupacao(Ocupacao&& outra) noexcept : bandeira_(outra.bandeira_) { outra.bandeira_ = nullptr; }
    Ocupacao& operator=(Ocupacao&&) = delete;
    Ocupacao(const Ocupacao&) = delete;
    Ocupacao& operator=(const Ocupacao&) = delete;
    ~Ocupacao() {
        if (bandeira_) {
            bandeira_->store(false);
        }
    }

private:
    explicit Ocupacao(std::atomic<bool>& bandeira) : bandeira_(&bandeira) {}
    std::atomic<bool>* bandeira_;
};

} // namespace zafo
