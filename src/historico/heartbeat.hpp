#pragma once

// O sinal de vida para o painel: o que toca agora, a versão do manifesto e a do programa.
#include "api/backend.hpp"
#include "estado/estado_app.hpp"

#include <functional>
#include <optional>
#include <string>

namespace zafo::historico {

// O corpo de app-heartbeat com o estado deste instante.
Json corpo_heartbeat(const EstadoApp& estado);

// Um sinal, agora. Sem ativação não sai nada; falhas ficam numa linha de aviso.
void enviar_heartbeat(const EstadoApp& estado, const api::ConfigBackend& config);

// Põe uma tarefa para rodar fora de quem chama.
using Disparar = std::function<void(std::function<void()>)>;

// Uma thread solta por tarefa; há no máximo uma tarefa de sinal por vez.
Disparar disparar_em_fundo();

// Guarda o que toca agora. Quando passa de nada para algo, ou de algo para
// nada, pede um sinal e devolve true; de uma faixa para outra, nenhum. Só
// dispara uma tarefa se nenhuma roda: a que roda manda mais um sinal depois
// do atual, com o que tocar então.
bool informar_tocando(EstadoApp& estado, std::optional<std::string> faixa_id,
                      const api::ConfigBackend& config, const Disparar& disparar);

} // namespace zafo::historico
