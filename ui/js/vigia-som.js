// Vigia do som: mede o que cada deck de fato põe na saída (Web Audio) e
// acusa silêncio longo demais numa faixa que devia estar soando.

export const LIMIAR_SILENCIO_DB = -60;
export const JANELA_SOM_MS = 1000;
export const PASSO_SOM_MS = 100;
export const LIMITE_SILENCIO_SAIDA_MS = 8000;
export const MENSAGEM_SILENCIO = 'silêncio na saída por 8 s; trocando de faixa';

/**
 * Uma janela de 1 s: a faixa atual, o RMS do som antes do volume (null sem
 * medida) e se o silêncio conta agora (tocando, sem pausa, volume acima de 0).
 * @typedef {{ faixa: string | null, rms: number | null, vigiando: boolean }} JanelaSom
 */

/** @param {number} rms @returns {number} */
export function dbfs(rms) {
  return rms > 0 ? 20 * Math.log10(rms) : -Infinity;
}

/**
 * Conta as janelas abaixo de −60 dBFS seguidas; mais de 8 s dispara. Uma
 * faixa dispara no máximo uma vez: se ela é calada de propósito, toca assim.
 */
export class DetectorSilencio {
  constructor() {
    /** @type {string | null} */
    this.faixa = null;
    this.silencioMs = 0;
    /** @type {Set<string>} */
    this.disparadas = new Set();
  }

  /** @param {JanelaSom} janela @returns {boolean} true quando é para trocar de faixa */
  janela({ faixa, rms, vigiando }) {
    if (faixa !== this.faixa) {
      this.faixa = faixa;
      this.silencioMs = 0;
    }
    if (!vigiando || faixa === null || rms === null || this.disparadas.has(faixa)) {
      this.silencioMs = 0;
      return false;
    }
    if (dbfs(rms) >= LIMIAR_SILENCIO_DB) {
      this.silencioMs = 0;
      return false;
    }
    this.silencioMs += JANELA_SOM_MS;
    if (this.silencioMs <= LIMITE_SILENCIO_SAIDA_MS) return false;
    this.disparadas.add(faixa);
    this.silencioMs = 0;
    return true;
  }
}

/**
 * Leitura de um deck: a média dos quadrados de um trecho, já sem o efeito
 * do volume do elemento (os fades não parecem silêncio); null sem medida.
 * @typedef {{ ler: () => number | null }} Analise
 */

/**
 * Liga cada elemento a um AnalyserNode no caminho até a saída. O volume de
 * cada faixa já vem no arquivo servido pelo núcleo. O volume do
 * elemento continua valendo (o Chromium o aplica antes do grafo). O
 * elemento só entra no grafo com o contexto rodando: num contexto suspenso
 * ele ficaria mudo.
 * @returns {((el: any) => Analise) | null}
 */
export function analiseDoNavegador() {
  const Contexto = globalThis.AudioContext;
  if (typeof Contexto !== 'function') return null;
  /** @type {AudioContext | null} */
  let contexto = null;
  return (el) => {
    /** @type {AnalyserNode | null} */
    let analisador = null;
    /** @type {Float32Array<ArrayBuffer> | null} */
    let dados = null;
    return {
      ler() {
        try {
          if (!contexto) {
            contexto = new Contexto();
            void contexto.resume().catch(() => {});
          }
          if (contexto.state !== 'running') return null;
          if (!analisador) {
            analisador = contexto.createAnalyser();
            analisador.fftSize = 4096;
            dados = new Float32Array(analisador.fftSize);
            contexto.createMediaElementSource(el).connect(analisador).connect(contexto.destination);
            return null;
          }
          const volume = Number(el.volume);
          if (!(volume > 0) || !dados) return null;
          analisador.getFloatTimeDomainData(dados);
          let soma = 0;
          for (const x of dados) soma += x * x;
          return soma / dados.length / (volume * volume);
        } catch {
          return null;
        }
      },
    };
  };
}
