// Vigia do som: uma faixa que fica calada por mais de 8 s troca de faixa.
// Quem sabe onde a faixa cala é o núcleo, que acha os trechos de mais de 8 s
// abaixo de −60 dBFS ao medir o volume de cada faixa guardada; aqui só se
// confere a posição. Analisar o som enquanto toca pedia um grafo Web Audio
// por deck, que no WebKitGTK custava mais processador que tocar o áudio.

export const LIMITE_SILENCIO_SAIDA_MS = 8000;
export const MENSAGEM_SILENCIO = 'silêncio na saída por 8 s; trocando de faixa';

/** Um trecho calado da faixa, em ms desde o começo dela. */
/** @typedef {[inicio_ms: number, fim_ms: number]} Silencio */

/**
 * Se a posição já está mais de 8 s dentro de um trecho calado.
 * @param {readonly Silencio[]} silencios
 * @param {number} posicaoMs
 * @returns {boolean}
 */
export function silencioVencido(silencios, posicaoMs) {
  if (!Number.isFinite(posicaoMs)) return false;
  return silencios.some(([inicio, fim]) => posicaoMs - inicio > LIMITE_SILENCIO_SAIDA_MS && posicaoMs < fim);
}

/**
 * Os trechos que o núcleo mandou, só os que têm forma: dois números finitos,
 * o fim depois do começo. Qualquer outra coisa vale como nenhum trecho.
 * @param {unknown} valor
 * @returns {Silencio[]}
 */
export function silenciosValidos(valor) {
  if (!Array.isArray(valor)) return [];
  return valor.filter(
    (t) => Array.isArray(t) && t.length === 2 && Number.isFinite(t[0]) && Number.isFinite(t[1]) && t[1] > t[0],
  );
}

/**
 * Uma faixa troca por silêncio no máximo uma vez: se ela é calada de
 * propósito, na volta toca assim.
 */
export class VigiaSilencio {
  constructor() {
    /** @type {Set<string>} */
    this.disparadas = new Set();
  }

  /**
   * @param {string} faixa
   * @param {readonly Silencio[]} silencios
   * @param {number} posicaoMs
   * @returns {boolean} true quando é para trocar de faixa
   */
  posicao(faixa, silencios, posicaoMs) {
    if (this.disparadas.has(faixa) || !silencioVencido(silencios, posicaoMs)) return false;
    this.disparadas.add(faixa);
    return true;
  }
}
