// Ponte com o núcleo: comandos por POST /ipc/{comando} e eventos por /eventos.
// O endereço traz no fragmento (#c=..., que o navegador nunca envia ao
// servidor) um código de uso único; a página o troca pelo token da sessão
// (POST /sessao), que fica no sessionStorage (vale numa recarga) e nunca
// aparece no endereço nem na linha de comando do navegador.

import { criarLeitorDoFluxo, lerDados } from './fluxo-eventos.js';
import { criarOuvintes } from './ouvintes.js';
import { papelDe, rotaDoFluxo } from './papel.js';

const CHAVE_TOKEN = 'zafo.token-sessao';
const STATUS_RECUSA_COMANDO = 422;
const ESPERA_RECONEXAO_MS = [250, 500, 1000, 2000, 5000];

/** @returns {Promise<string>} */
async function obterToken() {
  const codigo = new URLSearchParams(location.hash.slice(1)).get('c');
  if (codigo) {
    history.replaceState(null, '', location.pathname + location.search);
    try {
      const resposta = await fetch('/sessao', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ codigo }),
        cache: 'no-store',
      });
      if (resposta.ok) {
        const { token } = await resposta.json();
        sessionStorage.setItem(CHAVE_TOKEN, String(token));
        return String(token);
      }
      console.error('o código da página não valeu', resposta.status);
    } catch (erro) {
      console.error('não consegui trocar o código da página', erro);
    }
  }
  // uma recarga: o código já foi usado, o token ficou
  return sessionStorage.getItem(CHAVE_TOKEN) ?? '';
}

const token = obterToken();

/** @returns {Promise<Record<string, string>>} */
async function cabecalhos() {
  return { Authorization: `Bearer ${await token}` };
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
      headers: { ...(await cabecalhos()), 'Content-Type': 'application/json' },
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

/**
 * Mantém um fluxo do núcleo aberto (reconectando), entregando cada evento.
 * @param {string} rota
 * @param {(evento: import('./fluxo-eventos.js').EventoDoFluxo) => void} entregar
 */
async function manterFluxo(rota, entregar) {
  let tentativa = 0;
  for (;;) {
    try {
      const resposta = await fetch(rota, { headers: await cabecalhos(), cache: 'no-store' });
      if (!resposta.ok || !resposta.body) throw new Error(`status ${resposta.status}`);
      tentativa = 0;
      const leitor = resposta.body.pipeThrough(new TextDecoderStream()).getReader();
      const fluxo = criarLeitorDoFluxo();
      for (;;) {
        const { value, done } = await leitor.read();
        if (done) break;
        for (const evento of fluxo.ler(value)) entregar(evento);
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
    void manterFluxo('/eventos', entregarEvento);
  }
  return cancelar;
}

/** @type {import('./ouvintes.js').Ouvintes<{ vez: [tocar: boolean] }>} */
const ouvintesVez = criarOuvintes();
let vezPedida = false;
/** o número que o núcleo deu ao fluxo da vez (muda se ele reconectar) */
/** @type {number | null} */
let ouvinteDaVez = null;

/**
 * Pede ao núcleo a vez de tocar (num fluxo só dela, aberto enquanto a página
 * vive: quando ela some, a vez passa adiante) e ouve cada resposta: tocar ou
 * não. À parte do fluxo de eventos: este só abre quando os módulos já ouvem,
 * e os eventos guardados pelo núcleo chegam a eles.
 * @param {(tocar: boolean) => void} fn
 * @returns {() => void}
 */
export function ouvirVez(fn) {
  const cancelar = ouvintesVez.ouvir('vez', fn);
  if (!vezPedida) {
    vezPedida = true;
    void manterFluxo(rotaDoFluxo(papelDe(location.search)), ({ nome, dados }) => {
      const lido = lerDados(dados);
      if (nome !== 'vez' || !lido.ok) return;
      const aviso = /** @type {any} */ (lido.valor);
      if (Number.isSafeInteger(aviso?.ouvinte)) ouvinteDaVez = aviso.ouvinte;
      ouvintesVez.emitir('vez', Boolean(aviso?.tocar));
    });
  }
  return cancelar;
}

/**
 * Uma mudança da vez pedida por esta página (`/vez/ceder` ou `/vez/desfazer`),
 * com o número que o núcleo deu ao fluxo dela. Resolve com true se mudou;
 * false se não havia o que mudar ou se a ponte falhou: aí nada mudou.
 * @param {string} rota
 * @returns {Promise<boolean>}
 */
async function mudarVez(rota) {
  if (ouvinteDaVez === null) return false;
  try {
    const resposta = await fetch(rota, {
      method: 'POST',
      headers: { ...(await cabecalhos()), 'Content-Type': 'application/json' },
      body: JSON.stringify({ ouvinte: ouvinteDaVez }),
      cache: 'no-store',
    });
    return resposta.ok && (await resposta.json()).feito === true;
  } catch {
    return false;
  }
}

/** Passa a vez de tocar a uma página que espera por ela (a sucessora desta). */
export const cederVez = () => mudarVez('/vez/ceder');

/** Tem de volta a vez que passou, se a sucessora ainda não a largou. */
export const desfazerCessao = () => mudarVez('/vez/desfazer');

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
