// Volume igual entre as faixas: o núcleo mede cada faixa guardada (EBU R128)
// e serve a faixa já com o ganho dela no arquivo. Aqui só a contagem para o
// diagnóstico.

/** Um trecho de mais de 8 s abaixo de −60 dBFS, em ms desde o começo da faixa. */
/** @typedef {[inicio_ms: number, fim_ms: number]} Silencio */
/** @typedef {{ lufs: number, pico_dbtp: number, silencios?: Silencio[] }} Medida */
/** @typedef {{ medidas: number, pendentes: number }} Contagem */

/**
 * A contagem de faixas medidas pedida ao núcleo (`ler_intensidades`).
 * @param {{
 *   invocar: (comando: string, args?: Record<string, unknown>) => Promise<any>,
 *   registro?: { warn: (...dados: unknown[]) => void }
 * }} opcoes
 */
export function criarIntensidades({ invocar, registro = console }) {
  /** @type {Contagem | null} */
  let contagem = null;
  let avisou = false;

  async function pedir() {
    try {
      const r = await invocar('ler_intensidades', { faixa_ids: [] });
      contagem = { medidas: Number(r?.medidas) || 0, pendentes: Number(r?.pendentes) || 0 };
    } catch (erro) {
      // o diagnóstico fica com a última contagem; o aviso sai uma vez só
      if (!avisou) registro.warn('ler_intensidades falhou', erro);
      avisou = true;
    }
  }

  return {
    /** A última contagem conhecida; pede uma nova em fundo. @returns {Contagem | null} */
    contagem() {
      void pedir();
      return contagem;
    },
  };
}
