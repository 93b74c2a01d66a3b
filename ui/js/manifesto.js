// Validação do manifesto da rádio (formato 1). Um documento com qualquer
// falha é recusado inteiro: nada dele é aproveitado.

import { FUSO_PADRAO, ehHorario, ehHorarioFim, minutosDoDia } from './tempo.js';
import {
  ehData,
  ehDataHora,
  ehObjeto,
  falhar,
  formatoDeTexto,
  identificador,
  inteiro,
  lista,
  objeto,
  texto,
} from './validacao.js';

/** @typedef {import("./validacao.js").Falha} Falha */
/** @typedef {import("./validacao.js").Campo} Campo */

/** @typedef {"musica" | "musica_marca" | "comercial" | "vinheta" | "aviso"} TipoFaixa */

/**
 * @typedef {{
 *   id: string, slug: string, nome: string,
 *   logo: string | null, capa: string | null, fita: string | null,
 *   nome_completo: string | null, cores: string[]
 * }} Radio
 */

/**
 * @typedef {{
 *   comercial_a_cada_musicas: number | null, comercial_a_cada_min: number | null,
 *   musica_marca_a_cada_min: number | null, musica_marca_a_cada_musicas: number | null,
 *   intervalo_repeticao_min: number,
 *   vinheta_a_cada_musicas: number | null, vinheta_a_cada_min: number | null,
 *   aviso_a_cada_musicas: number | null, aviso_a_cada_min: number | null,
 *   crossfade_ms: number
 * }} Regras
 */

/**
 * @typedef {{
 *   id: string, tipo: TipoFaixa, titulo: string, artista: string | null,
 *   duracao_ms: number, inicio_som_ms: number | null, fim_som_ms: number | null,
 *   sha256_opus: string, etiquetas: string[]
 * }} Faixa
 */

/**
 * @typedef {{
 *   dia_semana: number, inicio: string, fim: string,
 *   incluir: string[], excluir: string[], vinhetas: string[] | null
 * }} Bloco
 */

/**
 * @typedef {{
 *   id: string, faixa_id: string, inicio_data: string, fim_data: string,
 *   limite_diario: number | null, horario_inicio: string | null, horario_fim: string | null
 * }} Comercial
 */

/**
 * @typedef {{
 *   formato: 1, radio: Radio, versao: number, gerado_em: string, fuso: string,
 *   regras: Regras, faixas: Faixa[], grade: Bloco[], comerciais: Comercial[]
 * }} Manifesto
 */

/** @typedef {{ ok: true, manifesto: Readonly<Manifesto> } | { ok: false, falhas: Falha[] }} ResultadoValidacao */

export const TIPOS_FAIXA = /** @type {const} */ (['musica', 'musica_marca', 'comercial', 'vinheta', 'aviso']);

export const MENSAGEM_HORARIO = 'use o formato HH:MM';
export const MENSAGEM_SOM = 'inicio_som_ms precisa ser menor que fim_som_ms';
export const MENSAGEM_BLOCO = 'o fim do bloco precisa ser depois do início';
export const MENSAGEM_DATAS = 'fim_data antes de inicio_data';
export const MENSAGEM_JANELA = 'horário do comercial incompleto ou invertido';

const horario = formatoDeTexto(ehHorario, MENSAGEM_HORARIO);
const horarioFim = formatoDeTexto(ehHorarioFim, 'precisa ser um horário de 00:00 a 23:59 ou 24:00');
const data = formatoDeTexto(ehData, 'precisa ser uma data AAAA-MM-DD que exista no calendário');
const dataHora = formatoDeTexto(ehDataHora, 'precisa ser data e hora AAAA-MM-DDTHH:MM:SS com fuso (Z ou ±HH:MM)');
const sha256 = formatoDeTexto(
  (v) => typeof v === 'string' && /^[0-9a-f]{64}$/.test(v),
  'precisa ter 64 dígitos hexadecimais minúsculos',
);
const tipoFaixa = formatoDeTexto(
  (v) => TIPOS_FAIXA.includes(/** @type {any} */ (v)),
  `precisa ser um destes: ${TIPOS_FAIXA.map((t) => `"${t}"`).join(', ')}`,
);
const formatoUm = formatoDeTexto((v) => v === 1, 'precisa ser o número 1 (único formato conhecido)');
const textoNaoVazio = texto({ min: 1 });
const textoLivre = texto();
const contagem = inteiro({ min: 1, max: 50 });
const intervalo = inteiro({ min: 1, max: 1440 });
const etiquetas = lista(identificador);

