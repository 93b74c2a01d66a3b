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

// Pontos de observação do envio, para os testes; vazios no programa.
struct GanchosEnvio {
    // Chamado com a fila solta, logo antes de cada pedido.
    std::function<void()> antes_do_pedido;
};

// Sobe a fila (fim de cada ciclo de sincronia). Lê a ativação sozinho, deixa
// as falhas no registro e nunca muda o resultado do ciclo.
void enviar_fila(EstadoApp& estado, const api::ConfigBackend& config);
void enviar_fila(EstadoApp& estado, const api::ConfigBackend& config, const GanchosEnvio& ganchos);

} // namespace zafo::historico
