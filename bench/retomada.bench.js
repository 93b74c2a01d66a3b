// O silêncio de cada tipo de reinício, medido na saída do Chromium: do fim do
// som de antes (o começo da recarga, o fim do processo) até o primeiro som da
// página nova, com o backend local, o núcleo sem janela e a página ativada
// pela tela tocando uma rádio de tons. Diz também se a página nova voltou à
// mesma faixa. Com --base, o mesmo com outro executável (outra compilação),
// lado a lado, e a razão entre as medianas.
// Uso: node bench/retomada.bench.js [--reinicio recarga,kill-9,atualizacao] [--vezes 3] [--base EXECUTAVEL]

import { parseArgs } from 'node:util';
import { EXECUTAVEL } from '../tests/e2e/apoio.js';
import { REINICIOS, esperarMeioDaFaixa, medirReinicio, montarCenario } from '../tests/e2e/medir-retomada.js';

const { values: opcoes } = parseArgs({
  options: {
    reinicio: { type: 'string', default: Object.keys(REINICIOS).join(',') },
    vezes: { type: 'string', default: '3' },
    base: { type: 'string' },
  },
});
const TIPOS = /** @type {(keyof typeof REINICIOS)[]} */ (opcoes.reinicio.split(','));
for (const tipo of TIPOS) if (!(tipo in REINICIOS)) throw new Error(`reinício desconhecido: ${tipo}`);
const VEZES = Number(opcoes.vezes);
if (!(VEZES > 0)) throw new Error('--vezes precisa ser um número positivo');

/** @param {number[]} v */
function mediana(v) {
  const o = [...v].sort((a, b) => a - b);
  return o.length % 2 ? o[(o.length - 1) / 2] : (o[o.length / 2 - 1] + o[o.length / 2]) / 2;
}

/**
 * Cada reinício `VEZES` vezes num cenário só, sempre no meio de uma faixa.
 * @param {string} executavel
 * @param {keyof typeof REINICIOS} tipo
 */
async function medir(executavel, tipo) {
  const c = await montarCenario({ faixas: 3, segundos: 20, executavel, atualizavel: tipo === 'atualizacao' });
  try {
    const silencios = [];
    let mesmaFaixa = 0;
    for (let i = 0; i < VEZES; i++) {
      if (tipo === 'atualizacao') {
        // baixa e confere com a faixa tocando: começa cedo, para trocar nela
        await c.esperarOferta();
        await esperarMeioDaFaixa(c, 2, 4);
      } else {
        await esperarMeioDaFaixa(c);
      }
      const { antes, depois, silencioMs } = await medirReinicio(c, tipo);
      silencios.push(silencioMs);
      const posicao = depois.posicaoNoSom ?? 0;
      if (antes.posicao !== null && Math.abs(posicao - antes.posicao) < 2) mesmaFaixa += 1;
    }
    return { silencios, mesmaFaixa };
  } finally {
    await c.fechar();
  }
}

const executaveis = opcoes.base ? [EXECUTAVEL, opcoes.base] : [EXECUTAVEL];
console.log(`retomada: ${VEZES} vez(es) cada, rádio de tons de 20 s; silêncio do fim do som de antes ao som de novo`);
for (const tipo of TIPOS) {
  /** @type {number[]} */
  const medianas = [];
  for (const executavel of executaveis) {
    const { silencios, mesmaFaixa } = await medir(executavel, tipo);
    const m = mediana(silencios);
    medianas.push(m);
    console.log(
      `  ${tipo.padEnd(8)} ${executavel}: mediana ${(m / 1000).toFixed(2)} s (${silencios.map((s) => (s / 1000).toFixed(2)).join(', ')} s); voltou à mesma posição ${mesmaFaixa}/${VEZES}`,
    );
  }
  if (medianas.length === 2) console.log(`  ${tipo}: razão contra a base ${(medianas[0] / medianas[1]).toFixed(2)}`);
}
