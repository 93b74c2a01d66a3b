#pragma once

// O comando que dá à página as medidas de volume das faixas.
#include "intensidade/medidor.hpp"
#include "ponte/catalogo.hpp"

namespace zafo {

// ler_intensidades {faixa_ids: [texto, ...]} (até LIMITE_IDS_INTENSIDADE); as
// pedidas ainda sem medida passam à frente do medidor.
inline constexpr std::size_t LIMITE_IDS_INTENSIDADE = 20000;
// Confere `faixa_ids` (o tipo "lista_de_ids" da tabela).
ponte::Conferir conferir_lista_de_ids();
void registrar_comando_intensidades(ponte::Catalogo& catalogo, intensidade::Medidor& medidor);

} // namespace zafo
