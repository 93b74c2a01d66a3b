// O que a página segura ao longo do tempo: endereços de objeto (blob:) vivos,
// elementos de mídia criados e no documento, ouvintes inscritos e nós. Com o
// relato ligado pelo núcleo (info_app.relato_pagina_s), vai ao registro dele a
// cada tanto: as medições longas leem ali se algo cresce a cada faixa.

import { relogioDoSistema } from './tocador.js';

/** @typedef {import("./tocador.js").Enderecos} Enderecos */
/** @typedef {import("./tocador.js").ElementoAudio} ElementoAudio */

/**
 * Os endereços de objeto, contando os que ainda não foram revogados.
 * @param {Enderecos} base
 * @returns {Enderecos & { vivos: () => number }}
 */
export function contarEnderecos(base) {
  /** @type {Set<string>} */
  const abertos = new Set();
  return {
    criar(blob) {
      const url = base.criar(blob);
      abertos.add(url);
      return url;
    },
    revogar(url) {
      abertos.delete(url);
      base.revogar(url);
    },
    vivos: () => abertos.size,
  };
}

/**
 * Os elementos de mídia, contando quantos foram criados.
 * @param {() => ElementoAudio} criar
 * @returns {{ criar: () => ElementoAudio, criados: () => number }}
 */
export function contarElementos(criar) {
  let criados = 0;
  return {
    criar() {
      criados += 1;
      return criar();
    },
    criados: () => criados,
  };
}

/**
 * @typedef {{
 *   tocadas: number, enderecos: number, midias_criadas: number,
 *   midias_no_documento: number, ouvintes: number, nos: number, heap: number | null
 * }} RelatoPagina
 */

/**
 * Uma medida da página agora.
 * @param {{
 *   documento: Pick<Document, 'querySelectorAll' | 'getElementsByTagName'>,
 *   tocadas: () => number, enderecos: () => number, elementos: () => number,
 *   ouvintes: () => number, heap: () => number | null
 * }} fontes
 * @returns {RelatoPagina}
 */
export function medirPagina({ documento, tocadas, enderecos, elementos, ouvintes, heap }) {
  return {
    tocadas: tocadas(),
    enderecos: enderecos(),
    midias_criadas: elementos(),
    midias_no_documento: documento.querySelectorAll('audio, video').length,
    ouvintes: ouvintes(),
    nos: documento.getElementsByTagName('*').length,
    heap: heap(),
  };
}

/**
 * Manda a medida ao núcleo a cada `intervaloS` segundos (0 ou ausente: nunca).
 * Devolve a função que para.
 * @param {{
 *   invocar: (comando: string, args?: Record<string, unknown>) => Promise<unknown>,
 *   intervaloS: unknown,
 *   medir: () => RelatoPagina,
 *   temporizadores?: { setInterval: (fn: () => void, ms: number) => unknown, clearInterval: (id: unknown) => void }
 * }} opcoes
 * @returns {() => void}
 */
export function ligarRelato({ invocar, intervaloS, medir, temporizadores = relogioDoSistema() }) {
  if (typeof intervaloS !== 'number' || !(intervaloS > 0)) return () => {};
  const id = temporizadores.setInterval(() => {
    // o relato é só informativo: uma ponte fora do ar não vira erro da página
    invocar('relatar_pagina', { relato: JSON.stringify(medir()) }).catch(() => {});
  }, intervaloS * 1000);
  return () => temporizadores.clearInterval(id);
}
