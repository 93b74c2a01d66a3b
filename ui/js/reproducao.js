// Reprodução do lado da página: liga o Tocador ao núcleo (ler_faixa,
// manifesto_local, histórico, tocando agora, bandeja), à escolha adiantada
// do AutoDJ com o estado guardado (escolha-adiantada.js), aos controles de
// mídia do sistema (sessao-midia.js) e ao volume guardado.
// As telas só falam com o objeto devolvido por criarPlayer.

import { criarFonteDaPagina } from './aleatorio.js';
import { criarEscolhaAdiantada } from './escolha-adiantada.js';
import { CHAVE_ESTADO, lerEstadoGuardado } from './estado-autodj.js';
import { indiceDeFaixas, validarManifesto } from './manifesto.js';
import { criarOuvintes } from './ouvintes.js';
import { PERIODO_REGISTRO_MS, decidirRetomada, lerRegistro } from './retomada.js';
import { criarSessaoMidia } from './sessao-midia.js';
import {
  ERRO_OCUPADO,
  FADE_RETOMADA_MS,
  Tocador,
  VOLUME_INICIAL,
  enderecosDoSistema,
  faixaTocadorDe,
  relogioDoSistema,
  textoDoErro,
} from './tocador.js';
import { MENSAGEM_SILENCIO } from './vigia-som.js';

/** @typedef {import("./tocador.js").FaixaTocador} FaixaTocador */
/** @typedef {import("./tocador.js").ElementoAudio} ElementoAudio */
/** @typedef {import("./tocador.js").Enderecos} Enderecos */
/** @typedef {import("./tocador.js").Relogio} Relogio */
/** @typedef {import("./manifesto.js").Manifesto} Manifesto */
/** @typedef {import("./aleatorio.js").FonteAleatoria} FonteAleatoria */
/** @typedef {import("./sessao-midia.js").SessaoMidia} SessaoMidia */
/** @typedef {import("./retomada.js").RegistroRetomada} RegistroRetomada */

export const CHAVE_VOLUME = 'zafo.volume';
export const MENSAGEM_HISTORICO = 'Histórico não gravado';
export const MENSAGEM_MANIFESTO = 'Manifesto do cofre inválido';
export const MENSAGEM_FALHA = 'Falha ao tocar';
export const MENSAGEM_DURACAO = 'duração da faixa difere da do manifesto';
export const MENSAGEM_FIM_SOM = 'fim do som marcado além do fim da faixa';
/** Diferença a partir da qual a duração real destoa da do manifesto: 5 s, ou 10 % nas longas. */
export const TOLERANCIA_DURACAO_MS = 5000;
export const TOLERANCIA_DURACAO_PARTE = 0.1;
/** O fim do som pode passar do fim do arquivo por arredondamento do codificador. */
export const TOLERANCIA_FIM_SOM_MS = 500;
export { MENSAGEM_TROCA_DE_MANIFESTO } from './escolha-adiantada.js';
export { ALBUM_SEM_MANIFESTO } from './sessao-midia.js';

/**
 * A reprodução como o núcleo a recebe em registrar_reproducao.
 * @typedef {{
 *   faixa_id: string, radio_id: string | null, tipo: string, tocou_em: string,
 *   duracao_tocada_ms: number, pulada: boolean
 * }} Reproducao
 */

/**
 * A tocada em curso, fechada quando a próxima começa ou quando o tocador para.
 * @typedef {{ faixa: FaixaTocador, inicio: number, pulada: boolean, pausadoMs: number, pausouEm: number | null }} TocadaAberta
 */

/** @typedef {{ inicio: number, tocadas: number, erros: number, ultimoErro: string | null, silencios: number }} Diagnostico */

/**
 * @typedef {{
 *   comecar: [faixa: FaixaTocador],
 *   pausa: [pausado: boolean],
 *   progresso: [segundos: number, duracao: number],
 *   erro: [faixa: FaixaTocador | null, mensagem: string],
 *   proxima: [faixa: FaixaTocador | null],
 *   parado: [],
 *   cedida: [],
 *   revivida: [],
 *   manifesto: [manifesto: Readonly<Manifesto> | null]
 * }} EventosPlayer
 */

