#pragma once

// Memória do processo.
namespace zafo::plataforma {

// Blocos grandes (uma faixa inteira lida do cofre, a resposta que a leva à
// página) vêm direto do sistema e voltam a ele assim que soltos: o player
// roda o dia todo e não deve guardar a cópia de uma faixa já entregue.
void devolver_blocos_grandes_ao_sistema();

} // namespace zafo::plataforma
