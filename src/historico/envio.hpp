#pragma once

// O histórico de reproduções: guardar cada uma na fila local e subir a fila
// para o backend em lotes, tirando só o que ele aceitou.
#include "api/backend.hpp"
#include "base/resultado.hpp"
#include "estado/estado_app.hpp"
#include "historico/registro.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zafo::historico {

inline constexpr std::size_t TAMANHO_LOTE = 500;

// A fila é regravada a cada tantos lotes aceitos (e no fim ou na primeira
// falha): uma queda no meio reenvia no máximo esses lotes, com os mesmos ids.
inline constexpr std::size_t LOTES_POR_REGRAVACAO = 20;

// De onde vêm os ids e o sorteio da aparagem da fila; os testes trocam.
struct Acaso {
    std::function<std::string()> novo_id_local;
    // Só o zero apara: uma vez em 256, em média.
    std::function<std::uint8_t()> sorteio_aparar;
};

// Bytes do gerador seguro do sistema.
Acaso acaso_do_sistema();

// Sem ativação não guarda nada. Falha de arquivo: o texto do erro, já no registro.
Resultado<void, std::string> registrar_reproducao(EstadoApp& estado, const Reproducao& reproducao,
                                                  const Acaso& acaso);

// Pontos de observação do envio, para os testes e medições; vazios no programa.
struct GanchosEnvio {
    // Chamados com a fila solta, logo antes e logo depois de cada pedido.
    std::function<void()> antes_do_pedido;
    std::function<void()> depois_do_pedido;
    // Os testes diminuem para ver várias regravações com filas pequenas.
    std::size_t lotes_por_regravacao = LOTES_POR_REGRAVACAO;
};

// Sobe a fila (fim de cada ciclo de sincronia). Lê a ativação sozinho, deixa
// as falhas no registro e nunca muda o resultado do ciclo.
void enviar_fila(EstadoApp& estado, const api::ConfigBackend& config);
void enviar_fila(EstadoApp& estado, const api::ConfigBackend& config, const GanchosEnvio& ganchos);

} // namespace zafo::historico
