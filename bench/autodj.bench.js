// Custo de uma escolha do AutoDJ conforme o manifesto cresce: 100, 1 000 e
// 10 000 faixas, com um dia inteiro de histórico, 50 blocos e 50 campanhas.
// Uso: node bench/autodj.bench.js

import { escolherProxima } from '../ui/js/autodj.js';
import { criarMulberry32 } from '../ui/js/aleatorio.js';
import { INICIO, estadoDeUmDia, montarManifesto } from './radio-grande.js';

const MINUTO = 60000;
const TAMANHOS = [100, 1000, 10000];

/**
 * Mediana, em lotes, do tempo por escolha.
 * @param {(aleatorio: () => number) => void} lote roda `POR_LOTE` escolhas
 */
function medianaPorEscolha(lote) {
  const aleatorio = criarMulberry32(11);
  for (let i = 0; i < 5; i++) lote(aleatorio);
  /** @type {number[]} */
  const tempos = [];
  for (let l = 0; l < LOTES; l++) {
    const t0 = process.hrtime.bigint();
    lote(aleatorio);
    tempos.push(Number(process.hrtime.bigint() - t0) / 1e6 / POR_LOTE);
  }
  tempos.sort((a, b) => a - b);
  return tempos[Math.floor(tempos.length / 2)];
}

const LOTES = 31;
const POR_LOTE = 50;

/**
 * Escolha típica: 50 escolhas encadeadas a cada 3 minutos a partir do estado
 * de um dia, passando por aberturas, marca, comerciais e música.
 * @param {any} manifesto
 * @param {any} estadoInicial
 */
function medirTipica(manifesto, estadoInicial) {
  return medianaPorEscolha((aleatorio) => {
    let estado = estadoInicial;
    for (let i = 0; i < POR_LOTE; i++)
      estado = escolherProxima(manifesto, estado, INICIO + i * 3 * MINUTO, aleatorio).estado;
  });
}

/**
 * Só o passo de música, o mais caro: marca recém-tocada, nada mais na vez.
 * @param {any} manifesto
 * @param {any} estadoInicial
 */
function medirMusica(manifesto, estadoInicial) {
  const agora = INICIO + 12 * MINUTO;
  const estado = { ...estadoInicial, ultima_marca_em_ms: agora - MINUTO, musicas_desde_comercial: 0 };
  const motivo = escolherProxima(manifesto, estado, agora, Math.random).motivo;
  if (!motivo.startsWith('Música (bloco')) throw new Error(`cenário errado: ${motivo}`);
  return medianaPorEscolha((aleatorio) => {
    for (let i = 0; i < POR_LOTE; i++) escolherProxima(manifesto, estado, agora + i, aleatorio);
  });
}

/** @param {{ n: number, ms: number } | null} anterior @param {number} n @param {number} ms */
function crescimento(anterior, n, ms) {
  return anterior === null ? '' : ` (${(ms / anterior.ms).toFixed(1)}× para ${n / anterior.n}× faixas)`;
}

console.log(
  `AutoDJ: ms por escolha, mediana de ${LOTES} lotes de ${POR_LOTE}; 1 dia de histórico, 50 blocos, 50 campanhas`,
);
/** @type {{ n: number, ms: number } | null} */
let antTipica = null;
/** @type {{ n: number, ms: number } | null} */
let antMusica = null;
const cenarios = TAMANHOS.map((n) => {
  const manifesto = montarManifesto(n);
  return { n, manifesto, estado: estadoDeUmDia(manifesto) };
});
// Aquecimento com todos os tamanhos, para o JIT não pesar só no primeiro.
for (const { manifesto, estado } of cenarios) {
  medirTipica(manifesto, estado);
  medirMusica(manifesto, estado);
}
for (const { n, manifesto, estado } of cenarios) {
  const tipica = medirTipica(manifesto, estado);
  const musica = medirMusica(manifesto, estado);
  console.log(
    `${String(n).padStart(6)} faixas, ${estado.historico.length} no histórico: ` +
      `típica ${tipica.toFixed(3)} ms${crescimento(antTipica, n, tipica)}; ` +
      `só música ${musica.toFixed(3)} ms${crescimento(antMusica, n, musica)}`,
  );
  antTipica = { n, ms: tipica };
  antMusica = { n, ms: musica };
}
