#pragma once

// Medida da intensidade de uma faixa Opus (ITU-R BS.1770-4 / EBU R128):
// decodifica da memória com libopusfile e mede com libebur128.
#include "base/resultado.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zafo::intensidade {

// Um trecho longo de silêncio: mais de 8 s em janelas de 1 s abaixo de
// −60 dBFS; os limites valem com a precisão de uma janela.
struct Silencio {
    std::int64_t inicio_ms;
    std::int64_t fim_ms;
};

struct Medida {
    // Intensidade integrada em LUFS; -infinito numa faixa silenciosa.
    double lufs;
    // Pico verdadeiro (4x sobreamostrado) em dBTP, o maior entre os canais.
    double pico_dbtp;
    // Em ordem de tempo; no máximo 32, os mais longos.
    std::vector<Silencio> silencios;
};

// Erro: o texto de por que a faixa não se decodifica ou não se mede.
Resultado<Medida, std::string> medir_opus(std::string_view bytes);

} // namespace zafo::intensidade
