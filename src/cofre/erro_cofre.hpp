#pragma once

#include "plataforma/erro_sistema.hpp"

#include <string>

namespace zafo::cofre {

struct ErroCofre {
    enum class Tipo { Io, IdInvalido, Formato, Cifra, Dpapi };

    Tipo tipo;
    std::string detalhe; // o texto do sistema, para Io e Dpapi

    static ErroCofre io(const plataforma::ErroSistema& erro);
    static ErroCofre id_invalido() { return {Tipo::IdInvalido, {}}; }
    static ErroCofre formato() { return {Tipo::Formato, {}}; }
    static ErroCofre cifra() { return {Tipo::Cifra, {}}; }
    static ErroCofre dpapi(std::string texto_sistema) {
        return {Tipo::Dpapi, std::move(texto_sistema)};
    }

    // O texto fixo do tipo, com o que ele carrega.
    std::string texto() const;

    bool operator==(const ErroCofre&) const = default;
};

} // namespace zafo::cofre
