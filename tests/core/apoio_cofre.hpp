#pragma once

// Um cofre de verdade para os testes: a pasta dada, uma chave fixa e as
// travas por nome, como o app monta o dele.
#include "base/cifra.hpp"
#include "cofre/cofre.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <utility>

namespace zafo::teste {

class CofreDeTeste {
public:
    // A pasta é criada se faltar.
    explicit CofreDeTeste(std::filesystem::path pasta)
        : pasta_(std::move(pasta)), cifra_(cifra_fixa()) {
        std::filesystem::create_directories(pasta_);
    }

    cofre::Cofre cofre() { return {pasta_, cifra_, travas_}; }

private:
    static Cifra cifra_fixa() {
        std::array<std::uint8_t, TAMANHO_CHAVE> chave{};
        chave.fill(3);
        return std::move(Cifra::criar(chave).valor());
    }

    std::filesystem::path pasta_;
    Cifra cifra_;
    cofre::TravasPorNome travas_;
};

} // namespace zafo::teste
