// Reprodução do lado da página: liga o Tocador ao núcleo (ler_faixa,
// manifesto_local, histórico, tocando agora, bandeja), ao AutoDJ com o
// estado guardado, aos controles de mídia do sistema e ao volume guardado.
// As telas só falam com o objeto devolvido por criarPlayer.

import { escolhaAindaVale, escolherProxima } from './autodj.js';
import { criarFonteDaPagina, criarMulberry32 } from './aleatorio.js';
import { CHAVE_ESTADO, lerEstadoGuardado } from './estado-autodj.js';
import { indiceDeFaixas, validarManifesto } from './manifesto.js';
import { criarOuvintes } from './ouvintes.js';
import {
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
/** @typedef {import("./autodj.js").EscolhaAutoDJ} EscolhaAutoDJ */
/** @typedef {import("./estado-autodj.js").EstadoAutoDJ} EstadoAutoDJ */
/** @typedef {import("./aleatorio.js").FonteAleatoria} FonteAleatoria */

export const CHAVE_VOLUME = 'zafo.volume';
export const MENSAGEM_HISTORICO = 'Histórico não gravado';
export const MENSAGEM_MANIFESTO = 'Manifesto do cofre inválido';
export const MENSAGEM_FALHA = 'Falha ao tocar';
export const MENSAGEM_DURACAO = 'duração da faixa difere da do manifesto';
export const MENSAGEM_FIM_SOM = 'fim do som marcado além do fim da faixa';
export const MENSAGEM_TROCA_DE_MANIFESTO = 'manifesto trocou durante a troca de faixa; a faixa já escolhida tocou';
/** Diferença a partir da qual a duração real destoa da do manifesto: 5 s, ou 10 % nas longas. */
export const TOLERANCIA_DURACAO_MS = 5000;
export const TOLERANCIA_DURACAO_PARTE = 0.1;
/** O fim do som pode passar do fim do arquivo por arredondamento do codificador. */
export const TOLERANCIA_FIM_SOM_MS = 500;
export const ALBUM_SEM_MANIFESTO = 'Zafo Player';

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
 *   manifesto: [manifesto: Readonly<Manifesto> | null]
 * }} EventosPlayer
 */

/**
 * O que se usa de navigator.mediaSession.
 * @typedef {{
 *   metadata: unknown, playbackState: string,
 *   setActionHandler(acao: string, fn: ((detalhes: any) => void) | null): void
 * }} SessaoMidia
 */

/** @typedef {Pick<Storage, "getItem" | "setItem">} Armazenamento */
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

/**
 * Uma cópia da fonte que não a avança; uma fonte sem cópia (a dos testes) dá
 * outra sequência, e só os sorteios de música da previsão mudam com isso.
 * @param {FonteAleatoria & { copiar?: () => FonteAleatoria }} fonte
 * @param {number} semente
 * @returns {FonteAleatoria}
 */
function copiarFonte(fonte, semente) {
  return typeof fonte.copiar === 'function' ? fonte.copiar() : criarMulberry32(semente);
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
 *   armazenamento?: Armazenamento,
 *   agora?: () => number,
 *   criarAudio?: () => ElementoAudio,
 *   temporizadores?: Omit<Relogio, "agora">,
 *   enderecos?: Enderecos,
 *   aleatorio?: FonteAleatoria,
 *   sessaoMidia?: SessaoMidia | null,
 *   registro?: Registro,
 *   silenciosDe?: ((id: string) => Promise<import("./vigia-som.js").Silencio[]>) | null
 * }} opcoes
 */
