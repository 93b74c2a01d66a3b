#pragma once

#include "api/backend.hpp"
#include "estado/estado_app.hpp"
#include "historico/envio.hpp"
#include "historico/heartbeat.hpp"
#include "ponte/catalogo.hpp"

#include <functional>

namespace zafo {

// registrar_reproducao e informar_tocando, com o backend, o acaso e as
// tarefas de fundo do programa.
// `tocando`: uma faixa começou a tocar.
void registrar_comandos_historico(ponte::Catalogo& catalogo, EstadoApp& estado,
                                  std::function<void()> tocando = {});

// O que os comandos usam de fora; os testes trocam.
struct MeiosComandos {
    std::function<api::ConfigBackend()> config;
    historico::Acaso acaso;
    historico::Disparar disparar;
    std::function<void()> tocando = {};
};
void registrar_comandos_historico(ponte::Catalogo& catalogo, EstadoApp& estado,
                                  MeiosComandos meios);

// Confere o argumento `reproducao` antes de o comando rodar (o tipo
// "reproducao" da tabela).
ponte::Conferir conferir_reproducao();

} // namespace zafo
