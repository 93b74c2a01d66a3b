// A seção "Programação prevista" das configurações ligada ao player: a cada
// faixa que começa e a cada manifesto novo, refaz a previsão das próximas
// 2 horas em fatias no tempo ocioso e entrega as linhas prontas à tela.
// Não toca no DOM: recebe a tela, o player e o tempo ocioso como funções.

import { FUSO_PADRAO } from './tempo.js';
import { CROSSFADE_MS, fimAudivel } from './tocador.js';
import { HORIZONTE_MS, preverProgramacao } from './previsao.js';

/** @typedef {import("./previsao.js").ItemPrevisao} ItemPrevisao */
/** @typedef {import("./manifesto.js").Manifesto} Manifesto */
/** @typedef {import("./tocador.js").FaixaTocador} FaixaTocador */

/**
 * Uma linha da seção: uma faixa com hora, ou "3 músicas".
 * @typedef {{ hora: string, titulo: string, tipo: string, motivo: string } | { musicas: string }} LinhaProgramacao
 */

/**
 * O que a previsão precisa do player, em cópias.
 * @typedef {{
 *   manifesto: Readonly<Manifesto> | null,
 *   estado: import("./estado-autodj.js").EstadoAutoDJ,
 *   adiante: import("./autodj.js").EscolhaAutoDJ | null,
 *   adianteEm: number,
 *   aleatorio: import("./aleatorio.js").FonteAleatoria,
 *   atual: FaixaTocador | null,
 *   posicao: { segundos: number, duracao: number }
 * }} Instantaneo
 */

/** @typedef {{ timeRemaining: () => number }} Prazo */
/** @typedef {(fn: (prazo: Prazo) => void) => void} Ocioso */

export const NOTA_PROGRAMACAO =
  'Comerciais, vinhetas, avisos, músicas da marca e aberturas de bloco seguem as regras: saem nessas horas. As músicas entre eles são sorteadas na hora; a contagem é só uma indicação.';

/** @type {Record<string, string>} */
const TIPOS = {
  comercial: 'Comercial',
  vinheta: 'Vinheta',
  aviso: 'Aviso',
  musica_marca: 'Música da marca',
  musica: 'Música',
};

// Sobra de cada fatia ociosa: a previsão devolve a vez antes do fim do prazo.
const FOLGA_MS = 3;