export function criarPlayer({
  invocar,
  ouvir,
  ativado = () => false,
  armazenamento = localStorage,
  agora = () => Date.now(),
  criarAudio = () => new Audio(),
  temporizadores = temporizadoresDoSistema(),
  enderecos = enderecosDoSistema(),
  aleatorio = criarFonteDaPagina(agora()),
  sessaoMidia = globalThis.navigator?.mediaSession ?? null,
  registro = console,
  silenciosDe = null,
}) {
  /** @type {Manifesto | null} */
  let manifesto = null;
  /** @type {Map<string, FaixaTocador>} */
  let porId = new Map();
  /** @type {EstadoAutoDJ} */
  let estado = lerEstadoGuardado(lerChave(armazenamento, CHAVE_ESTADO));
  /** A escolha adiantada e o instante em que foi feita. */
  /** @type {{ escolha: EscolhaAutoDJ, em: number } | null} */
  let adiante = null;
  // A escolha entregue ao tocador só é confirmada quando a faixa começa a
  // soar: escolha que não tocou não conta na história nem nos contadores.
  /** @type {{ escolha: EscolhaAutoDJ, manifesto: number } | null} */
  let entregue = null;
  /** faixas que falharam desde a última que soou: a troca escolhe outras */
  const recusadas = new Set();
  /** cada carga de manifesto sobe a versão */
  let versaoManifesto = 0;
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

  // --- AutoDJ um passo à frente ---

  /** @param {EstadoAutoDJ} base @returns {EscolhaAutoDJ} */
  function escolher(base) {
    if (!manifesto) throw new Error('sem manifesto');
    return escolherProxima(manifestoSemRecusadas(manifesto), base, agora(), aleatorio);
  }

  /**
   * O manifesto sem as faixas que acabaram de falhar; quando não sobra
   * nenhuma, todas voltam (o dispositivo de áudio perdido recusa qualquer uma).
   * @param {Manifesto} m
   * @returns {Manifesto}
   */
  function manifestoSemRecusadas(m) {
    if (recusadas.size === 0) return m;
    const faixas = m.faixas.filter((f) => !recusadas.has(f.id));
    if (faixas.length > 0) return { ...m, faixas };
    recusadas.clear();
    return m;
  }

  /**
   * A escolha adiantada, se ainda vale agora: a faixa não falhou, o bloco da
   * grade é o mesmo e a campanha (se for comercial) segue válida.
   * @returns {EscolhaAutoDJ | null}
   */
  function adianteQueVale() {
    if (!adiante || !manifesto) return null;
    const { escolha, em } = adiante;
    if (recusadas.has(escolha.faixa.id)) return null;
    try {
      return escolhaAindaVale(manifesto, estado, escolha.faixa, em, agora()) ? escolha : null;
    } catch {
      return null;
    }
  }

  /** A escolha adiantada que falha só fica em branco; a troca tenta de novo. */
  function escolherAdiante() {
    adiante = null;
    if (!manifesto) return;
    try {
      adiante = { escolha: escolher(estado), em: agora() };
    } catch (erro) {
      registro.warn('AutoDJ não escolheu a próxima', textoDoErro(erro));
    }
  }

  /** @param {EstadoAutoDJ} novo */
  function confirmarEstado(novo) {
    estado = novo;
    gravarChave(armazenamento, CHAVE_ESTADO, JSON.stringify(novo));
  }

  /**
   * Entrega a escolha adiantada (ou uma nova, se ela não vale mais); o
   * estado dela fica esperando a faixa soar.
   * @returns {FaixaTocador | null}
   */
  function pedirProxima() {
    if (!manifesto) return null;
    let escolha;
    try {
      escolha = adianteQueVale() ?? escolher(estado);
    } catch (erro) {
      registro.error('AutoDJ falhou', textoDoErro(erro));
      throw erro;
    }
    adiante = null;
    entregue = { escolha, manifesto: versaoManifesto };
    return porId.get(escolha.faixa.id) ?? null;
  }

  /**
   * A faixa entregue começou a soar: o estado dela é confirmado e gravado, e
   * a próxima é escolhida adiante a partir dele.
   * @param {FaixaTocador} faixa
   */
  function confirmarEntregue(faixa) {
    const feita = entregue;
    entregue = null;
    recusadas.clear();
    if (feita && feita.escolha.faixa.id === faixa.id) {
      if (feita.manifesto !== versaoManifesto) registro.warn(MENSAGEM_TROCA_DE_MANIFESTO, faixa.id);
      confirmarEstado(feita.escolha.estado);
    }
    escolherAdiante();
    emitir('proxima', proxima());
  }

  /** @returns {FaixaTocador | null} */
  function proxima() {
    return adiante ? (porId.get(adiante.escolha.faixa.id) ?? null) : null;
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
    if (!fechada || !estaAtivado()) return;
    const reproducao = montarReproducao(fechada, manifesto?.radio.id ?? null, agora());
    try {
      Promise.resolve(invocar('registrar_reproducao', { reproducao })).catch((erro) => {
        registro.warn(MENSAGEM_HISTORICO, textoDoErro(erro));
      });
    } catch (erro) {
      registro.warn(MENSAGEM_HISTORICO, textoDoErro(erro));
    }
  }

  // --- controles de mídia do sistema ---

  /** @param {FaixaTocador} faixa */
  function definirMetadados(faixa) {
    if (!sessaoMidia) return;
    const dados = {
      title: faixa.titulo,
      artist: faixa.artista ?? '',
      album: manifesto?.radio.nome ?? ALBUM_SEM_MANIFESTO,
    };
    try {
      const Metadados = globalThis.MediaMetadata;
      sessaoMidia.metadata = Metadados ? new Metadados(dados) : dados;
      sessaoMidia.playbackState = 'playing';
    } catch (erro) {
      registro.warn('controles de mídia recusaram os dados da faixa', erro);
    }
  }

  /** @param {boolean} pausado */
  function estadoDeMidia(pausado) {
    if (!sessaoMidia) return;
    try {
      sessaoMidia.playbackState = pausado ? 'paused' : 'playing';
    } catch {
      // só informativo
    }
  }

  function ligarSessaoMidia() {
    if (!sessaoMidia) return;
    /** @type {[string, ((detalhes: any) => void) | null][]} */
    const acoes = [
      ['play', () => tocador.retomar()],
      ['pause', () => tocador.pausar()],
      ['nexttrack', () => void pular()],
      ['previoustrack', null],
      ['seekto', (detalhes) => void tocador.buscar(Number(detalhes?.seekTime))],
    ];
    for (const [acao, fn] of acoes) {
      try {
        sessaoMidia.setActionHandler(acao, fn);
      } catch {
        // ação que este navegador não conhece
      }
    }
  }

  // --- ganchos do tocador ---

  /** @param {FaixaTocador} faixa @param {boolean} saiuPulada */
  function aoComecar(faixa, saiuPulada) {
    diag.tocadas += 1;
    confirmarEntregue(faixa);
    // Pulada só a que de fato saiu por um pulo: um pulo cuja troca não trouxe nada não conta.
    if (tocada && saiuPulada) tocada.pulada = true;
    fecharTocada();
    tocada = { faixa, inicio: agora(), pulada: false, pausadoMs: 0, pausouEm: null };
    informarTocando(faixa.id);
    atualizarBandeja();
    definirMetadados(faixa);
    emitir('comecar', faixa);
  }

  /** @param {boolean} pausado */
  function aoPausar(pausado) {
    anotarPausa(pausado);
    const atual = tocador.tocando();
    if (pausado) informarTocando(null);
    else if (atual) informarTocando(atual.id);
    estadoDeMidia(pausado);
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
    if (faixa) recusadas.add(faixa.id);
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

  const tocador = new Tocador({
    carregar: (id) => invocar('ler_faixa', { id }),
    eventos: { pedirProxima, aoComecar, aoPausar, aoErro, aoProgresso, aoSilencio, aoDuracao },
    relogio: { agora, ...temporizadores },
    criarAudio,
    enderecos,
    silenciosDe,
  });
  tocador.definirVolume(volumeAtual / 100);
  ligarSessaoMidia();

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
    adiante = null;
    manifesto = null;
    porId = new Map();
    faixasDoManifesto = new Map();
    versaoManifesto += 1;
    recusadas.clear();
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

  const cancelarBandeja = [ouvir('bandeja-pausar', () => alternarPausa()), ouvir('bandeja-pular', () => void pular())];

  return {
    carregarManifesto,
    /** O manifesto validado da última carga (null sem manifesto ou com um inválido). */
    /** @returns {Readonly<Manifesto> | null} */
    manifesto: () => manifesto,
    iniciar: () => tocador.iniciar(),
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
    /** @returns {Diagnostico} */
    diagnostico: () => ({ ...diag }),
    /**
     * Cópias do que o AutoDJ usa agora (estado confirmado, escolha adiantada,
     * fonte aleatória) e a posição da faixa: prever com elas não muda nada aqui.
     */
    instantaneo: () => ({
      manifesto,
      estado: structuredClone(estado),
      adiante: adiante ? { ...adiante.escolha, estado: structuredClone(adiante.escolha.estado) } : null,
      adianteEm: adiante?.em ?? 0,
      aleatorio: copiarFonte(aleatorio, agora()),
      atual: tocador.tocando(),
      posicao: tocador.posicao(),
    }),
    /** Solta os ouvintes da bandeja e o vigia (fim da página ou dos testes). */
    desligar() {
      for (const cancelar of cancelarBandeja) cancelar();
      tocador.desligar();
    },
  };
}

/** @typedef {ReturnType<typeof criarPlayer>} Player */
