#pragma once

// Uma entrada do cofre lida e decifrada aos pedaços, para quem manda os bytes
// adiante sem esperar a entrada inteira (uma faixa para a página).
#include "base/resultado.hpp"
#include "cofre/erro_cofre.hpp"

#include <cstdint>
#include <memory>
#include <span>

namespace zafo::cofre {

class LeituraEmPartes {
public:
    struct Estado;
    explicit LeituraEmPartes(std::unique_ptr<Estado> estado);
    LeituraEmPartes(LeituraEmPartes&&) noexcept;
    LeituraEmPartes& operator=(LeituraEmPartes&&) noexcept;
    ~LeituraEmPartes();

    // O tamanho do conteúdo, sem o cabeçalho e a tag.
    std::uint64_t tamanho() const;
    // Decifra a próxima parte em `destino` (não vazio) e diz quantos bytes
    // vieram; 0 no fim. A última parte só sai depois da tag conferida: quem
    // lê até o fim sem erro leu exatamente o que foi gravado. Num erro, nada
    // do que está em `destino` vale.
    Resultado<std::size_t, ErroCofre> ler(std::span<char> destino);

private:
    std::unique_ptr<Estado> estado_;
};

} // namespace zafo::cofre
