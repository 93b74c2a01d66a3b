#pragma once

#include "estado/estado_app.hpp"
#include "ponte/catalogo.hpp"

namespace zafo {

// ativar e estado_ativacao.
void registrar_comandos_ativacao(ponte::Catalogo& catalogo, const EstadoApp& estado);

} // namespace zafo
