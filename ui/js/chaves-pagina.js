// As chaves que a página lembra entre uma abertura e outra (o estado do
// AutoDJ, o volume, o que o usuário já viu) guardadas pelo núcleo, na pasta
// de dados. O armazenamento local é da origem da página, e a origem muda com
// a porta da ponte: com ele, um reinício noutra porta perdia as contagens do
// dia. Lidas de uma vez ao abrir; cada mudança vai ao núcleo, uma gravação
// por vez e na ordem (a última de cada chave vence).

import { CHAVE_VERSAO_VISTA, CHAVE_VISTO } from './dialogos.js';
import { CHAVE_ESTADO } from './estado-autodj.js';
import { CHAVE_VOLUME } from './reproducao.js';
import { CHAVE_RETOMADA } from './retomada.js';

export const CHAVES_DA_PAGINA = Object.freeze([CHAVE_ESTADO, CHAVE_VOLUME, CHAVE_VISTO, CHAVE_VERSAO_VISTA]);
export const MENSAGEM_LEITURA = 'ler_chaves_pagina falhou';
export const MENSAGEM_GRAVACAO = 'guardar_chaves_pagina falhou';

/** @typedef {Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>} Armazenamento */
/** @typedef {{ warn: (...dados: unknown[]) => void }} Registro */

/**
 * As chaves da página que o armazenamento local ainda tem (de uma versão de antes).
 * @param {Pick<Storage, 'getItem'> | null} local
 * @returns {Map<string, string>}
 */
function lerLocais(local) {
  const lidas = new Map();
  for (const chave of CHAVES_DA_PAGINA) {
    try {
      const valor = local?.getItem(chave);
      if (typeof valor === 'string') lidas.set(chave, valor);
    } catch {
      // sem armazenamento local não há o que trazer
    }
  }
  return lidas;
}

/**
 * @param {Pick<Storage, 'removeItem'> | null} local
 * @param {string} chave
 */
function apagarDe(local, chave) {
  try {
    local?.removeItem(chave);
  } catch {
    // fica lá, sem uso
  }
}

/**
 * Abre as chaves guardadas no núcleo. Quando o núcleo ainda não tem nenhuma,
 * as do armazenamento local vão para ele uma vez e, gravadas, saem de lá. Sem
 * resposta do núcleo, valem as locais (só lidas) e as mudanças seguem tentando
 * o núcleo.
 * @param {{
 *   invocar: (comando: string, args?: Record<string, unknown>) => Promise<any>,
 *   local?: Pick<Storage, 'getItem' | 'removeItem'> | null,
 *   registro?: Registro,
 * }} opcoes
 */
export async function abrirChavesDaPagina({ invocar, local = null, registro = console }) {
  /** @type {Map<string, string>} */
  const valores = new Map();
  /** @type {Map<string, string | null>} as mudanças que ainda não foram ao núcleo */
  const pendentes = new Map();
  /** @type {Set<string>} as que o armazenamento local perde depois de gravadas no núcleo */
  const migradas = new Set();
  /** @type {Promise<void> | null} */
  let enviando = null;
  let falhou = false;
  const apagarLocal = (/** @type {string} */ chave) => apagarDe(local, chave);

  let guardadas = null;
  let respondeu = false;
  try {
    const r = await invocar('ler_chaves_pagina', {});
    guardadas = r?.chaves ?? null;
    respondeu = true;
  } catch (erro) {
    registro.warn(MENSAGEM_LEITURA, String(erro));
  }
  if (guardadas !== null && typeof guardadas === 'object') {
    for (const chave of CHAVES_DA_PAGINA) {
      if (typeof guardadas[chave] === 'string') valores.set(chave, guardadas[chave]);
    }
  } else {
    for (const [chave, valor] of lerLocais(local)) {
      valores.set(chave, valor);
      if (respondeu) {
        pendentes.set(chave, valor);
        migradas.add(chave);
      }
    }
    // o registro de retomada que uma versão de antes deixou: o núcleo tem um igual ou mais novo
    if (respondeu) apagarLocal(CHAVE_RETOMADA);
  }

  /** Tira do armazenamento local o que o núcleo já guardou. @param {Iterable<string>} chaves */
  function esquecerLocais(chaves) {
    for (const chave of chaves) if (migradas.delete(chave)) apagarLocal(chave);
  }

  /** Uma gravação por vez: as mudanças que chegam enquanto isso vão juntas na próxima. */
  function enviar() {
    if (enviando || pendentes.size === 0) return;
    const chaves = Object.fromEntries(pendentes);
    pendentes.clear();
    enviando = Promise.resolve()
      .then(() => invocar('guardar_chaves_pagina', { chaves }))
      .then(
        () => {
          falhou = false;
          esquecerLocais(Object.keys(chaves));
        },
        (erro) => {
          // a próxima mudança da chave tenta de novo; a falha vai ao log uma vez
          if (!falhou) registro.warn(MENSAGEM_GRAVACAO, String(erro));
          falhou = true;
        },
      )
      .finally(() => {
        enviando = null;
        enviar();
      });
  }

  /** @param {string} chave @param {string | null} valor */
  function mudar(chave, valor) {
    if (!CHAVES_DA_PAGINA.includes(chave)) throw new Error(`chave da página desconhecida: ${chave}`);
    if (valor === null) valores.delete(chave);
    else valores.set(chave, valor);
    pendentes.set(chave, valor);
    enviar();
  }

  enviar();

  return {
    /** @param {string} chave @returns {string | null} */
    getItem: (chave) => valores.get(chave) ?? null,
    /** @param {string} chave @param {string} valor */
    setItem: (chave, valor) => mudar(chave, String(valor)),
    /** @param {string} chave */
    removeItem: (chave) => mudar(chave, null),
    /** Espera as gravações em curso e as pendentes (para os testes e o fim da página). */
    async gravado() {
      while (enviando) await enviando;
    },
  };
}

/** @typedef {Awaited<ReturnType<typeof abrirChavesDaPagina>>} ChavesDaPagina */
