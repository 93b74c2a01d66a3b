#pragma once

#include "api/backend.hpp"
#include "historico/envio.hpp"
#include "historico/heartbeat.hpp"
#include "lib/estado_app.hpp"
#include "ponte/catalogo.hpp"

#include <functional>

namespace zafo::historico {

// registrar_reproducao e informar_tocando, com o backend, o acaso e as
// tarefas de fundo do programa.
void registrar_comandos_historico(ponte::Catalogo& catalogo, EstadoApp& estado);

// O que os comandos usam de fora; os testes trocam.
struct MeiosComandos {
    std::function<api::ConfigBackend()> config;
    Acaso acaso;
    Disparar disparar;
};
void registrar_comandos_historico(ponte::Catalogo& catalogo, EstadoApp& estado,
                                  MeiosComandos meios);

// Confere o argumento `reproducao` antes de o comando rodar.
ponte::Conferir conferir_reproducao();

} // namespace zafo::historico