const lerRadio = objeto([
  { chave: 'id', ler: identificador },
  { chave: 'slug', ler: textoNaoVazio },
  { chave: 'nome', ler: textoNaoVazio },
  { chave: 'logo', ler: textoLivre, padrao: null, anulavel: true },
  { chave: 'capa', ler: textoLivre, padrao: null, anulavel: true },
  { chave: 'fita', ler: textoLivre, padrao: null, anulavel: true },
  { chave: 'nome_completo', ler: textoLivre, padrao: null, anulavel: true },
  { chave: 'cores', ler: lista(textoLivre, { exato: 2 }) },
]);

const lerRegras = objeto([
  { chave: 'comercial_a_cada_musicas', ler: contagem, padrao: 4, anulavel: true },
  { chave: 'comercial_a_cada_min', ler: intervalo, padrao: null, anulavel: true },
  { chave: 'musica_marca_a_cada_min', ler: intervalo, padrao: 30, anulavel: true },
  { chave: 'musica_marca_a_cada_musicas', ler: contagem, padrao: null, anulavel: true },
  { chave: 'intervalo_repeticao_min', ler: inteiro({ min: 0, max: 1440 }), padrao: 180 },
  { chave: 'vinheta_a_cada_musicas', ler: contagem, padrao: null, anulavel: true },
  { chave: 'vinheta_a_cada_min', ler: intervalo, padrao: null, anulavel: true },
  { chave: 'aviso_a_cada_musicas', ler: contagem, padrao: null, anulavel: true },
  { chave: 'aviso_a_cada_min', ler: intervalo, padrao: null, anulavel: true },
  { chave: 'crossfade_ms', ler: inteiro({ min: 0, max: 10000 }), padrao: 2000 },
]);

const lerFaixa = objeto(
  [
    { chave: 'id', ler: identificador },
    { chave: 'tipo', ler: tipoFaixa },
    { chave: 'titulo', ler: textoLivre },
    { chave: 'artista', ler: textoLivre, padrao: null, anulavel: true },
    { chave: 'duracao_ms', ler: inteiro({ min: 1 }) },
    { chave: 'inicio_som_ms', ler: inteiro({ min: 0 }), padrao: null, anulavel: true },
    { chave: 'fim_som_ms', ler: inteiro({ min: 1 }), padrao: null, anulavel: true },
    { chave: 'sha256_opus', ler: sha256 },
    { chave: 'etiquetas', ler: etiquetas, padrao: [] },
  ],
  (faixa, caminho, falhas, passou) => {
    if (!passou('inicio_som_ms') || !passou('fim_som_ms') || !passou('duracao_ms')) return;
    const inicio = /** @type {number | null} */ (faixa.inicio_som_ms) ?? 0;
    const fim = /** @type {number | null} */ (faixa.fim_som_ms) ?? /** @type {number} */ (faixa.duracao_ms);
    if (!(inicio < fim)) falhar(falhas, `${caminho}.inicio_som_ms`, MENSAGEM_SOM);
  },
);

const lerBloco = objeto(
  [
    { chave: 'dia_semana', ler: inteiro({ min: 0, max: 6 }) },
    { chave: 'inicio', ler: horario },
    { chave: 'fim', ler: horarioFim },
    { chave: 'incluir', ler: etiquetas, padrao: [] },
    { chave: 'excluir', ler: etiquetas, padrao: [] },
    { chave: 'vinhetas', ler: lista(identificador), padrao: null, anulavel: true },
  ],
  (bloco, caminho, falhas, passou) => {
    if (!passou('inicio') || !passou('fim')) return;
    if (!(minutosDoDia(/** @type {string} */ (bloco.fim)) > minutosDoDia(/** @type {string} */ (bloco.inicio)))) {
      falhar(falhas, `${caminho}.fim`, MENSAGEM_BLOCO);
    }
  },
);

