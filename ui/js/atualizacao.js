// Atualização do aplicativo do lado da página: o aviso que oferece a versão
// nova e deixa adiar, e a camada de progresso enquanto ela baixa e instala.
// O núcleo decide e avisa por eventos; aqui não se toca no DOM.

export const FECHAR_ADIADO_MS = 2500;
export const ESTADO_INICIAL = 'Atualizando...';

/** @param {string} versao */
export const detalheDaOferta = (versao) => `Versão ${versao}. Leva cerca de um minuto e a rádio volta sozinha.`;

/** @param {string} versao */
export const linhaDaVersao = (versao) => `Versão ${versao} do Zafo Player`;

/**
 * @typedef {{ versao: string, etapa: string, porcentagem: number | null }} Progresso
 */

/**
 * O progresso do evento no que a página usa; porcentagem fora de 0 a 100 ou não numérica vale null.
 * @param {unknown} dados
 * @returns {Progresso}
 */
export function progressoDe(dados) {
  const d = dados && typeof dados === 'object' ? /** @type {Record<string, unknown>} */ (dados) : {};
  const p = d.porcentagem;
  const porcentagem = typeof p === 'number' && Number.isFinite(p) ? Math.min(100, Math.max(0, p)) : null;
  return {
    versao: typeof d.versao === 'string' ? d.versao : '',
    etapa: typeof d.etapa === 'string' ? d.etapa : '',
    porcentagem,
  };
}

/**
 * A linha de estado da camada.
 * @param {Pick<Progresso, 'etapa' | 'porcentagem'>} p
 */
export function textoDoEstado({ etapa, porcentagem }) {
  if (etapa === 'instalando') return 'Instalando...';
  if (porcentagem === null) return ESTADO_INICIAL;
  return `Atualizando... ${porcentagem}%`;
}

/**
 * @typedef {{
 *   aberto: () => boolean,
 *   abrir: () => void,
 *   fechar: () => void,
 *   detalhe: (texto: string, tipo: 'normal' | 'erro') => void,
 *   botaoAtivo: (ativo: boolean) => void,
 * }} VistaAviso
 * @typedef {{
 *   mostrar: (camada: { versao: string, estado: string, porcentagem: number | null }) => void,
 *   esconder: () => void,
 * }} VistaCamada
 */

/**
 * @param {{
 *   invocar: (comando: string, args?: Record<string, unknown>) => Promise<unknown>,
 *   ouvir: (evento: string, fn: (dados: unknown) => void) => unknown,
 *   aviso: VistaAviso,
 *   camada: VistaCamada,
 *   agendar?: (fn: () => void, ms: number) => unknown,
 * }} opcoes
 */
export function criarAtualizacao({ invocar, ouvir, aviso, camada, agendar = (fn, ms) => setTimeout(fn, ms) }) {
  let adiando = false;

  /** @param {string} versao */
  function oferecer(versao) {
    aviso.detalhe(detalheDaOferta(versao), 'normal');
    aviso.botaoAtivo(true);
    if (!aviso.aberto()) aviso.abrir();
  }

  function fechar() {
    if (aviso.aberto()) aviso.fechar();
  }

  function adiar() {
    if (adiando) return;
    adiando = true;
    invocar('adiar_atualizacao').then(
      (resposta) => {
        aviso.detalhe(String(resposta ?? ''), 'normal');
        aviso.botaoAtivo(false);
        agendar(() => {
          fechar();
          adiando = false;
        }, FECHAR_ADIADO_MS);
      },
      () => {
        fechar();
        adiando = false;
      },
    );
  }

  function atualizarAgora() {
    aviso.botaoAtivo(false);
    invocar('atualizar_agora').catch(() => aviso.botaoAtivo(true));
  }

  /** @param {unknown} dados */
  function progresso(dados) {
    const p = progressoDe(dados);
    fechar();
    camada.mostrar({ versao: linhaDaVersao(p.versao), estado: textoDoEstado(p), porcentagem: p.porcentagem });
  }

  /** @param {unknown} mensagem */
  function erro(mensagem) {
    camada.esconder();
    aviso.detalhe(String(mensagem ?? ''), 'erro');
    aviso.botaoAtivo(true);
    if (!aviso.aberto()) aviso.abrir();
  }

  return {
    /** Ouve os eventos do núcleo e pergunta se há uma versão esperando. */
    ligar() {
      ouvir('atualizacao-disponivel', (v) => {
        if (typeof v === 'string' && v) oferecer(v);
      });
      ouvir('atualizacao-em-dia', fechar);
      ouvir('atualizacao-progresso', progresso);
      ouvir('atualizacao-erro', erro);
      invocar('atualizacao_pendente').then(
        (v) => {
          if (typeof v === 'string' && v) oferecer(v);
        },
        () => {},
      );
    },
    oferecer,
    adiar,
    atualizarAgora,
    progresso,
    erro,
  };
}
