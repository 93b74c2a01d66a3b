// A sessão da página: a dona de "ativado" e de "o player já começou nesta
// ativação". Abre a página na ativação ou no player, ativa o computador,
// entra no player uma vez por ativação, renova o nome da rádio e sai quando
// o painel desliga o computador. Não toca no DOM: fala com as telas pelas
// funções que elas expõem.

import { MENSAGEM_DESLIGADO, LINHA_PREPARANDO, TITULO_PREPARANDO } from './status.js';

/** @typedef {{ ativado: boolean, radio_nome: string | null }} EstadoAtivacao */
/** @typedef {{ id: string, nome: string }} RadioDaConta */
/** @typedef {'tela-ativacao' | 'tela-player' | 'tela-configuracoes'} IdTela */

export const NOME_PADRAO = 'Zafo Player';
export const ESTADO_MS = 300_000;
export const MENSAGEM_PREENCHER = 'Preencha o e-mail e a senha.';
export const MENSAGEM_ATIVANDO = 'Ativando...';
export const MENSAGEM_NAO_ATIVOU = 'Não consegui ativar. Tente de novo.';

/** @type {EstadoAtivacao} */
const SEM_ATIVACAO = { ativado: false, radio_nome: null };

/**
 * A resposta de estado_ativacao no que a página usa.
 * @param {unknown} resposta
 * @returns {EstadoAtivacao}
 */
export function estadoDe(resposta) {
  if (!resposta || typeof resposta !== 'object') return { ...SEM_ATIVACAO };
  const r = /** @type {Record<string, unknown>} */ (resposta);
  return { ativado: r.ativado === true, radio_nome: typeof r.radio_nome === 'string' ? r.radio_nome : null };
}

/**
 * A mensagem de uma recusa da ativação: só a do registro de erro do núcleo.
 * @param {unknown} erro
 * @returns {string}
 */
function mensagemDaRecusa(erro) {
  if (erro && typeof erro === 'object' && 'mensagem' in erro && typeof erro.mensagem === 'string') return erro.mensagem;
  return '';
}

/**
 * As rádios de uma resposta "escolher_radio"; entradas sem id ou nome em texto ficam de fora.
 * @param {unknown} radios
 * @returns {RadioDaConta[]}
 */
export function radiosDe(radios) {
  if (!Array.isArray(radios)) return [];
  return radios
    .filter((r) => r && typeof r === 'object' && typeof r.id === 'string' && typeof r.nome === 'string')
    .map((r) => ({ id: r.id, nome: r.nome }));
}

/**
 * @param {{
 *   invocar: (comando: string, args?: Record<string, unknown>) => Promise<any>,
 *   player: Pick<import('./reproducao.js').Player, 'carregarManifesto' | 'retomarGuardada' | 'iniciar' | 'tocando' | 'parar'>,
 *   comecarAoLigar: () => boolean,
 *   mostrarTela: (id: IdTela) => void,
 *   telaAtivacao: {
 *     aoEnviar: (fn: () => void) => void, aoEscolherRadio: (fn: (radioId: string) => void) => void,
 *     campos: () => { email: string, senha: string }, mensagem: (texto: string, tipo?: 'neutro' | 'erro') => void,
 *     ocupar: (ocupado: boolean) => void, mostrarRadios: (radios: RadioDaConta[]) => void,
 *     esconderRadios: () => void, limparSenha: () => void, focar: () => void
 *   },
 *   telaPlayer: {
 *     nomeDaRadio: (texto: string) => void, faixa: (titulo: string, artista: string) => void,
 *     botaoTocar: (estado: { habilitado: boolean, tocando: boolean }) => void
 *   },
 *   primeirosPassos: { visto: () => boolean, abrir: () => void },
 *   registrarVersaoVista: () => Promise<void>,
 *   verificarNovidades: () => Promise<void>,
 *   temporizadores?: { setInterval: (fn: () => void, ms: number) => unknown },
 *   registro?: { warn: (...dados: unknown[]) => void, error: (...dados: unknown[]) => void }
 * }} opcoes
 */
