/*
 * Builds and renders vault errors: io copies the system error's text into detalhe, and texto gives
 * a fixed message per kind, adding detalhe only for Io and Dpapi.
 */
#include "cofre/erro_cofre.hpp"

#include "plataforma/erro_sistema.hpp"

namespace zafo::cofre {

ErroCofre ErroCofre::io(const plataforma::ErroSistema& erro) {
    return {Tipo::Io, erro.texto};
}

std::string ErroCofre::texto() const {
    switch (tipo) {
    case Tipo::Io:
        return "erro de arquivo no cofre: " + detalhe;
    case Tipo::IdInvalido:
        return "identificador de faixa inválido";
    case Tipo::Formato:
        return "arquivo do cofre com formato inválido";
    case Tipo::Cifra:
        return "falha ao cifrar ou decifrar (arquivo alterado?)";
    case Tipo::Dpapi:
        return "falha ao proteger a chave do aparelho: " + detalhe;
    }
    // Reached only for a value outside the named kinds; it returns an empty string.
    return {};
}

} // namespace zafo::cofre
