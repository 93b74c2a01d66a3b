#pragma once

// Embrulho da chave do aparelho, preso a este computador e a este usuário.
#include "base/resultado.hpp"

#include <memory>
#include <string>

namespace zafo::plataforma {

class ProtecaoChave {
public:
    virtual ~ProtecaoChave() = default;
    // Devolve o blob protegido, ou o texto do erro do sistema.
    virtual Resultado<std::string, std::string> proteger(const std::string& segredo) const = 0;
    virtual Resultado<std::string, std::string> desproteger(const std::string& blob) const = 0;
    // O tamanho do menor blob que `proteger` pode dar (o de um segredo vazio):
    // um arquivo menor que isso não tem segredo nenhum.
    virtual std::size_t menor_blob() const = 0;
};

// A proteção deste sistema operacional, para o usuário atual.
std::unique_ptr<ProtecaoChave> protecao_do_sistema();

} // namespace zafo::plataforma
