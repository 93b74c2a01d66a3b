// Volume igual entre as faixas: o núcleo mede cada faixa guardada (EBU R128)
// e aqui a medida vira o ganho dela. Faixa sem medida toca sem ajuste.

export const ALVO_LUFS = -16;
export const GANHO_MINIMO_DB = -12;
export const GANHO_MAXIMO_DB = 6;
export const PICO_MAXIMO_DBTP = -1;

/** Um trecho de mais de 8 s abaixo de −60 dBFS, em ms desde o começo da faixa. */
/** @typedef {[inicio_ms: number, fim_ms: number]} Silencio */
/** @typedef {{ lufs: number, pico_dbtp: number, silencios?: Silencio[] }} Medida */
/** @typedef {{ medidas: number, pendentes: number }} Contagem */

/**
 * O ganho de uma faixa em dB: leva a −16 LUFS, entre −12 e +6 dB, sem deixar
 * o pico verdadeiro passar de −1 dBTP. Sem medida válida, 0 dB.
 * @param {Medida | null | undefined} medida
 * @returns {number}
 */
export function ganhoDb(medida) {
  if (!medida || !Number.isFinite(medida.lufs) || !Number.isFinite(medida.pico_dbtp)) return 0;
  const ganho = Math.min(ALVO_LUFS - medida.lufs, PICO_MAXIMO_DBTP - medida.pico_dbtp);
  return Math.min(Math.max(ganho, GANHO_MINIMO_DB), GANHO_MAXIMO_DB);
}

/** @param {number} db @returns {number} */
export function linear(db) {
  return 10 ** (db / 20);
}

/**
 * As medidas pedidas ao núcleo (`ler_intensidades`), guardadas por faixa.
 * Uma faixa ainda sem medida é perguntada de novo na próxima vez que tocar.
 * @param {{
 *   invocar: (comando: string, args?: Record<string, unknown>) => Promise<any>,
 *   registro?: { warn: (...dados: unknown[]) => void }
 * }} opcoes
 */
export function criarIntensidades({ invocar, registro = console }) {
  /** @type {Map<string, number>} */
  const ganhos = new Map();
  /** @type {Contagem | null} */
  let contagem = null;
  let avisou = false;

  /** @param {string[]} ids */
  async function pedir(ids) {
    try {
      const r = await invocar('ler_intensidades', { faixa_ids: ids });
      contagem = { medidas: Number(r?.medidas) || 0, pendentes: Number(r?.pendentes) || 0 };
      for (const [id, medida] of Object.entries(r?.faixas ?? {})) ganhos.set(id, ganhoDb(medida));
    } catch (erro) {
      // sem a medida a faixa toca sem ajuste; o aviso sai uma vez só
      if (!avisou) registro.warn('ler_intensidades falhou', erro);
      avisou = true;
    }
  }

  return {
    /**
     * O ganho linear de uma faixa (1 sem medida). Nunca falha.
     * @param {string} id
     * @returns {Promise<number>}
     */
    async ganho(id) {
      if (!ganhos.has(id)) await pedir([id]);
      return linear(ganhos.get(id) ?? 0);
    },
    /** A última contagem conhecida; pede uma nova em fundo. @returns {Contagem | null} */
    contagem() {
      void pedir([]);
      return contagem;
    },
  };
}
