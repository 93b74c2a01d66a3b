#pragma once

#include "lib/estado_app.hpp"
#include "ponte/catalogo.hpp"

namespace zafo::sincronizacao {

// manifesto_local, listar_faixas e ler_faixa: só leitura, nunca a rede.
void registrar_comandos_leitura(ponte::Catalogo& catalogo, const EstadoApp& estado);

} // namespace zafo::sincronizacao
