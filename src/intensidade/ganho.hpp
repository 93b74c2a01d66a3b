#pragma once

// O ganho de volume igual de uma faixa e a sua escrita no cabeçalho Opus dos
// bytes servidos à página: quem decodifica aplica o ganho, sem nada no meio.
#include "base/resultado.hpp"
#include "intensidade/medidas.hpp"

#include <span>
#include <string>

namespace zafo::intensidade {

inline constexpr double ALVO_LUFS = -16.0;
inline constexpr double GANHO_MINIMO_DB = -12.0;
inline constexpr double GANHO_MAXIMO_DB = 6.0;
inline constexpr double PICO_MAXIMO_DBTP = -1.0;

// Leva a faixa a −16 LUFS, entre −12 e +6 dB, sem o pico verdadeiro passar de
// −1 dBTP. Silenciosa, ilegível ou sem medida finita: 0 dB.
double ganho_db(const ItemMedida& item);

// Soma `ganho` (dB) ao ganho de saída do cabeçalho Opus da primeira página
// Ogg, em `bytes` mesmo (sem cópia da faixa; basta o começo que tem a página
// inteira), e refaz o CRC da página. Erro:
// o texto de por que a primeira página não serve; aí `bytes` fica intacto.
Resultado<void, std::string> somar_ganho_opus(std::span<char> bytes, double ganho);

} // namespace zafo::intensidade
