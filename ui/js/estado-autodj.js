// Estado do AutoDJ guardado pela página: leitura tolerante (qualquer coisa
// inválida vira o estado vazio) e o estado vazio.

import {
  ehData,
  ehObjeto,
  falhar,
  formatoDeTexto,
  identificador,
  inteiro,
  lerCampos,
  lista,
  objeto,
  texto,
} from './validacao.js';

/** @typedef {import("./validacao.js").Falha} Falha */
/** @typedef {import("./validacao.js").Campo} Campo */

/** @typedef {{ faixa_id: string, tocou_em_ms: number }} EntradaHistorico */

/**
 * @typedef {{
 *   historico: EntradaHistorico[],
 *   musicas_desde_comercial: number, musicas_desde_vinheta: number,
 *   musicas_desde_aviso: number, musicas_desde_marca: number,
 *   ultima_marca_em_ms: number | null, ultimo_comercial_em_ms: number | null,
 *   ultima_vinheta_em_ms: number | null, ultimo_aviso_em_ms: number | null,
 *   dia: string | null, execucoes_hoje: Record<string, number>,
 *   rodizio_comercial_idx: number, abertura_tocada: string | null
 * }} EstadoAutoDJ
 */

export const CHAVE_ESTADO = 'zafo.estado-autodj';

const instante = inteiro();
const naoNegativo = inteiro({ min: 0 });

/** @type {import("./validacao.js").Leitor<Record<string, number>>} */
function lerExecucoes(valor, caminho, falhas) {
  if (!ehObjeto(valor)) {
    falhar(falhas, caminho, 'precisa ser um objeto');
    return {};
  }
  /** @type {Record<string, number>} */
  const saida = {};
  for (const [id, n] of Object.entries(valor)) {
    identificador(id, `${caminho} (chave)`, falhas);
    definirContagem(saida, id, naoNegativo(n, `${caminho}.${id}`, falhas));
  }
  return saida;
}

/**
 * Grava uma contagem como propriedade própria, mesmo para ids como "__proto__".
 * @param {Record<string, number>} contagens
 * @param {string} id
 * @param {number} n
 */
export function definirContagem(contagens, id, n) {
  Object.defineProperty(contagens, id, { value: n, enumerable: true, writable: true, configurable: true });
}

/**
 * Contagem de hoje de uma campanha (0 quando ausente).
 * @param {Record<string, number>} contagens
 * @param {string} id
 */
export function contagemDe(contagens, id) {
  return Object.hasOwn(contagens, id) ? contagens[id] : 0;
}

/** @type {readonly Campo[]} */
const CAMPOS_ESTADO = [
  {
    chave: 'historico',
    ler: lista(
      objeto([
        { chave: 'faixa_id', ler: identificador },
        { chave: 'tocou_em_ms', ler: instante },
      ]),
    ),
    padrao: [],
  },
  { chave: 'musicas_desde_comercial', ler: naoNegativo, padrao: 0 },
  { chave: 'musicas_desde_vinheta', ler: naoNegativo, padrao: 0 },
  { chave: 'musicas_desde_aviso', ler: naoNegativo, padrao: 0 },
  { chave: 'musicas_desde_marca', ler: naoNegativo, padrao: 0 },
  { chave: 'ultima_marca_em_ms', ler: instante, padrao: null, anulavel: true },
  { chave: 'ultimo_comercial_em_ms', ler: instante, padrao: null, anulavel: true },
  { chave: 'ultima_vinheta_em_ms', ler: instante, padrao: null, anulavel: true },
  { chave: 'ultimo_aviso_em_ms', ler: instante, padrao: null, anulavel: true },
  { chave: 'dia', ler: formatoDeTexto(ehData, 'precisa ser uma data AAAA-MM-DD'), padrao: null, anulavel: true },
  { chave: 'execucoes_hoje', ler: lerExecucoes, padrao: {} },
  { chave: 'rodizio_comercial_idx', ler: naoNegativo, padrao: 0 },
  { chave: 'abertura_tocada', ler: texto(), padrao: null, anulavel: true },
];

/** @returns {EstadoAutoDJ} */
export function estadoVazio() {
  return {
    historico: [],
    musicas_desde_comercial: 0,
    musicas_desde_vinheta: 0,
    musicas_desde_aviso: 0,
    musicas_desde_marca: 0,
    ultima_marca_em_ms: null,
    ultimo_comercial_em_ms: null,
    ultima_vinheta_em_ms: null,
    ultimo_aviso_em_ms: null,
    dia: null,
    execucoes_hoje: {},
    rodizio_comercial_idx: 0,
    abertura_tocada: null,
  };
}

/**
 * Confere um valor JSON já lido contra o formato do estado. Devolve o estado
 * com padrões e sem chaves desconhecidas, ou o estado vazio se algo falhar.
 * @param {unknown} valor
 * @returns {EstadoAutoDJ}
 */
export function lerEstado(valor) {
  if (!ehObjeto(valor)) return estadoVazio();
  /** @type {Falha[]} */
  const falhas = [];
  const estado = lerCampos(valor, '$', CAMPOS_ESTADO, falhas);
  if (falhas.length > 0) return estadoVazio();
  return /** @type {EstadoAutoDJ} */ (/** @type {unknown} */ (estado));
}

/**
 * Lê o texto guardado em `zafo.estado-autodj`: ausente, JSON quebrado ou
 * estado inválido dão o estado vazio.
 * @param {string | null | undefined} guardado
 * @returns {EstadoAutoDJ}
 */
export function lerEstadoGuardado(guardado) {
  if (typeof guardado !== 'string') return estadoVazio();
  try {
    return lerEstado(JSON.parse(guardado));
  } catch {
    return estadoVazio();
  }
}
