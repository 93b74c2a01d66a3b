// Programação prevista: roda o AutoDJ de verdade para a frente, sobre cópias
// do estado confirmado e da fonte aleatória, e resume as próximas horas. As
// faixas das regras (comercial, vinheta, aviso, marca, abertura de bloco) saem
// com a hora esperada e o motivo; as músicas entre elas, só como contagem.
// Puro: não toca, não grava, não lê o relógio.

import { escolhaAindaVale, escolherProxima } from './autodj.js';

/** @typedef {import("./manifesto.js").Manifesto} Manifesto */
/** @typedef {import("./manifesto.js").Faixa} Faixa */
/** @typedef {import("./manifesto.js").TipoFaixa} TipoFaixa */
/** @typedef {import("./autodj.js").EscolhaAutoDJ} EscolhaAutoDJ */
/** @typedef {import("./estado-autodj.js").EstadoAutoDJ} EstadoAutoDJ */
/** @typedef {import("./aleatorio.js").FonteAleatoria} FonteAleatoria */

export const HORIZONTE_MS = 2 * 60 * 60 * 1000;
// Uma faixa sem duração útil ainda ocupa um segundo: a previsão sempre anda.
export const MENOR_FAIXA_MS = 1000;
export const LIMITE_ESCOLHAS = 2000;

/**
 * Uma linha da previsão: uma faixa de regra com a hora esperada, ou as
 * músicas comuns seguidas entre duas delas.
 * @typedef {{ tipo: 'faixa', emMs: number, faixa: Faixa, motivo: string, abertura: boolean }
 *   | { tipo: 'musicas', quantidade: number }} ItemPrevisao
 */

/**
 * @typedef {{
 *   manifesto: Readonly<Manifesto>,
 *   estado: EstadoAutoDJ,
 *   adiante?: EscolhaAutoDJ | null,
 *   adianteEm?: number,
 *   aleatorio: FonteAleatoria,
 *   proximaEmMs: number,
 *   ateMs: number,
 *   crossfadeMs: number
 * }} EntradaPrevisao
 */

/**
 * Quanto tempo a faixa ocupa no ar: do começo marcado ao fim marcado (ou à
 * duração), menos o cross-fade com a seguinte.
 * @param {Faixa} faixa
 * @param {number} crossfadeMs
 * @returns {number}
 */
export function tempoNoAr(faixa, crossfadeMs) {
  const duracao = faixa.duracao_ms;
  const fim = faixa.fim_som_ms ? Math.min(faixa.fim_som_ms, duracao) : duracao;
  const inicio = faixa.inicio_som_ms && faixa.inicio_som_ms > 0 ? faixa.inicio_som_ms : 0;
  return Math.max(fim - inicio - crossfadeMs, MENOR_FAIXA_MS);
}

/**
 * A escolha veio de uma regra: qualquer tipo que não seja música comum, ou
 * a abertura de um bloco (que pode ser de qualquer tipo).
 * @param {EstadoAutoDJ} antes
 * @param {EscolhaAutoDJ} escolha
 */
function deRegra(antes, escolha) {
  return escolha.faixa.tipo !== 'musica' || aberturaNova(antes, escolha);
}

/** @param {EstadoAutoDJ} antes @param {EscolhaAutoDJ} escolha */
function aberturaNova(antes, escolha) {
  return escolha.estado.abertura_tocada !== antes.abertura_tocada;
}

/**
 * A previsão em passos: cada `next()` faz uma escolha do AutoDJ (para rodar
 * em fatias no tempo ocioso); o valor final é a lista de itens. A primeira
 * escolha é a já adiantada pelo player, quando há: é ela que vai tocar.
 * @param {EntradaPrevisao} entrada
 * @returns {Generator<undefined, ItemPrevisao[], void>}
 */
export function* preverProgramacao({
  manifesto,
  estado,
  adiante = null,
  aleatorio,
  proximaEmMs,
  adianteEm = proximaEmMs,
  ateMs,
  crossfadeMs,
}) {
  /** @type {ItemPrevisao[]} */
  const itens = [];
  let musicas = 0;
  let atual = estado;
  let t = proximaEmMs;
  // Como no player: cada escolha é feita quando a faixa de antes começa e
  // conferida na hora da troca (refeita ali se não vale mais).
  let feita = adiante;
  let feitaEm = adianteEm;
  for (let n = 0; t < ateMs && n < LIMITE_ESCOLHAS; n++) {
    if (n > 0) feita = escolherProxima(manifesto, atual, feitaEm, aleatorio);
    const escolha =
      feita && escolhaAindaVale(manifesto, atual, feita, feitaEm, t)
        ? feita
        : escolherProxima(manifesto, atual, t, aleatorio);
    if (deRegra(atual, escolha)) {
      if (musicas > 0) itens.push({ tipo: 'musicas', quantidade: musicas });
      musicas = 0;
      itens.push({
        tipo: 'faixa',
        emMs: t,
        faixa: escolha.faixa,
        motivo: escolha.motivo,
        abertura: aberturaNova(atual, escolha),
      });
    } else {
      musicas += 1;
    }
    atual = escolha.estado;
    feitaEm = t;
    t += tempoNoAr(escolha.faixa, crossfadeMs);
    yield;
  }
  if (musicas > 0) itens.push({ tipo: 'musicas', quantidade: musicas });
  return itens;
}

/**
 * A previsão inteira de uma vez (testes e medições).
 * @param {EntradaPrevisao} entrada
 * @returns {ItemPrevisao[]}
 */
export function preverTudo(entrada) {
  const passos = preverProgramacao(entrada);
  for (;;) {
    const r = passos.next();
    if (r.done) return r.value;
  }
}
