// As duas pontas de um canal da mesma origem (BroadcastChannel) entre a página
// que toca e a das telas. A que toca manda o estado e os eventos do player e
// faz as ações que chegam; a das telas tem um espelho com a cara do player
// (os mesmos `ao`, ações e leituras) que os mesmos módulos usam. Puro: o
// canal vem de fora.

import { criarOuvintes } from './ouvintes.js';

export const NOME_CANAL = 'zafo.player';

/** os eventos do player que vão ao espelho */
const EVENTOS = /** @type {const} */ (['comecar', 'pausa', 'progresso', 'proxima', 'parado', 'manifesto']);
/** as ações que o espelho pode pedir */
const ACOES = /** @type {const} */ (['alternarPausa', 'pular', 'buscar', 'definirVolume', 'alternarSom', 'entrar']);

/**
 * @typedef {{
 *   postMessage: (mensagem: unknown) => void,
 *   addEventListener: (tipo: 'message', fn: (evento: { data: any }) => void) => void,
 *   removeEventListener: (tipo: 'message', fn: (evento: { data: any }) => void) => void
 * }} Canal
 */

/**
 * @typedef {{
 *   faixa: import('./reproducao.js').FaixaTocador | null,
 *   pausado: boolean,
 *   segundos: number,
 *   duracao: number,
 *   volume: number,
 *   proxima: import('./reproducao.js').FaixaTocador | null,
 *   manifesto: Readonly<import('./manifesto.js').Manifesto> | null,
 *   diagnostico: import('./reproducao.js').Diagnostico
 * }} EstadoEspelhado
 */

/**
 * O estado do player de agora, para mandar inteiro.
 * @param {import('./reproducao.js').Player} player
 * @returns {EstadoEspelhado}
 */
export function estadoDoPlayer(player) {
  const { segundos, duracao } = player.posicao();
  return {
    faixa: player.tocando(),
    pausado: player.pausado(),
    segundos,
    duracao,
    volume: player.volume(),
    proxima: player.proxima(),
    manifesto: player.manifesto(),
    diagnostico: player.diagnostico(),
  };
}

/**
 * A ponta da página que toca. `entrar` é pedido quando as telas entram no
 * player (a ativação feita por elas): quem toca abre a sessão de novo.
 * `prever` calcula as linhas da programação prevista que as telas pedem.
 * Devolve a função que desliga.
 * @param {{
 *   canal: Canal,
 *   player: import('./reproducao.js').Player,
 *   entrar: () => void,
 *   prever: import('./programacao.js').FonteDeLinhas
 * }} partes
 */
export function ligarDifusao({ canal, player, entrar, prever }) {
  const mandarEstado = () => canal.postMessage({ tipo: 'estado', estado: estadoDoPlayer(player) });
  // Um pedido novo cancela o cálculo que corria; a resposta vale para todos
  // os pedidos que esperavam (pode haver mais de uma página de telas).
  let geracao = 0;
  /** @type {string[]} */
  let esperando = [];
  /** @param {string} pedido */
  function preverPara(pedido) {
    esperando.push(pedido);
    const minha = ++geracao;
    const valendo = () => minha === geracao;
    prever(valendo, (linhas) => {
      if (!valendo()) return;
      canal.postMessage({ tipo: 'previsao', pedidos: esperando, linhas });
      esperando = [];
    });
  }
  const cancelar = EVENTOS.map((nome) =>
    player.ao(nome, (/** @type {unknown[]} */ ...args) => canal.postMessage({ tipo: 'evento', nome, args })),
  );
  /** @param {{ data: any }} evento */
  function aoMensagem({ data }) {
    if (!data || typeof data !== 'object') return;
    if (data.tipo === 'pedir-estado') mandarEstado();
    if (data.tipo === 'pedir-previsao' && typeof data.pedido === 'string') preverPara(data.pedido);
    if (data.tipo !== 'acao' || !ACOES.includes(data.nome)) return;
    const args = Array.isArray(data.args) ? data.args : [];
    if (data.nome === 'entrar') entrar();
    else if (data.nome === 'buscar') void player.buscar(Number(args[0]));
    else if (data.nome === 'definirVolume') player.definirVolume(Number(args[0]));
    else if (data.nome === 'pular') void player.pular();
    else if (data.nome === 'alternarPausa') player.alternarPausa();
    else if (data.nome === 'alternarSom') player.alternarSom();
    // o volume não tem evento: o estado inteiro volta depois de cada ação
    mandarEstado();
  }
  canal.addEventListener('message', aoMensagem);
  mandarEstado();
  return () => {
    geracao += 1;
    for (const c of cancelar) c();
    canal.removeEventListener('message', aoMensagem);
  };
}

/** @param {Readonly<import('./manifesto.js').Manifesto> | null} m */
function chaveDoManifesto(m) {
  return m ? `${m.radio.id}:${m.versao}:${m.gerado_em}` : '';
}

/**
 * A ponta das telas: um player que não toca; mostra o que a página que toca
 * manda e manda a ela o que a pessoa faz.
 * @param {{ canal: Canal }} partes
 */
