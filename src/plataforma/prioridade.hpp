#pragma once

// Prioridade da thread que chama: o trabalho de fundo que não pode disputar
// o processador com o som nem com o download.
namespace zafo::plataforma {

// Deixa a thread atual com a menor prioridade do sistema. Sem efeito quando o
// sistema recusa (o trabalho segue, só que na prioridade de antes).
void baixar_prioridade_da_thread();

} // namespace zafo::plataforma