/** @param {string} fuso */
function formatadorDeHora(fuso) {
  const opcoes = /** @type {const} */ ({ hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
  try {
    return new Intl.DateTimeFormat('pt-BR', { ...opcoes, timeZone: fuso || FUSO_PADRAO });
  } catch {
    return new Intl.DateTimeFormat('pt-BR', { ...opcoes, timeZone: FUSO_PADRAO });
  }
}

/**
 * @param {number} n
 */
function contagemDeMusicas(n) {
  return n === 1 ? '1 música' : `${n} músicas`;
}

/**
 * As linhas da seção, com a hora no fuso da rádio.
 * @param {ItemPrevisao[]} itens
 * @param {string} fuso
 * @returns {LinhaProgramacao[]}
 */
export function linhasDaPrevisao(itens, fuso) {
  const formato = formatadorDeHora(fuso);
  return itens.map((item) =>
    item.tipo === 'musicas'
      ? { musicas: contagemDeMusicas(item.quantidade) }
      : {
          hora: formato.format(item.emMs),
          titulo: item.faixa.titulo,
          tipo: item.abertura ? 'Abertura do bloco' : (TIPOS[item.faixa.tipo] ?? item.faixa.tipo),
          motivo: item.motivo,
        },
  );
}

/**
 * Quando a próxima escolha acontece: no fim audível da faixa atual menos o
 * cross-fade; sem faixa (ou sem duração conhecida), agora.
 * @param {Instantaneo} inst
 * @param {number} agoraMs
 * @param {number} crossfadeMs
 */
export function proximaEscolhaEm(inst, agoraMs, crossfadeMs) {
  const atual = inst.atual;
  if (!atual) return agoraMs;
  // logo no começo o elemento pode ainda não saber a duração: vale a do manifesto
  const doManifesto = inst.manifesto?.faixas.find((f) => f.id === atual.id)?.duracao_ms;
  const duracao = inst.posicao.duracao > 0 ? inst.posicao.duracao : (doManifesto ?? 0) / 1000;
  const fim = fimAudivel(atual, duracao);
  if (fim === null) return agoraMs;
  return agoraMs + Math.max(0, Math.round((fim - inst.posicao.segundos) * 1000 - crossfadeMs));
}

/** @type {Ocioso} */
function ociosoDoNavegador(fn) {
  if (typeof globalThis.requestIdleCallback === 'function') {
    globalThis.requestIdleCallback(fn, { timeout: 2000 });
  } else {
    setTimeout(() => fn({ timeRemaining: () => 10 }), 0);
  }
}

/**
 * @typedef {{
 *   agora?: () => number,
 *   ocioso?: Ocioso,
 *   crossfadeMs?: number,
 *   registro?: { warn: (...dados: unknown[]) => void }
 * }} OpcoesPrevisao
 */

/**
 * Refaz as linhas da previsão a partir de `inst` em fatias no tempo ocioso e
 * as entrega (null: sem manifesto, na hora). Para quando `valendo()` fica
 * falso: um pedido mais novo tomou o lugar.
 * @param {Instantaneo} inst
 * @param {() => boolean} valendo
 * @param {(linhas: LinhaProgramacao[] | null) => void} entregar
 * @param {OpcoesPrevisao} [opcoes]
 */
export function preverLinhas(
  inst,
  valendo,
  entregar,
  { agora = () => Date.now(), ocioso = ociosoDoNavegador, crossfadeMs = CROSSFADE_MS, registro = console } = {},
) {
  const manifesto = inst.manifesto;
  if (!manifesto) {
    entregar(null);
    return;
  }
  const agoraMs = agora();
  const passos = preverProgramacao({
    manifesto,
    estado: inst.estado,
    adiante: inst.adiante,
    adianteEm: inst.adianteEm,
    aleatorio: inst.aleatorio,
    proximaEmMs: proximaEscolhaEm(inst, agoraMs, crossfadeMs),
    ateMs: agoraMs + HORIZONTE_MS,
    crossfadeMs,
  });
  /** @param {Prazo} prazo */
  const fatia = (prazo) => {
    if (!valendo()) return;
    try {
      for (;;) {
        const r = passos.next();
        if (r.done) {
          entregar(linhasDaPrevisao(r.value, manifesto.fuso));
          return;
        }
        if (prazo.timeRemaining() <= FOLGA_MS) break;
      }
    } catch (erro) {
      // o AutoDJ recusou (fuso desconhecido): a seção fica sem previsão
      registro.warn('programação prevista falhou', erro);
      entregar([]);
      return;
    }
    ocioso(fatia);
  };
  ocioso(fatia);
}

/**
 * De onde vêm as linhas: calculadas aqui, ou pedidas a outra página.
 * @typedef {(valendo: () => boolean, entregar: (linhas: LinhaProgramacao[] | null) => void) => void} FonteDeLinhas
 */

/**
 * `pedirLinhas`, quando vem, substitui o cálculo local (as telas pedem à
 * página que toca, a única com as cópias do AutoDJ).
 * @param {{
 *   player: {
 *     instantaneo: () => Instantaneo,
 *     ao: (nome: 'comecar' | 'manifesto', fn: () => void) => () => void
 *   },
 *   tela: { calculando: () => void, programacao: (linhas: LinhaProgramacao[] | null) => void },
 *   visivel?: () => boolean,
 *   pedirLinhas?: FonteDeLinhas
 * } & OpcoesPrevisao} opcoes
 */
export function criarProgramacaoPrevista({ player, tela, visivel = () => true, pedirLinhas, ...opcoes }) {
  // Sobe a cada renovação: a previsão que ainda corria de uma anterior para.
  let geracao = 0;
  // Com a seção fora da vista a previsão não é refeita (o dia todo, a cada
  // faixa, seria processador e lixo à toa): fica vencida até a seção aparecer.
  let vencida = false;
  /** @type {FonteDeLinhas} */
  const fonte = pedirLinhas ?? ((valendo, entregar) => preverLinhas(player.instantaneo(), valendo, entregar, opcoes));

  function renovar() {
    const minha = ++geracao;
    vencida = !visivel();
    if (vencida) return;
    const valendo = () => minha === geracao;
    let entregue = false;
    fonte(valendo, (linhas) => {
      entregue = true;
      if (valendo()) tela.programacao(linhas);
    });
    if (!entregue) tela.calculando();
  }

  return {
    renovar,
    /** A seção apareceu: refaz a previsão se alguma renovação foi pulada. */
    aoMostrar() {
      if (vencida) renovar();
    },
    /** Refaz a previsão a cada faixa que começa e a cada manifesto carregado. */
    ligar() {
      player.ao('comecar', renovar);
      player.ao('manifesto', renovar);
    },
  };
}
