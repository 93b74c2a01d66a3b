#pragma once

#include <mutex>

namespace zafo {

// Um valor e a trava que só ele usa; leituras e escritas são cópias curtas.
template <class T> class Protegido {
public:
    Protegido() = default;
    explicit Protegido(T valor) : valor_(std::move(valor)) {}

    T ler() const {
        std::lock_guard guarda(trava_);
        return valor_;
    }
    void gravar(T valor) {
        std::lock_guard guarda(trava_);
        valor_ = std::move(valor);
    }
    // Troca e devolve o valor anterior.
    T trocar(T valor) {
        std::lock_guard guarda(trava_);
        std::swap(valor_, valor);
        return valor;
    }

private:
    mutable std::mutex trava_;
    T valor_{};
};

} // namespace zafo
