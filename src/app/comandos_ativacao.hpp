#pragma once

#include "estado/estado_app.hpp"
#include "ponte/catalogo.hpp"

#include <functional>

namespace zafo {

// ativar e estado_ativacao.
// `sem_entrada`: a página perguntou e o player ainda não entrou (não há o
// que tocar, e a página está no ar).
void registrar_comandos_ativacao(ponte::Catalogo& catalogo, const EstadoApp& estado,
                                 std::function<void()> sem_entrada = {});

} // namespace zafo
