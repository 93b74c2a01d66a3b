#pragma once

// Versões semânticas (MAIOR.MENOR.CORREÇÃO[-pré][+compilação]) e a ordem
// entre elas: uma pré-versão vem antes da versão; a compilação não conta.
#include "base/resultado.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zafo::atualizacao {

struct VersaoSemantica {
    std::uint64_t maior = 0;
    std::uint64_t menor = 0;
    std::uint64_t correcao = 0;
    std::vector<std::string> pre; // identificadores da pré-versão, vazio na versão

    std::strong_ordering operator<=>(const VersaoSemantica& outra) const;
    bool operator==(const VersaoSemantica& outra) const {
        return (*this <=> outra) == std::strong_ordering::equal;
    }
};

Resultado<VersaoSemantica, std::string> ler_versao(std::string_view texto);

} // namespace zafo::atualizacao
