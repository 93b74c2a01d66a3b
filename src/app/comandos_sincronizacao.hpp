#pragma once

#include "estado/estado_app.hpp"
#include "intensidade/medidor.hpp"
#include "ponte/catalogo.hpp"
#include "sincronizacao/contexto.hpp"

namespace zafo {

// manifesto_local, listar_faixas e ler_faixa: só leitura, nunca a rede.
// ler_faixa serve a faixa medida com o ganho de volume igual no cabeçalho Opus.
void registrar_comandos_leitura(ponte::Catalogo& catalogo, const EstadoApp& estado,
                                const intensidade::Medidor& medidor);

// sincronizar_agora: um ciclo já, com a mesma trava da thread de sincronização.
void registrar_comando_sincronizar(ponte::Catalogo& catalogo, EstadoApp& estado,
                                   sincronizacao::ContextoSync contexto);

} // namespace zafo
