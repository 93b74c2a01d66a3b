// Volume igual entre as faixas: o núcleo mede cada faixa guardada (EBU R128)
// e serve a faixa já com o ganho dela no arquivo. Da mesma medida saem os
// trechos calados de cada faixa, para o vigia do som; e a contagem para o
// diagnóstico.

import { silenciosValidos } from './vigia-som.js';

/** @typedef {import('./vigia-som.js').Silencio} Silencio */
/** @typedef {{ lufs: number, pico_dbtp: number, silencios?: Silencio[] }} Medida */
/** @typedef {{ medidas: number, pendentes: number }} Contagem */

/**
 * As medidas pedidas ao núcleo (`ler_intensidades`).
 * @param {{
 *   invocar: (comando: string, args?: Record<string, unknown>) => Promise<any>,
 *   registro?: { warn: (...dados: unknown[]) => void }
 * }} opcoes
 */
export function criarIntensidades({ invocar, registro = console }) {
  /** @type {Contagem | null} */
  let contagem = null;
  let avisou = false;

  /** @param {string[]} ids */
  async function pedir(ids) {
    try {
      const r = await invocar('ler_intensidades', { faixa_ids: ids });
      contagem = { medidas: Number(r?.medidas) || 0, pendentes: Number(r?.pendentes) || 0 };
      return r;
    } catch (erro) {
      // o diagnóstico fica com a última contagem; o aviso sai uma vez só
      if (!avisou) registro.warn('ler_intensidades falhou', erro);
      avisou = true;
      return null;
    }
  }

  return {
    /** A última contagem conhecida; pede uma nova em fundo. @returns {Contagem | null} */
    contagem() {
      void pedir([]);
      return contagem;
    },
    /**
     * Os trechos calados de uma faixa; `null` enquanto o núcleo ainda não a
     * examinou (a pergunta a põe na frente do medidor: vale perguntar de novo
     * daqui a pouco); vazio se a pergunta falha. Perguntado a cada vez que a
     * faixa toca.
     * @param {string} id
     * @returns {Promise<Silencio[] | null>}
     */
    async silencios(id) {
      const r = await pedir([id]);
      if (Array.isArray(r?.aguardando) && r.aguardando.includes(id)) return null;
      return silenciosValidos(r?.faixas?.[id]?.silencios);
    },
  };
}
