/*
 * Resultado holds either a T or an Erro in one std::variant, so a function can return a failure as
 * a value. Callers test it with ok() or in a bool context before they call valor(), operator-> or
 * erro(), because std::get throws on the wrong alternative. Feito is the form with no value.
 */
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace zafo::backend {

// Falha como valor: o texto já vem em português, pronto para o operador.
struct Erro {
    std::string mensagem;
};

template <typename T> class Resultado {
public:
    // These constructors are implicit, so a function can simply return a T or an Erro{...}.
    Resultado(T valor) : dado_(std::move(valor)) {}
    Resultado(Erro erro) : dado_(std::move(erro)) {}

    bool ok() const { return std::holds_alternative<T>(dado_); }
    explicit operator bool() const { return ok(); }
    T& valor() { return std::get<T>(dado_); }
    const T& valor() const { return std::get<T>(dado_); }
    T* operator->() { return &valor(); }
    const T* operator->() const { return &valor(); }
    const Erro& erro() const { return std::get<Erro>(dado_); }

private:
    std::variant<T, Erro> dado_;
};

struct Vazio {};
using Feito = Resultado<Vazio>;

inline Feito feito() {
    return Vazio{};
}

} // namespace zafo::backend
