#pragma once

// Medida da intensidade de uma faixa Opus (ITU-R BS.1770-4 / EBU R128):
// decodifica da memória com libopusfile e mede com libebur128.
#include "base/resultado.hpp"

#include <string>
#include <string_view>

namespace zafo::intensidade {

struct Medida {
    // Intensidade integrada em LUFS; -infinito numa faixa silenciosa.
    double lufs;
    // Pico verdadeiro (4x sobreamostrado) em dBTP, o maior entre os canais.
    double pico_dbtp;
};

// Erro: o texto de por que a faixa não se decodifica ou não se mede.
Resultado<Medida, std::string> medir_opus(std::string_view bytes);

} // namespace zafo::intensidade
