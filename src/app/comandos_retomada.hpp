#pragma once

// Os comandos com que a página guarda onde estava tocando e uma página nova
// (recarga, reinício do processo, janela reaberta) o lê de volta.
#include "estado/estado_app.hpp"
#include "ponte/catalogo.hpp"

namespace zafo {

// guardar_retomada {retomada: registro ou null} e ler_retomada, sobre os
// arquivos de retomada da pasta de dados.
void registrar_comandos_retomada(ponte::Catalogo& catalogo, const EstadoApp& estado);

// Confere o argumento `retomada` (o tipo "retomada" da tabela): null apaga.
ponte::Conferir conferir_retomada();

} // namespace zafo