export function criarSessao({
  invocar,
  player,
  comecarAoLigar,
  mostrarTela,
  telaAtivacao,
  telaPlayer,
  primeirosPassos,
  registrarVersaoVista,
  verificarNovidades,
  temporizadores = globalThis,
  registro = console,
}) {
  let ativado = false;
  let iniciado = false;
  let relogioEstado = /** @type {unknown} */ (null);
  /** @type {(() => void)[]} */
  const aoEntrar = [];

  /** @returns {Promise<EstadoAtivacao>} */
  async function lerEstado() {
    try {
      return estadoDe(await invocar('estado_ativacao'));
    } catch (erro) {
      registro.warn('estado da ativação indisponível', erro);
      return { ...SEM_ATIVACAO };
    }
  }

  /** Pergunta o estado de novo e renova o nome da rádio no cabeçalho. */
  async function renovarNomeDaRadio() {
    if (!ativado) return;
    const estado = await lerEstado();
    if (ativado && estado.ativado) telaPlayer.nomeDaRadio(estado.radio_nome ?? NOME_PADRAO);
  }

  /** @param {EstadoAtivacao} estado */
  async function entrarNoPlayer(estado) {
    mostrarTela('tela-player');
    if (estado.ativado) telaPlayer.nomeDaRadio(estado.radio_nome ?? NOME_PADRAO);
    if (iniciado) return;
    iniciado = true;
    ativado = estado.ativado;
    if (ativado && !(await player.carregarManifesto())) telaPlayer.faixa(TITULO_PREPARANDO, LINHA_PREPARANDO);
    for (const fn of aoEntrar) fn();
    // Uma página nova logo depois de outra (recarga, reinício) continua a
    // faixa dela; a preferência de começar ao ligar vale para um começo de verdade.
    const retomou = ativado && (await player.retomarGuardada());
    if (!retomou && comecarAoLigar()) player.iniciar();
    else if (!retomou && !player.tocando()) telaPlayer.botaoTocar({ habilitado: true, tocando: false });
    relogioEstado ??= temporizadores.setInterval(() => void renovarNomeDaRadio(), ESTADO_MS);
  }

  function mostrarAtivacao() {
    mostrarTela('tela-ativacao');
    telaAtivacao.focar();
  }

  /**
   * Ativa com o que está nos campos e a rádio escolhida (null: nenhuma ainda).
   * Nunca rejeita: a recusa do núcleo vai à tela, um defeito da página ao log.
   * @param {string | null} radioId
   */
  async function ativar(radioId) {
    try {
      await tentarAtivar(radioId);
    } catch (erro) {
      registro.error('a ativação falhou na página', erro);
    }
  }

  /** @param {string | null} radioId */
  async function tentarAtivar(radioId) {
    const { email, senha } = telaAtivacao.campos();
    const emailLimpo = email.trim();
    if (!emailLimpo || !senha) {
      telaAtivacao.mensagem(MENSAGEM_PREENCHER, 'erro');
      return;
    }
    telaAtivacao.ocupar(true);
    telaAtivacao.mensagem(MENSAGEM_ATIVANDO);
    try {
      /** @type {unknown} */
      let resultado;
      try {
        resultado = await invocar('ativar', { email: emailLimpo, senha, radioId });
      } catch (erro) {
        telaAtivacao.mensagem(mensagemDaRecusa(erro) || MENSAGEM_NAO_ATIVOU, 'erro');
        return;
      }
      const r = resultado && typeof resultado === 'object' ? /** @type {Record<string, unknown>} */ (resultado) : {};
      if (r.tipo === 'escolher_radio') {
        telaAtivacao.mostrarRadios(radiosDe(r.radios));
        telaAtivacao.mensagem('');
        return;
      }
      telaAtivacao.limparSenha();
      telaAtivacao.esconderRadios();
      telaAtivacao.mensagem('');
      await entrarNoPlayer(await lerEstado());
      invocar('sincronizar_agora').catch(() => {});
      if (!primeirosPassos.visto()) primeirosPassos.abrir();
    } finally {
      telaAtivacao.ocupar(false);
    }
  }

  return {
    /** O computador está ativado (desde a entrada no player, até o painel desligar). */
    ativado: () => ativado,

    /** @param {() => void} fn chamada a cada entrada no player depois de carregar o manifesto */
    aoEntrar(fn) {
      aoEntrar.push(fn);
    },

    /** Liga o formulário de ativação e a escolha da rádio. */
    ligar() {
      telaAtivacao.aoEnviar(() => {
        telaAtivacao.esconderRadios();
        void ativar(null);
      });
      telaAtivacao.aoEscolherRadio((radioId) => void ativar(radioId));
    },

    /** Início da página: o player se ativado (com os primeiros passos na primeira vez), senão a ativação. */
    async abrir() {
      const estado = await lerEstado();
      if (estado.ativado) {
        await entrarNoPlayer(estado);
        if (!primeirosPassos.visto()) {
          await registrarVersaoVista();
          primeirosPassos.abrir();
        } else await verificarNovidades();
      } else {
        await registrarVersaoVista();
        mostrarAtivacao();
      }
    },

    ativar,
    renovarNomeDaRadio,

    /** O painel desligou o computador: para (relatando a tocada) e volta à ativação com o aviso. */
    sair() {
      player.parar();
      iniciado = false;
      ativado = false;
      telaAtivacao.mensagem(MENSAGEM_DESLIGADO, 'erro');
      mostrarAtivacao();
    },
  };
}

/** @typedef {ReturnType<typeof criarSessao>} Sessao */