/** @typedef {Pick<Storage, "getItem" | "setItem" | "removeItem">} Armazenamento */
/** @typedef {{ warn: (...dados: unknown[]) => void, error: (...dados: unknown[]) => void }} Registro */

/** O nível que o botão de som devolve quando nenhum foi lembrado. */
export const VOLUME_DEVOLVIDO = VOLUME_INICIAL;

/**
 * Volume guardado (texto) para 0 … 100; ausente ou não numérico dá 80.
 * @param {string | null | undefined} texto
 * @returns {number}
 */
export function lerVolumeGuardado(texto) {
  if (typeof texto !== 'string' || texto.trim() === '') return VOLUME_INICIAL;
  const n = Number(texto);
  if (Number.isNaN(n)) return VOLUME_INICIAL;
  return Math.min(100, Math.max(0, n));
}

/**
 * Tempo efetivamente tocado: do início até agora, sem as pausas (inclusive
 * a que ainda corre); nunca negativo.
 * @param {TocadaAberta} tocada
 * @param {number} agoraMs
 * @returns {number}
 */
export function duracaoTocada(tocada, agoraMs) {
  const pausaCorrente = tocada.pausouEm === null ? 0 : agoraMs - tocada.pausouEm;
  return Math.max(0, Math.round(agoraMs - tocada.inicio - tocada.pausadoMs - pausaCorrente));
}

/**
 * @param {TocadaAberta} tocada
 * @param {string | null} radioId
 * @param {number} agoraMs
 * @returns {Reproducao}
 */
export function montarReproducao(tocada, radioId, agoraMs) {
  return {
    faixa_id: tocada.faixa.id,
    radio_id: radioId,
    tipo: tocada.faixa.tipo,
    tocou_em: new Date(tocada.inicio).toISOString(),
    duracao_tocada_ms: duracaoTocada(tocada, agoraMs),
    pulada: tocada.pulada,
  };
}

/**
 * A tocada que uma página nova continua: começou em `inicio_ms` e já tocou
 * `tocadaMs`; o tempo até agora (o reinício, pausas de antes) conta como pausa.
 * @param {FaixaTocador} faixa
 * @param {RegistroRetomada} registro
 * @param {number} tocadaMs
 * @param {number} agoraMs
 * @returns {TocadaAberta}
 */
export function tocadaRetomada(faixa, registro, tocadaMs, agoraMs) {
  const pausadoMs = Math.max(0, agoraMs - registro.inicio_ms - tocadaMs);
  return { faixa, inicio: registro.inicio_ms, pulada: false, pausadoMs, pausouEm: null };
}

/**
 * A tocada cortada de um registro, como ele a viu, para o histórico.
 * @param {RegistroRetomada} registro
 * @param {string | null} radioId
 * @returns {Reproducao}
 */
export function reproducaoCortada(registro, radioId) {
  return {
    faixa_id: registro.faixa_id,
    radio_id: radioId,
    tipo: registro.tipo,
    tocou_em: new Date(registro.inicio_ms).toISOString(),
    duracao_tocada_ms: registro.tocada_ms,
    pulada: false,
  };
}

/**
 * @param {Storage | Armazenamento} armazenamento
 * @param {string} chave
 * @returns {string | null}
 */
function lerChave(armazenamento, chave) {
  try {
    return armazenamento.getItem(chave);
  } catch {
    return null;
  }
}

/**
 * Gravação que falha (cota, modo privado) não muda nada no que toca.
 * @param {Storage | Armazenamento} armazenamento
 * @param {string} chave
 * @param {string} valor
 */
function gravarChave(armazenamento, chave, valor) {
  try {
    armazenamento.setItem(chave, valor);
  } catch {
    // sem armazenamento o estado vale só até a página fechar
  }
}

/** @returns {Omit<Relogio, "agora">} */
function temporizadoresDoSistema() {
  const { setTimeout, clearTimeout, setInterval, clearInterval } = relogioDoSistema();
  return { setTimeout, clearTimeout, setInterval, clearInterval };
}

