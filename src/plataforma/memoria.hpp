#pragma once

// Memória do processo.
#include <cstddef>
#include <string>

namespace zafo::plataforma {

// Blocos grandes (uma faixa inteira lida do cofre, a resposta que a leva à
// página) vêm direto do sistema e voltam a ele assim que soltos: o player
// roda o dia todo e não deve guardar a cópia de uma faixa já entregue. O
// topo livre do heap volta ao sistema só acima de 1 MB, para os buffers de
// cada quadro da janela não irem e voltarem. As threads dividem duas
// arenas. Chamar antes de existir qualquer outra thread.
void devolver_blocos_grandes_ao_sistema();

// Devolve ao sistema as páginas livres no meio do heap e das arenas (o topo
// já volta sozinho). Depois de um trabalho que pede e solta muito, como um
// ciclo de sincronização: sem isso o livre fica preso entre blocos em uso.
void devolver_memoria_livre();

// Reserva `n` bytes em `bloco` para um arquivo lido inteiro (uma faixa do
// cofre). No Linux, em páginas grandes quando o sistema as dá.
void reservar_bloco_grande(std::string& bloco, std::size_t n);

// O motor de JavaScript da página sem os compiladores otimizadores: a página
// passa o dia parada, e eles custam memória de código e de compilação sem
// ganho visível; toda coleta de lixo completa, para os bytes das faixas já
// tocadas não esperarem minutos; e o glibc dos processos filhos com os
// limites fixos de devolver_blocos_grandes_ao_sistema(). Chamar antes de
// existir qualquer outra thread (mexe no ambiente, que o processo da página
// herda).
void poupar_motor_da_pagina();

} // namespace zafo::plataforma