export function criarEspelho({ canal }) {
  /** @type {import('./ouvintes.js').Ouvintes<import('./reproducao.js').EventosPlayer & { volume: [volume: number] }>} */
  const ouvintes = criarOuvintes();
  /** @type {EstadoEspelhado} */
  let estado = {
    faixa: null,
    pausado: false,
    segundos: 0,
    duracao: 0,
    volume: 0,
    proxima: null,
    manifesto: null,
    diagnostico: { inicio: Date.now(), tocadas: 0, erros: 0, ultimoErro: null, silencios: 0 },
  };

  /** @param {string} nome @param {unknown[]} [args] */
  const pedir = (nome, args = []) => canal.postMessage({ tipo: 'acao', nome, args });

  let recebeuEstado = false;
  // Os pedidos de previsão levam a marca desta página: a resposta vai a
  // todas as telas abertas.
  const marca = Math.random().toString(36).slice(2);
  let pedidos = 0;
  /** @type {{ pedido: string, entregar: (linhas: import('./programacao.js').LinhaProgramacao[] | null) => void } | null} */
  let previsaoPedida = null;

  /**
   * Pede as linhas da previsão à página que toca; só o pedido mais novo é
   * entregue. Sem manifesto (ou sem quem toque) não há o que prever.
   * @type {import('./programacao.js').FonteDeLinhas}
   */
  function pedirPrevisao(valendo, entregar) {
    if (!estado.manifesto) {
      previsaoPedida = null;
      entregar(null);
      return;
    }
    const pedido = `${marca}:${++pedidos}`;
    previsaoPedida = {
      pedido,
      entregar: (linhas) => {
        if (valendo()) entregar(linhas);
      },
    };
    canal.postMessage({ tipo: 'pedir-previsao', pedido });
  }

  /** @param {unknown} pedidosRespondidos @param {unknown} linhas */
  function receberPrevisao(pedidosRespondidos, linhas) {
    if (!previsaoPedida || !Array.isArray(pedidosRespondidos) || !pedidosRespondidos.includes(previsaoPedida.pedido))
      return;
    const { entregar } = previsaoPedida;
    previsaoPedida = null;
    entregar(Array.isArray(linhas) ? linhas : null);
  }

  /** @param {EstadoEspelhado} novo */
  function aplicarEstado(novo) {
    const faixaMudou = !recebeuEstado || novo.faixa?.id !== estado.faixa?.id;
    // o canal entrega cópias: o manifesto é o mesmo se a versão é a mesma
    const manifestoMudou = !recebeuEstado || chaveDoManifesto(novo.manifesto) !== chaveDoManifesto(estado.manifesto);
    const volumeMudou = !recebeuEstado || novo.volume !== estado.volume;
    recebeuEstado = true;
    estado = novo;
    if (manifestoMudou) ouvintes.emitir('manifesto', novo.manifesto);
    if (novo.faixa) {
      if (faixaMudou) ouvintes.emitir('comecar', novo.faixa);
      ouvintes.emitir('pausa', novo.pausado);
      ouvintes.emitir('progresso', novo.segundos, novo.duracao);
    } else ouvintes.emitir('parado');
    ouvintes.emitir('proxima', novo.proxima);
    if (volumeMudou) ouvintes.emitir('volume', novo.volume);
  }

  /** @param {string} nome @param {any[]} args */
  function aplicarEvento(nome, args) {
    if (nome === 'comecar') estado = { ...estado, faixa: args[0], pausado: false, segundos: 0, duracao: 0 };
    else if (nome === 'pausa') estado = { ...estado, pausado: Boolean(args[0]) };
    else if (nome === 'progresso') estado = { ...estado, segundos: args[0], duracao: args[1] };
    else if (nome === 'proxima') estado = { ...estado, proxima: args[0] };
    else if (nome === 'parado') estado = { ...estado, faixa: null, pausado: false, segundos: 0, duracao: 0 };
    else if (nome === 'manifesto') estado = { ...estado, manifesto: args[0] };
    else return;
    ouvintes.emitir(/** @type {any} */ (nome), ...args);
  }

  /** @param {{ data: any }} evento */
  function aoMensagem({ data }) {
    if (!data || typeof data !== 'object') return;
    if (data.tipo === 'estado' && data.estado) aplicarEstado(data.estado);
    else if (data.tipo === 'evento' && Array.isArray(data.args)) aplicarEvento(String(data.nome), data.args);
    else if (data.tipo === 'previsao') receberPrevisao(data.pedidos, data.linhas);
  }
  canal.addEventListener('message', aoMensagem);
  canal.postMessage({ tipo: 'pedir-estado' });

  return {
    /**
     * Pede o estado inteiro de novo e o emite como se fosse o primeiro: quem
     * passou a ouvir depois da primeira resposta vê a faixa e o manifesto.
     */
    pedirEstado() {
      recebeuEstado = false;
      canal.postMessage({ tipo: 'pedir-estado' });
    },
    /** As telas entraram no player: quem toca entra também (se ainda não). */
    carregarManifesto: async () => {
      pedir('entrar');
      return estado.manifesto !== null;
    },
    manifesto: () => estado.manifesto,
    // quem continua ou começa a rádio é a página que toca
    retomarGuardada: async () => true,
    iniciar() {},
    parar() {},
    alternarPausa: () => pedir('alternarPausa'),
    pular: async () => pedir('pular'),
    /** @param {number} segundos */
    buscar: async (segundos) => pedir('buscar', [segundos]),
    /** @param {number} v */
    definirVolume(v) {
      if (typeof v !== 'number' || Number.isNaN(v)) return;
      estado = { ...estado, volume: Math.min(100, Math.max(0, v)) };
      pedir('definirVolume', [estado.volume]);
    },
    alternarSom() {
      pedir('alternarSom');
      return estado.volume;
    },
    volume: () => estado.volume,
    tocando: () => estado.faixa,
    pausado: () => estado.pausado,
    proxima: () => estado.proxima,
    posicao: () => ({ segundos: estado.segundos, duracao: estado.duracao }),
    ao: ouvintes.ouvir,
    contarOuvintes: () => ouvintes.contar(),
    diagnostico: () => ({ ...estado.diagnostico }),
    pedirPrevisao,
    desligar: () => canal.removeEventListener('message', aoMensagem),
  };
}

/** @typedef {ReturnType<typeof criarEspelho>} Espelho */
