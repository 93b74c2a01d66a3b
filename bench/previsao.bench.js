// Programação prevista de 2 horas numa rádio de 10 000 faixas (1 dia de
// histórico, 50 blocos, 50 campanhas, músicas de 200 s): o tempo da previsão
// inteira e o da maior fatia (uma escolha; a página roda uma ou mais por
// fatia de tempo ocioso), contra a meta de 50 ms.
// Uso: node bench/previsao.bench.js

import { criarMulberry32 } from '../ui/js/aleatorio.js';
import { INICIO, estadoDeUmDia, montarManifesto } from './radio-grande.js';
import { CROSSFADE_MS } from '../ui/js/tocador.js';
import { HORIZONTE_MS, preverProgramacao } from '../ui/js/previsao.js';

const FAIXAS = 10000;
const RODADAS = 21;

/** @param {number[]} v */
const mediana = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

const manifesto = montarManifesto(FAIXAS, { vinheta_a_cada_min: 15, aviso_a_cada_musicas: 6 });
const estado = estadoDeUmDia(manifesto);
const fonte = criarMulberry32(11);

/** Uma previsão inteira: o tempo total, o da maior escolha e quantas escolhas. */
function medir() {
  const passos = preverProgramacao({
    manifesto,
    estado,
    aleatorio: fonte.copiar(),
    proximaEmMs: INICIO,
    ateMs: INICIO + HORIZONTE_MS,
    crossfadeMs: CROSSFADE_MS,
  });
  let maior = 0;
  let escolhas = 0;
  const t0 = performance.now();
  for (;;) {
    const a = performance.now();
    const r = passos.next();
    maior = Math.max(maior, performance.now() - a);
    if (r.done) return { total: performance.now() - t0, maior, escolhas, itens: r.value.length };
    escolhas += 1;
  }
}

for (let i = 0; i < 5; i++) medir(); // aquecimento do JIT
const rodadas = Array.from({ length: RODADAS }, medir);
const total = mediana(rodadas.map((r) => r.total));
const maior = mediana(rodadas.map((r) => r.maior));
const { escolhas, itens } = rodadas[0];
console.log(
  `previsão de 2 h, ${FAIXAS} faixas, ${estado.historico.length} no histórico: ${escolhas} escolhas, ${itens} linhas`,
);
console.log(
  `  previsão inteira: ${total.toFixed(1)} ms (mediana de ${RODADAS}); razão meta/medido ${(50 / total).toFixed(2)} (meta: 1.0 ou mais)`,
);
console.log(`  maior fatia (uma escolha): ${maior.toFixed(2)} ms; razão meta/medido ${(50 / maior).toFixed(1)}`);
