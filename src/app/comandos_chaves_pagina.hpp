#pragma once

// Os comandos com que a página guarda no núcleo as chaves que não podem
// depender da origem dela (a porta da ponte muda, o armazenamento local some).
#include "estado/estado_app.hpp"
#include "ponte/catalogo.hpp"

namespace zafo {

// ler_chaves_pagina (as guardadas, ou null se ainda não há nenhuma) e
// guardar_chaves_pagina {chaves: {nome: texto ou null}}, na pasta de dados.
void registrar_comandos_chaves_pagina(ponte::Catalogo& catalogo, const EstadoApp& estado);

// Confere o argumento `chaves` (o tipo "chaves_pagina" da tabela).
ponte::Conferir conferir_chaves_pagina();

} // namespace zafo
