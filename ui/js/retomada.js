// Onde a página estava tocando: o registro que ela guarda a cada segundo no
// núcleo e a decisão de uma página nova (recarga,
// reinício do processo, janela reaberta) entre continuar aquela faixa de onde
// parou e começar a rádio como sempre. Puro: não toca em nada.

import { CROSSFADE_MS } from './tocador.js';
import { ehObjeto, falhar, identificador, inteiro, lerCampos } from './validacao.js';

/** @typedef {import("./manifesto.js").Manifesto} Manifesto */
/** @typedef {import("./manifesto.js").Faixa} Faixa */

/** Onde versões de antes guardavam o registro no localStorage (hoje ele vive só no núcleo). */
export const CHAVE_RETOMADA = 'zafo.retomada';
/** Um registro mais velho que isto é de uma rádio que parou: ela começa como sempre. */
export const LIMITE_RETOMADA_MS = 120_000;
export const PERIODO_REGISTRO_MS = 1000;
/** Menos que isto até o fim audível: a faixa já foi ouvida, vem a próxima. */
export const SOBRA_MINIMA_MS = CROSSFADE_MS + 3000;
/** Um registro um pouco no futuro é um relógio acertado para trás, não outro registro. */
export const ADIANTO_TOLERADO_MS = 5000;

/**
 * A faixa em curso e a tocada dela como a página a viu em `em_ms`.
 * `radio_id` é a rádio da ativação; `tocada_ms`, o tocado sem as pausas.
 * @typedef {{
 *   radio_id: string, faixa_id: string, tipo: string, posicao_ms: number,
 *   em_ms: number, inicio_ms: number, tocada_ms: number, pausado: boolean
 * }} RegistroRetomada
 */

/**
 * Uma tocada cortada que não dá para continuar: vai ao histórico uma vez.
 * Uma faixa para continuar: de `posicaoMs`, com `tocadaMs` já tocado.
 * @typedef {{ tipo: 'nada', motivo: 'sem-registro' | 'outra-radio' }
 *   | { tipo: 'relatar', motivo: 'antigo' | 'futuro' | 'fora-do-manifesto' | 'no-fim', registro: RegistroRetomada }
 *   | { tipo: 'retomar', registro: RegistroRetomada, faixa: Faixa, posicaoMs: number, tocadaMs: number, pausado: boolean }} Decisao
 */

/** Instantes que `new Date` ainda aceita. */
const instante = inteiro({ min: -8.64e15, max: 8.64e15 });
const naoNegativo = inteiro({ min: 0 });

/** @type {readonly import("./validacao.js").Campo[]} */
const CAMPOS = [
  { chave: 'radio_id', ler: identificador },
  { chave: 'faixa_id', ler: identificador },
  { chave: 'tipo', ler: identificador },
  { chave: 'posicao_ms', ler: naoNegativo },
  { chave: 'em_ms', ler: instante },
  { chave: 'inicio_ms', ler: instante },
  { chave: 'tocada_ms', ler: naoNegativo },
  {
    chave: 'pausado',
    ler: (valor, caminho, falhas) => {
      if (typeof valor !== 'boolean') falhar(falhas, caminho, 'precisa ser true ou false');
      return valor === true;
    },
  },
];

/**
 * Um registro lido do núcleo: qualquer coisa fora da forma é nada.
 * @param {unknown} valor
 * @returns {RegistroRetomada | null}
 */
export function lerRegistro(valor) {
  if (!ehObjeto(valor)) return null;
  /** @type {import("./validacao.js").Falha[]} */
  const falhas = [];
  const lido = lerCampos(valor, '$', CAMPOS, falhas);
  return falhas.length > 0 ? null : /** @type {RegistroRetomada} */ (/** @type {unknown} */ (lido));
}

/**
 * O fim audível pelo manifesto, em ms: `fim_som_ms` quando dado, nunca além da duração.
 * @param {Faixa} faixa
 */
function fimAudivelMs(faixa) {
  return Math.min(faixa.fim_som_ms || faixa.duracao_ms, faixa.duracao_ms);
}

/**
 * Continuar ou não a faixa guardada no núcleo. Só a da rádio ativada; uma
 * de outra rádio nunca. A música volta da posição guardada; a que não se
 * pula (comercial, vinheta, aviso, música da marca) volta do começo, para
 * ser ouvida inteira. Perto do fim, a próxima começa; a pausada volta
 * pausada.
 * @param {{
 *   doNucleo: RegistroRetomada | null,
 *   radioAtiva: string | null, manifesto: Readonly<Manifesto> | null, agoraMs: number
 * }} dados
 * @returns {Decisao}
 */
export function decidirRetomada({ doNucleo: registro, radioAtiva, manifesto, agoraMs }) {
  if (registro === null) return { tipo: 'nada', motivo: 'sem-registro' };
  if (radioAtiva === null || registro.radio_id !== radioAtiva) return { tipo: 'nada', motivo: 'outra-radio' };
  const idade = agoraMs - registro.em_ms;
  if (idade > LIMITE_RETOMADA_MS) return { tipo: 'relatar', motivo: 'antigo', registro };
  if (idade < -ADIANTO_TOLERADO_MS) return { tipo: 'relatar', motivo: 'futuro', registro };
  const faixa = manifesto?.faixas.find((f) => f.id === registro.faixa_id);
  if (!faixa) return { tipo: 'relatar', motivo: 'fora-do-manifesto', registro };
  if (fimAudivelMs(faixa) - registro.posicao_ms < SOBRA_MINIMA_MS)
    return { tipo: 'relatar', motivo: 'no-fim', registro };
  const doComeco = faixa.tipo !== 'musica';
  return {
    tipo: 'retomar',
    registro,
    faixa,
    posicaoMs: doComeco ? (faixa.inicio_som_ms ?? 0) : registro.posicao_ms,
    tocadaMs: doComeco ? 0 : registro.tocada_ms,
    pausado: registro.pausado,
  };
}