/**
 * Cria o player da página.
 * @param {{
 *   invocar: (comando: string, args?: Record<string, unknown>) => Promise<any>,
 *   ouvir: (evento: string, fn: (dados: any) => void) => () => void,
 *   ativado?: () => boolean,
 *   armazenamento: Armazenamento,
 *   agora?: () => number,
 *   criarAudio?: () => ElementoAudio,
 *   temporizadores?: Omit<Relogio, "agora">,
 *   enderecos?: Enderecos,
 *   aleatorio?: FonteAleatoria,
 *   sessaoMidia?: SessaoMidia | null,
 *   registro?: Registro,
 *   silenciosDe?: ((id: string) => Promise<import("./vigia-som.js").Silencio[] | null>) | null,
 *   renovacao?: import("./renovacao.js").Renovacao | null,
 *   fadeInicialMs?: number
 * }} opcoes
 * `renovacao`: quando passar a vez a uma página sucessora (e passá-la);
 * `fadeInicialMs`: o fade da primeira faixa (a sucessora entra com o dela).
 */
export function criarPlayer({
  invocar,
  ouvir,
  ativado = () => false,
  armazenamento,
  agora = () => Date.now(),
  criarAudio = () => new Audio(),
  temporizadores = temporizadoresDoSistema(),
  enderecos = enderecosDoSistema(),
  aleatorio = criarFonteDaPagina(agora()),
  sessaoMidia = globalThis.navigator?.mediaSession ?? null,
  registro = console,
  silenciosDe = null,
  renovacao = null,
  fadeInicialMs = 0,
}) {
  /** @type {Manifesto | null} */
  let manifesto = null;
  /** @type {Map<string, FaixaTocador>} */
  let porId = new Map();
  /** a escolha adiantada e o estado confirmado (e guardado) do AutoDJ */
  const autodj = criarEscolhaAdiantada({
    estado: lerEstadoGuardado(lerChave(armazenamento, CHAVE_ESTADO)),
    gravarEstado: (estado) => gravarChave(armazenamento, CHAVE_ESTADO, JSON.stringify(estado)),
    agora,
    aleatorio,
    registro,
  });
  /** @type {ReadonlyMap<string, import("./manifesto.js").Faixa>} */
  let faixasDoManifesto = new Map();
  /** o que já foi ao log, para cada caso sair uma vez por faixa */
  const jaRegistrado = new Set();
  /** @type {TocadaAberta | null} */
  let tocada = null;
  let volumeAtual = lerVolumeGuardado(lerChave(armazenamento, CHAVE_VOLUME));
  /** o nível guardado pelo botão de som para devolver (só enquanto a página vive) */
  /** @type {number | null} */
  let volumeLembrado = null;
  /** @type {Diagnostico} */
  const diag = { inicio: agora(), tocadas: 0, erros: 0, ultimoErro: null, silencios: 0 };
  /** @type {import('./ouvintes.js').Ouvintes<EventosPlayer>} */
  const ouvintes = criarOuvintes(registro);
  const emitir = ouvintes.emitir;
  /** a rádio da ativação, dita pelo núcleo ao abrir; sem ela nada se guarda */
  /** @type {string | null} */
  let radioAtiva = null;
  /** a faixa guardada que o tocador está continuando, até ela começar */
  /** @type {{ registro: RegistroRetomada, tocadaMs: number } | null} */
  let retomando = null;
  /** @type {unknown} */
  let relogioRegistro = null;
  /** a última gravação do registro mandada ao núcleo */
  /** @type {Promise<boolean>} */
  let gravacao = Promise.resolve(true);
  /** a primeira faixa da página ainda não começou */
  let primeira = true;
  /** a vez foi passada à sucessora: nada toca aqui até ela voltar */
  let cedida = false;
  /** a página nova ainda decide se continua a faixa guardada */
  let decidindo = false;

  // --- AutoDJ um passo à frente ---

  /**
   * A faixa da escolha entregue ao tocador (a adiantada, ou uma nova se ela
   * não vale mais); o estado dela espera a faixa soar.
   * @returns {FaixaTocador | null}
   */
  function pedirProxima() {
    let entregue;
    try {
      entregue = autodj.entregar();
    } catch (erro) {
      registro.error('AutoDJ falhou', textoDoErro(erro));
      throw erro;
    }
    return entregue ? (porId.get(entregue.faixa.id) ?? null) : null;
  }

  /** @returns {FaixaTocador | null} */
  function proxima() {
    const adiantada = autodj.adiantada();
    return adiantada ? (porId.get(adiantada.faixa.id) ?? null) : null;
  }

  /**
   * Registra um caso só na primeira vez (por faixa e por carga de manifesto).
   * @param {string} chave @param {string} mensagem @param {string} detalhe
   */
  function avisarUmaVez(chave, mensagem, detalhe) {
    if (jaRegistrado.has(chave)) return;
    jaRegistrado.add(chave);
    registro.warn(mensagem, detalhe);
  }

  // --- núcleo ---

  /** @param {string} comando @param {Record<string, unknown>} args */
  function invocarSemFalha(comando, args) {
    try {
      return Promise.resolve(invocar(comando, args)).then(
        () => true,
        () => false,
      );
    } catch {
      return Promise.resolve(false);
    }
  }

  /** Quem sabe se o computador está ativado é a sessão; a pergunta nunca derruba o player. */
  function estaAtivado() {
    try {
      return ativado() === true;
    } catch {
      return false;
    }
  }

  /** @param {string | null} faixaId */
  function informarTocando(faixaId) {
    if (estaAtivado()) void invocarSemFalha('informar_tocando', { faixaId });
  }

  function atualizarBandeja() {
    const atual = tocador.tocando();
    void invocarSemFalha('atualizar_bandeja', {
      pausado: tocador.pausado(),
      podePular: atual !== null && !atual.travada,
    });
  }

  /** Fecha a tocada em curso e a manda ao histórico (só com o computador ativado). */
  function fecharTocada() {
    const fechada = tocada;
    tocada = null;
    if (fechada) enviarReproducao(montarReproducao(fechada, manifesto?.radio.id ?? null, agora()));
  }

  /** @param {Reproducao} reproducao */
  function enviarReproducao(reproducao) {
    if (!estaAtivado()) return;
    try {
      Promise.resolve(invocar('registrar_reproducao', { reproducao })).catch((erro) => {
        registro.warn(MENSAGEM_HISTORICO, textoDoErro(erro));
      });
    } catch (erro) {
      registro.warn(MENSAGEM_HISTORICO, textoDoErro(erro));
    }
  }

  // --- onde a rádio está, para uma página nova continuar ---

  /** @returns {RegistroRetomada | null} */
  function registroAtual() {
    const atual = tocador.tocando();
    if (!tocada || !atual || radioAtiva === null) return null;
    const agoraMs = agora();
    return {
      radio_id: radioAtiva,
      faixa_id: atual.id,
      tipo: atual.tipo,
      posicao_ms: Math.round(tocador.posicao().segundos * 1000),
      em_ms: agoraMs,
      inicio_ms: tocada.inicio,
      tocada_ms: duracaoTocada(tocada, agoraMs),
      pausado: tocador.pausado(),
    };
  }

  /**
   * Guarda onde a rádio está, no núcleo, a cada segundo. Nada vai ao localStorage: o WAL dele no
   * WebKit engorda a cada gravação enquanto a página vive, e a origem dele muda com a porta da
   * ponte. O estado do AutoDJ não vai junto: ele vai uma vez por troca às chaves da página.
   */
  function guardarRegistro() {
    const retomada = registroAtual();
    if (retomada) gravacao = invocarSemFalha('guardar_retomada', { retomada });
  }

  /** A tocada guardada já foi relatada (ou é de outra rádio): ninguém a continua. */
  function esquecerRegistro() {
    gravacao = invocarSemFalha('guardar_retomada', { retomada: null });
    return gravacao;
  }

  function guardarACadaSegundo() {
    relogioRegistro ??= temporizadores.setInterval(guardarRegistro, PERIODO_REGISTRO_MS);
  }

  function pararDeGuardar() {
    if (relogioRegistro === null) return;
    temporizadores.clearInterval(relogioRegistro);
    relogioRegistro = null;
  }

  /**
   * O núcleo diz a rádio ativada e o que guardou dela; sem resposta, nada.
   * @returns {Promise<{ radioId: string | null, registro: RegistroRetomada | null }>}
   */
  async function lerGuardadoNoNucleo() {
    try {
      const r = await invocar('ler_retomada', {});
      const radioId = typeof r?.radio_id === 'string' ? r.radio_id : null;
      return { radioId, registro: lerRegistro(r?.registro) };
    } catch (erro) {
      registro.warn('ler_retomada falhou', textoDoErro(erro));
      return { radioId: null, registro: null };
    }
  }

  /**
   * A página nova continua a faixa guardada quando dá (de onde parou, com um
   * fade curto, ou pausada se estava); senão a tocada cortada vai ao
   * histórico uma vez e a rádio começa como sempre. Chamada depois de
   * carregar o manifesto; true quando continuou.
   * @returns {Promise<boolean>}
   */
  async function retomarGuardada() {
    decidindo = true;
    try {
      return await decidirEContinuar();
    } finally {
      decidindo = false;
    }
  }

  /** @returns {Promise<boolean>} */
  async function decidirEContinuar() {
    const doNucleo = await lerGuardadoNoNucleo();
    radioAtiva = doNucleo.radioId;
    if (radioAtiva === null || tocador.tocando()) return false;
    // o estado do AutoDJ já veio das chaves da página, ao criar o player
    const decisao = decidirRetomada({
      doNucleo: doNucleo.registro,
      radioAtiva,
      manifesto,
      agoraMs: agora(),
    });
    if (decisao.tipo === 'nada') {
      if (decisao.motivo === 'outra-radio') esquecerRegistro();
      return false;
    }
    if (decisao.tipo === 'relatar') {
      enviarReproducao(reproducaoCortada(decisao.registro, manifesto?.radio.id ?? null));
      esquecerRegistro();
      return false;
    }
    const faixa = porId.get(decisao.faixa.id);
    if (!faixa) return false;
    retomando = { registro: decisao.registro, tocadaMs: decisao.tocadaMs };
    const r = await tocador.retomarEm(faixa, { segundos: decisao.posicaoMs / 1000, pausado: decisao.pausado });
    retomando = null;
    if (r.ok) return true;
    if (r.erro !== ERRO_OCUPADO) aoErro(faixa, r.erro);
    enviarReproducao(reproducaoCortada(decisao.registro, manifesto?.radio.id ?? null));
    esquecerRegistro();
    return false;
  }

  // --- ganchos do tocador ---

  /** @param {FaixaTocador} faixa @param {boolean} saiuPulada @param {boolean} [retomada] */
  function aoComecar(faixa, saiuPulada, retomada = false) {
    diag.tocadas += 1;
    primeira = false;
    renovacao?.aoTrocar();
    // o estado da escolha é confirmado e gravado, e a próxima é escolhida adiante a partir dele;
    // a faixa continuada já foi confirmada pela página de antes: o estado fica
    autodj.confirmar(faixa.id);
    emitir('proxima', proxima());
    // Pulada só a que de fato saiu por um pulo: um pulo cuja troca não trouxe nada não conta.
    if (tocada && saiuPulada) tocada.pulada = true;
    fecharTocada();
    tocada =
      retomada && retomando
        ? tocadaRetomada(faixa, retomando.registro, retomando.tocadaMs, agora())
        : { faixa, inicio: agora(), pulada: false, pausadoMs: 0, pausouEm: null };
    informarTocando(faixa.id);
    atualizarBandeja();
    midia.faixa(faixa, manifesto?.radio.nome ?? null);
    emitir('comecar', faixa);
    guardarRegistro();
    guardarACadaSegundo();
  }

  /** @param {boolean} pausado */
  function aoPausar(pausado) {
    anotarPausa(pausado);
    guardarRegistro();
    const atual = tocador.tocando();
    if (pausado) informarTocando(null);
    else if (atual) informarTocando(atual.id);
    midia.pausa(pausado);
    atualizarBandeja();
    emitir('pausa', pausado);
  }

  /** @param {boolean} pausado */
  function anotarPausa(pausado) {
    if (!tocada) return;
    if (pausado) {
      tocada.pausouEm = agora();
    } else if (tocada.pausouEm !== null) {
      tocada.pausadoMs += agora() - tocada.pausouEm;
      tocada.pausouEm = null;
    }
  }

  /** @param {FaixaTocador | null} faixa @param {string} mensagem */
  function aoErro(faixa, mensagem) {
    diag.erros += 1;
    diag.ultimoErro = `${faixa?.titulo ?? '?'}: ${mensagem}`;
    if (faixa) autodj.recusar(faixa.id);
    // a mesma falha da mesma faixa conta de novo, mas vai ao log uma vez só
    avisarUmaVez(`falha ${faixa?.id ?? ''} ${mensagem}`, MENSAGEM_FALHA, diag.ultimoErro);
    emitir('erro', faixa, mensagem);
  }

  /**
   * Duração real conhecida: destoando da do manifesto, ou com o fim do som
   * além dela, vai ao log (uma vez por faixa); o tocador usa a real.
   * @param {FaixaTocador} faixa @param {number} segundos
   */
  function aoDuracao(faixa, segundos) {
    const real = Math.round(segundos * 1000);
    const doManifesto = faixasDoManifesto.get(faixa.id)?.duracao_ms;
    const tolerancia = Math.max(TOLERANCIA_DURACAO_MS, (doManifesto ?? 0) * TOLERANCIA_DURACAO_PARTE);
    if (doManifesto !== undefined && Math.abs(real - doManifesto) > tolerancia) {
      avisarUmaVez(
        `duracao ${faixa.id}`,
        MENSAGEM_DURACAO,
        `${faixa.titulo}: ${doManifesto} ms no manifesto, ${real} ms no arquivo`,
      );
    }
    if (faixa.fimSomMs && faixa.fimSomMs > real + TOLERANCIA_FIM_SOM_MS) {
      avisarUmaVez(
        `fim ${faixa.id}`,
        MENSAGEM_FIM_SOM,
        `${faixa.titulo}: fim do som em ${faixa.fimSomMs} ms, arquivo de ${real} ms`,
      );
    }
  }

  /** @param {FaixaTocador} faixa */
  function aoSilencio(faixa) {
    diag.silencios += 1;
    registro.warn(MENSAGEM_SILENCIO, faixa.titulo);
  }

  /** @param {number} segundos @param {number} duracao */
  function aoProgresso(segundos, duracao) {
    emitir('progresso', segundos, duracao);
  }

  /**
   * A sucessora começa do zero: o registro desta vai a nada antes de a vez
   * passar (ela não o continua), e a tocada desta fecha aqui. Sem a vez
   * passada, o registro volta como estava.
   * @returns {Promise<boolean>}
   */
  async function ceder() {
    if (!renovacao) return false;
    pararDeGuardar();
    await gravacao;
    const cedeu = (await esquecerRegistro()) && (await renovacao.ceder());
    if (!cedeu) {
      guardarRegistro();
      guardarACadaSegundo();
      return false;
    }
    fecharTocada();
    for (const cancelar of cancelarBandeja) cancelar();
    cedida = true;
    emitir('cedida');
    return true;
  }

  /** @param {FaixaTocador} faixa */
  const querCeder = (faixa) => renovacao?.querCeder(faixa) === true;

  const tocador = new Tocador({
    carregar: (id) => invocar('ler_faixa', { id }),
    eventos: { pedirProxima, aoComecar, aoPausar, aoErro, aoProgresso, aoSilencio, aoDuracao, querCeder, ceder },
    relogio: { agora, ...temporizadores },
    criarAudio,
    enderecos,
    silenciosDe,
  });
  tocador.definirVolume(volumeAtual / 100);
  const midia = criarSessaoMidia({
    sessao: sessaoMidia,
    acoes: {
      retomar: () => tocador.retomar(),
      pausar: () => tocador.pausar(),
      pular: () => void pular(),
      buscar: (segundos) => void tocador.buscar(segundos),
    },
    registro,
  });

  // --- operações das telas ---

  /** @returns {Promise<boolean>} */
  async function carregarManifesto() {
    /** @type {unknown} */
    let documento = null;
    try {
      documento = await invocar('manifesto_local', {});
    } catch (erro) {
      registro.warn('manifesto_local falhou', textoDoErro(erro));
    }
    manifesto = null;
    porId = new Map();
    faixasDoManifesto = new Map();
    jaRegistrado.clear();
    if (documento !== null && documento !== undefined) {
      const r = validarManifesto(documento);
      if (r.ok) {
        manifesto = r.manifesto;
        // o mesmo índice do AutoDJ: a faixa que toca é a que ele escolheu
        faixasDoManifesto = indiceDeFaixas(r.manifesto).porId;
        porId = new Map([...faixasDoManifesto].map(([id, f]) => [id, faixaTocadorDe(f)]));
      } else {
        registro.error(MENSAGEM_MANIFESTO, r.falhas);
      }
    }
    autodj.trocarManifesto(manifesto);
    emitir('proxima', null);
    emitir('manifesto', manifesto);
    return manifesto !== null;
  }

  /** Pula a música atual; false quando não dá (faixa travada, nenhuma, ou troca já em andamento). */
  /** @returns {boolean} */
  function pular() {
    return tocador.pular();
  }

  function alternarPausa() {
    if (tocador.tocando()) tocador.alternarPausa();
    else tocador.iniciar();
  }

  function parar() {
    tocador.parar();
    pararDeGuardar();
    // relatada agora: uma página nova não a relata de novo
    if (tocada) esquecerRegistro();
    fecharTocada();
    informarTocando(null);
    atualizarBandeja();
    emitir('parado');
  }

  /** @param {number} v de 0 a 100 */
  function definirVolume(v) {
    if (typeof v !== 'number' || Number.isNaN(v)) return;
    volumeAtual = Math.min(100, Math.max(0, v));
    tocador.definirVolume(volumeAtual / 100);
    gravarChave(armazenamento, CHAVE_VOLUME, String(volumeAtual));
  }

  /** Botão de som: com som, lembra o nível e tira; sem som, devolve o lembrado (ou 80). */
  function alternarSom() {
    if (volumeAtual > 0) {
      volumeLembrado = volumeAtual;
      definirVolume(0);
    } else definirVolume(volumeLembrado ?? VOLUME_DEVOLVIDO);
    return volumeAtual;
  }

  const ligarBandeja = () => [
    ouvir('bandeja-pausar', () => alternarPausa()),
    ouvir('bandeja-pular', () => void pular()),
  ];
  let cancelarBandeja = ligarBandeja();

  /** A vez voltou depois de passada: a rádio recomeça aqui, com uma escolha nova. */
  function reviver() {
    if (!cedida) return;
    cedida = false;
    cancelarBandeja = ligarBandeja();
    tocador.reabrir();
    emitir('revivida');
    tocador.iniciar(FADE_RETOMADA_MS);
  }

  return {
    carregarManifesto,
    /** O manifesto validado da última carga (null sem manifesto ou com um inválido). */
    /** @returns {Readonly<Manifesto> | null} */
    manifesto: () => manifesto,
    /**
     * Começa a rádio se nada toca. Enquanto a página nova decide se continua
     * a faixa guardada, não: o resultado de uma sincronização repassado na
     * entrada começaria uma escolha nova por cima dela (quem decide chama depois).
     */
    iniciar() {
      if (!decidindo) tocador.iniciar(primeira ? fadeInicialMs : 0);
    },
    retomarGuardada,
    reviver,
    pausar: () => tocador.pausar(),
    retomar: () => tocador.retomar(),
    alternarPausa,
    pular,
    /** @param {number} segundos */
    buscar: (segundos) => tocador.buscar(segundos),
    parar,
    definirVolume,
    alternarSom,
    volume: () => volumeAtual,
    tocando: () => tocador.tocando(),
    pausado: () => tocador.pausado(),
    proxima,
    posicao: () => tocador.posicao(),
    /** Ouve um evento do player; devolve a função que cancela. */
    ao: ouvintes.ouvir,
    /** Inscrições vivas nos eventos do player. */
    contarOuvintes: () => ouvintes.contar(),
    /** @returns {Diagnostico} */
    diagnostico: () => ({ ...diag }),
    /**
     * Cópias do que o AutoDJ usa agora (estado confirmado, escolha adiantada,
     * fonte aleatória) e a posição da faixa: prever com elas não muda nada aqui.
     */
    instantaneo: () => ({
      manifesto,
      ...autodj.instantaneo(),
      atual: tocador.tocando(),
      posicao: tocador.posicao(),
    }),
    /** Solta os ouvintes da bandeja e o vigia (fim da página ou dos testes). */
    desligar() {
      for (const cancelar of cancelarBandeja) cancelar();
      pararDeGuardar();
      tocador.desligar();
    },
  };
}

/** @typedef {ReturnType<typeof criarPlayer>} Player */
