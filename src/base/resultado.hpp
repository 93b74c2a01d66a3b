/*
 * Holds either a value or an error in a variant. Falha marks an error, so construction picks the
 * error side even when T and E are the same type. falha decays its argument: falha("x") stores a
 * const char*, which Resultado then converts into its E.
 */
#pragma once

// Valor ou erro: toda operação que pode falhar devolve um destes, nunca lança.
#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace zafo {

template <class E> struct Falha { E erro; };
template <class E> Falha(E) -> Falha<E>;

template <class E> Falha<std::decay_t<E>> falha(E&& erro) {
    return Falha<std::decay_t<E>>{std::forward<E>(erro)};
}

template <class T, class E> class [[nodiscard]] Resultado {
public:
    // Implicit, so a function returning Resultado can return a bare T.
    Resultado(T valor) : dados_(std::in_place_index<0>, std::move(valor)) {}
    // Takes a Falha of any type that E can be built from and converts it here.
    template <class F>
    requires std::is_constructible_v<E, F> Resultado(Falha<F> f)
        : dados_(std::in_place_index<1>, E(std::move(f.erro))) {}

    bool ok() const { return dados_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // The assert checks the state only without NDEBUG. Otherwise, reading the wrong side makes
    // std::get throw bad_variant_access.
    T& valor() & {
        assert(ok());
        return std::get<0>(dados_);
    }
    const T& valor() const& {
        assert(ok());
        return std::get<0>(dados_);
    }
    T&& valor() && {
        assert(ok());
        return std::get<0>(std::move(dados_));
    }
    T* operator->() { return &valor(); }
    const T* operator->() const { return &valor(); }
    T& operator*() & { return valor(); }
    const T& operator*() const& { return valor(); }
    T&& operator*() && { return std::move(*this).valor(); }

    const E& erro() const& {
        assert(!ok());
        return std::get<1>(dados_);
    }
    E&& erro() && {
        assert(!ok());
        return std::get<1>(std::move(dados_));
    }

private:
    std::variant<T, E> dados_;
};

// Sucesso sem valor.
struct Nada {
    bool operator==(const Nada&) const = default;
};

// The void form stores no value. Default or Nada construction means success, and falhou_ alone
// decides ok().
template <class E> class [[nodiscard]] Resultado<void, E> {
public:
    Resultado() = default;
    Resultado(Nada) {}
    template <class F>
    requires std::is_constructible_v<E, F> Resultado(Falha<F> f)
        : erro_(std::in_place_index<1>, E(std::move(f.erro))), falhou_(true) {}

    bool ok() const { return !falhou_; }
    explicit operator bool() const { return ok(); }
    const E& erro() const& {
        assert(falhou_);
        return std::get<1>(erro_);
    }

private:
    std::variant<std::monostate, E> erro_;
    bool falhou_ = false;
};

} // namespace zafo