const lerComercial = objeto(
  [
    { chave: 'id', ler: identificador },
    { chave: 'faixa_id', ler: identificador },
    { chave: 'inicio_data', ler: data },
    { chave: 'fim_data', ler: data },
    { chave: 'limite_diario', ler: inteiro({ min: 1 }), padrao: null, anulavel: true },
    { chave: 'horario_inicio', ler: horario, padrao: null, anulavel: true },
    { chave: 'horario_fim', ler: horarioFim, padrao: null, anulavel: true },
  ],
  (c, caminho, falhas, passou) => {
    if (
      passou('inicio_data') &&
      passou('fim_data') &&
      /** @type {string} */ (c.fim_data) < /** @type {string} */ (c.inicio_data)
    ) {
      falhar(falhas, `${caminho}.fim_data`, MENSAGEM_DATAS);
    }
    if (passou('horario_inicio') && passou('horario_fim') && !janelaCoerente(c.horario_inicio, c.horario_fim)) {
      falhar(falhas, `${caminho}.${c.horario_inicio === null ? 'horario_inicio' : 'horario_fim'}`, MENSAGEM_JANELA);
    }
  },
);

/** Ou os dois horários nulos (o dia todo), ou os dois presentes e em ordem. */
/** @param {unknown} inicio @param {unknown} fim */
function janelaCoerente(inicio, fim) {
  if (inicio === null && fim === null) return true;
  if (inicio === null || fim === null) return false;
  return minutosDoDia(/** @type {string} */ (fim)) > minutosDoDia(/** @type {string} */ (inicio));
}

/** @type {readonly Campo[]} */
const CAMPOS_MANIFESTO = [
  { chave: 'formato', ler: formatoUm },
  { chave: 'radio', ler: lerRadio },
  { chave: 'versao', ler: inteiro({ min: 1 }) },
  { chave: 'gerado_em', ler: dataHora },
  { chave: 'fuso', ler: textoNaoVazio, padrao: FUSO_PADRAO },
  { chave: 'regras', ler: lerRegras },
  { chave: 'faixas', ler: lista(lerFaixa, { min: 1 }) },
  { chave: 'grade', ler: lista(lerBloco), padrao: [] },
  { chave: 'comerciais', ler: lista(lerComercial), padrao: [] },
];

const lerManifesto = objeto(CAMPOS_MANIFESTO);

/**
 * Valida um documento de manifesto. Devolve o manifesto com os padrões
 * preenchidos e sem chaves desconhecidas, em objetos novos (nada é
 * compartilhado com o documento), ou todas as falhas.
 * @param {unknown} documento
 * @returns {ResultadoValidacao}
 */
export function validarManifesto(documento) {
  /** @type {Falha[]} */
  const falhas = [];
  if (!ehObjeto(documento)) {
    falhar(falhas, '$', 'o manifesto precisa ser um objeto JSON');
    return { ok: false, falhas };
  }
  const manifesto = lerManifesto(documento, '$', falhas);
  if (falhas.length > 0) return { ok: false, falhas };
  // Só leitura por contrato, sem Object.freeze: em objetos congelados o V8
  // lê propriedades várias vezes mais devagar, e o AutoDJ percorre as faixas
  // a cada escolha.
  return { ok: true, manifesto: /** @type {Manifesto} */ (/** @type {unknown} */ (manifesto)) };
}

/** @typedef {{ porId: ReadonlyMap<string, Faixa>, unicas: readonly Faixa[] }} IndiceFaixas */

/** @type {WeakMap<object, IndiceFaixas>} */
const indices = new WeakMap();

/**
 * As faixas por id, montadas uma vez por manifesto e lidas pelo AutoDJ e pelo
 * tocador. Com id repetido vale a primeira faixa, como no download do núcleo:
 * as outras nem são escolhidas nem tocam. `unicas` mantém a ordem do manifesto.
 * @param {Readonly<Manifesto>} manifesto
 * @returns {IndiceFaixas}
 */
export function indiceDeFaixas(manifesto) {
  let indice = indices.get(manifesto);
  if (!indice) {
    /** @type {Map<string, Faixa>} */
    const porId = new Map();
    for (const f of manifesto.faixas) if (!porId.has(f.id)) porId.set(f.id, f);
    const unicas = porId.size === manifesto.faixas.length ? manifesto.faixas : [...porId.values()];
    indice = { porId, unicas };
    indices.set(manifesto, indice);
  }
  return indice;
}
