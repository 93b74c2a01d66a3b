// Ponte com o núcleo: comandos por POST /ipc/{comando} e eventos por /eventos.
// O token da sessão chega no fragmento do endereço (#t=...), que o navegador
// nunca envia ao servidor; fica no sessionStorage e sai da barra de endereço.

import { criarLeitorDoFluxo, lerDados } from './fluxo-eventos.js';
import { criarOuvintes } from './ouvintes.js';

const CHAVE_TOKEN = 'zafo.token-sessao';
const STATUS_RECUSA_COMANDO = 422;
const ESPERA_RECONEXAO_MS = [250, 500, 1000, 2000, 5000];

/** @returns {string} */
function lerToken() {
  const fragmento = new URLSearchParams(location.hash.slice(1));
  const doEndereco = fragmento.get('t');
  if (doEndereco) {
    sessionStorage.setItem(CHAVE_TOKEN, doEndereco);
    history.replaceState(null, '', location.pathname + location.search);
    return doEndereco;
  }
  return sessionStorage.getItem(CHAVE_TOKEN) ?? '';
}

const token = lerToken();

/** @returns {Record<string, string>} */
function cabecalhos() {
  return { Authorization: `Bearer ${token}` };
}

/**
 * Chama um comando do núcleo. Resolve com o resultado (JSON, ou Blob para
 * respostas binárias: os bytes ficam com o navegador, sem uma cópia no heap
 * do JavaScript à espera da coleta); rejeita com a recusa do comando (um
 * texto ou {codigo, mensagem}) ou com um texto da própria ponte.
 * @param {string} comando
 * @param {Record<string, unknown>} [args]
 * @returns {Promise<any>}
 */
export async function invocar(comando, args = {}) {
  let resposta;
  try {
    resposta = await fetch(`/ipc/${encodeURIComponent(comando)}`, {
      method: 'POST',
      headers: { ...cabecalhos(), 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
      cache: 'no-store',
    });
  } catch (erro) {
    throw `ponte indisponível: ${erro instanceof Error ? erro.message : String(erro)}`;
  }
  if (resposta.ok) {
    const tipo = resposta.headers.get('Content-Type') ?? '';
    if (!tipo.startsWith('application/octet-stream')) return resposta.json();
    // Os bytes vêm aos pedaços: um erro no núcleo no meio deles corta a resposta.
    try {
      return await resposta.blob();
    } catch (erro) {
      throw `resposta interrompida: ${erro instanceof Error ? erro.message : String(erro)}`;
    }
  }
  if (resposta.status === STATUS_RECUSA_COMANDO) {
    throw await resposta.json();
  }
  throw await resposta.text();
}

/** @type {import('./ouvintes.js').Ouvintes<Record<string, [dados: any]>>} */
const ouvintes = criarOuvintes();
let fluxoAberto = false;

/** @param {import('./fluxo-eventos.js').EventoDoFluxo} evento */
function entregarEvento({ nome, dados }) {
  const lido = lerDados(dados);
  if (lido.ok) ouvintes.emitir(nome, lido.valor);
  else console.error('evento ilegível', nome, lido.erro);
}

async function manterFluxo() {
  let tentativa = 0;
  for (;;) {
    try {
      const resposta = await fetch('/eventos', { headers: cabecalhos(), cache: 'no-store' });
      if (!resposta.ok || !resposta.body) throw new Error(`status ${resposta.status}`);
      tentativa = 0;
      const leitor = resposta.body.pipeThrough(new TextDecoderStream()).getReader();
      const fluxo = criarLeitorDoFluxo();
      for (;;) {
        const { value, done } = await leitor.read();
        if (done) break;
        for (const evento of fluxo.ler(value)) entregarEvento(evento);
      }
    } catch (erro) {
      console.warn('fluxo de eventos caiu; reconectando', erro);
    }
    const espera = ESPERA_RECONEXAO_MS[Math.min(tentativa++, ESPERA_RECONEXAO_MS.length - 1)];
    await new Promise((resolver) => setTimeout(resolver, espera));
  }
}

/**
 * Ouve um evento do núcleo. Devolve a função que cancela.
 * @param {string} evento
 * @param {(dados: any) => void} fn
 * @returns {() => void}
 */
export function ouvir(evento, fn) {
  const cancelar = ouvintes.ouvir(evento, fn);
  if (!fluxoAberto) {
    fluxoAberto = true;
    void manterFluxo();
  }
  return cancelar;
}

/** Inscrições vivas nos eventos do núcleo. */
export function contarOuvintes() {
  return ouvintes.contar();
}

/** @type {Promise<any> | undefined} */
let info;

/**
 * O info_app do núcleo, pedido uma vez só.
 * @returns {Promise<any>}
 */
export function infoApp() {
  info ??= invocar('info_app');
  return info;
}

/**
 * A versão do aplicativo (o mesmo texto de `versao` em info_app).
 * @returns {Promise<string>}
 */
export function versaoApp() {
  return infoApp().then((i) => String(i.versao));
}
