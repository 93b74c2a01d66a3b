// Tocador: dois decks de áudio que se alternam, troca de faixa com
// cross-fade, pausa, pulo, busca, volume e um vigia para áudio travado.
// Não conhece o núcleo nem o AutoDJ: recebe o carregador de bytes e os
// ganchos da página.

import { VigiaSilencio } from './vigia-som.js';

export const CROSSFADE_MS = 2000;
export const FADE_PULO_MS = 600;
export const FADE_PAUSA_MS = 300;
/** A faixa que uma página nova continua de onde parou entra com este fade. */
export const FADE_RETOMADA_MS = 1000;
export const PASSO_FADE_MS = 50;
/**
 * A página que toca passa a vez à sucessora este tempo antes do fim audível
 * de uma música: a sucessora tem até ele para começar a próxima enquanto a
 * música sai num fade.
 */
export const ANTECEDENCIA_CEDER_MS = 6000;
export const TENTATIVAS_POR_TROCA = 5;
export const ESPERA_NOVA_TROCA_MS = 3000;
export const PERIODO_VIGIA_MS = 2000;
export const LIMITE_SILENCIO_MS = 10000;
export const VOLUME_INICIAL = 80;

export const ERRO_DURANTE = 'o áudio falhou durante a reprodução';
export const ERRO_TRAVADO = 'áudio travado (vigia reiniciou)';
export const ERRO_SEM_SOM = 'a faixa não tem som (duração zero)';
/** A faixa guardada não entra: outra já toca ou está entrando. */
export const ERRO_OCUPADO = 'outra faixa já toca ou está entrando';
/** Menos que isto de áudio decodificado é faixa vazia (um Opus sem amostras dura 6,5 ms). */
export const DURACAO_MINIMA_S = 0.1;

/** @typedef {import("./manifesto.js").Faixa} Faixa */
/** @typedef {import("./manifesto.js").TipoFaixa} TipoFaixa */

/**
 * Faixa como o tocador a vê. `travada`: não pode ser pulada nem buscada.
 * @typedef {{
 *   id: string, titulo: string, artista: string | null, formato: string,
 *   tamanho: number, tipo: TipoFaixa, inicioSomMs: number | null,
 *   fimSomMs: number | null, travada: boolean
 * }} FaixaTocador
 */

/**
 * O que o tocador usa de um elemento de áudio (um HTMLAudioElement serve).
 * @typedef {{
 *   preload: string, src: string, currentTime: number, volume: number,
 *   readonly duration: number, readonly paused: boolean, readonly ended: boolean,
 *   play(): Promise<void>, pause(): void, load(): void,
 *   removeAttribute(nome: string): void,
 *   addEventListener(tipo: string, fn: () => void): void
 * }} ElementoAudio
 */

/**
 * Relógio e temporizadores injetáveis, para os testes andarem no tempo.
 * @typedef {{
 *   agora: () => number,
 *   setTimeout: (fn: () => void, ms: number) => unknown,
 *   clearTimeout: (id: unknown) => void,
 *   setInterval: (fn: () => void, ms: number) => unknown,
 *   clearInterval: (id: unknown) => void
 * }} Relogio
 */

/** @typedef {{ criar: (blob: Blob) => string, revogar: (url: string) => void }} Enderecos */

/**
 * @typedef {{
 *   pedirProxima: () => FaixaTocador | null | Promise<FaixaTocador | null>,
 *   aoComecar: (faixa: FaixaTocador, saiuPulada: boolean, retomada?: boolean) => void,
 *   aoPausar: (pausado: boolean) => void,
 *   aoErro: (faixa: FaixaTocador | null, mensagem: string) => void,
 *   aoProgresso: (segundos: number, duracao: number) => void,
 *   aoSilencio?: (faixa: FaixaTocador) => void,
 *   aoDuracao?: (faixa: FaixaTocador, segundos: number) => void,
 *   querCeder?: (faixa: FaixaTocador) => boolean,
 *   ceder?: () => Promise<boolean>
 * }} EventosTocador
 * `querCeder`: perto do fim da faixa, se esta página quer passar a vez de
 * tocar; `ceder` tenta e diz se passou (aí o tocador só termina a faixa num
 * fade e não toca mais nada).
 */

/**
 * `silencios`: os trechos calados da faixa do deck, do núcleo (vazio sem medida).
 * `medida`: se a faixa do deck já tem a medida do núcleo; 'falta' pergunta de
 * novo a cada passada do vigia, 'perguntando' espera a resposta.
 * @typedef {'tem' | 'falta' | 'perguntando'} SituacaoMedida
 * @typedef {{ el: ElementoAudio, url: string | null, nivel: number, fade: unknown, silencios: Silencio[], medida: SituacaoMedida }} Deck
 */

/** @typedef {import("./vigia-som.js").Silencio} Silencio */

/** @typedef {{ ok: true } | { ok: false, erro: string }} ResultadoTentativa */

/**
 * Uma faixa continuada de onde parou: a posição, e se fica pausada ali.
 * @typedef {{ segundos: number, pausado: boolean }} Retomada
 */

const TIPOS_DE_MIDIA = new Map([
  ['mp3', 'audio/mpeg'],
  ['ogg', 'audio/ogg'],
  ['opus', 'audio/ogg'],
  ['m4a', 'audio/mp4'],
  ['aac', 'audio/mp4'],
  ['wav', 'audio/wav'],
  ['flac', 'audio/flac'],
]);

/**
 * @param {string} formato
 * @returns {string}
 */
export function tipoDeMidia(formato) {
  return TIPOS_DE_MIDIA.get(formato) ?? 'audio/mpeg';
}

/**
 * @param {Faixa} faixa faixa de um manifesto validado
 * @returns {FaixaTocador}
 */
export function faixaTocadorDe(faixa) {
  return {
    id: faixa.id,
    titulo: faixa.titulo,
    artista: faixa.artista ?? null,
    formato: 'opus',
    tamanho: 0,
    tipo: faixa.tipo,
    inicioSomMs: faixa.inicio_som_ms ?? null,
    fimSomMs: faixa.fim_som_ms ?? null,
    travada: faixa.tipo !== 'musica',
  };
}

/**
 * Fim audível em segundos: `fimSomMs` quando dado (e não 0), senão a
 * duração, nunca além dela. null quando nada disso é conhecido.
 * @param {FaixaTocador} faixa
 * @param {number} duracao
 * @returns {number | null}
 */
export function fimAudivel(faixa, duracao) {
  const conhecida = Number.isFinite(duracao) && duracao > 0;
  const marcado = faixa.fimSomMs ? faixa.fimSomMs / 1000 : null;
  if (marcado === null) return conhecida ? duracao : null;
  return conhecida ? Math.min(marcado, duracao) : marcado;
}

/** @param {number} v @param {number} min @param {number} max */
function limitar(v, min, max) {
  return Math.min(max, Math.max(min, v));
}

/** @param {unknown} erro @returns {string} */
export function textoDoErro(erro) {
  if (typeof erro === 'string') return erro;
  if (erro instanceof Error) return erro.message;
  if (erro && typeof erro === 'object' && 'mensagem' in erro) return String(erro.mensagem);
  try {
    return JSON.stringify(erro) ?? String(erro);
  } catch {
    return String(erro);
  }
}

/**
 * Manda tocar e espera; devolve null ou o texto da recusa.
 * @param {ElementoAudio} el
 * @returns {Promise<string | null>}
 */
async function mandarTocar(el) {
  try {
    await el.play();
    return null;
  } catch (erro) {
    return textoDoErro(erro);
  }
}

/** @param {ElementoAudio} el */
function semSom(el) {
  return el.ended || (Number.isFinite(el.duration) && el.duration < DURACAO_MINIMA_S);
}

/** @returns {Relogio} */
export function relogioDoSistema() {
  return {
    agora: () => Date.now(),
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    clearTimeout: (id) => globalThis.clearTimeout(/** @type {number} */ (id)),
    setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
    clearInterval: (id) => globalThis.clearInterval(/** @type {number} */ (id)),
  };
}

/** @returns {Enderecos} */
export function enderecosDoSistema() {
  return { criar: (blob) => URL.createObjectURL(blob), revogar: (url) => URL.revokeObjectURL(url) };
}

export class Tocador {
  /**
   * @param {{
   *   carregar: (id: string) => Promise<Blob>,
   *   eventos: EventosTocador,
   *   relogio?: Relogio,
   *   criarAudio?: () => ElementoAudio,
   *   enderecos?: Enderecos,
   *   crossfadeMs?: number,
   *   silenciosDe?: ((id: string) => Promise<Silencio[] | null> | Silencio[] | null) | null
   * }} opcoes
   */
  constructor({
    carregar,
    eventos,
    relogio = relogioDoSistema(),
    criarAudio = () => new Audio(),
    enderecos = enderecosDoSistema(),
    crossfadeMs = CROSSFADE_MS,
    silenciosDe = null,
  }) {
    this.silenciosDe = silenciosDe;
    this.carregar = carregar;
    this.eventos = eventos;
    this.relogio = relogio;
    this.enderecos = enderecos;
    this.crossfadeMs = crossfadeMs;
    /** @type {[Deck, Deck]} */
    this.decks = [this.#novoDeck(criarAudio(), 0), this.#novoDeck(criarAudio(), 1)];
    this.ativo = 0;
    /** @type {FaixaTocador | null} */
    this.atual = null;
    this.trocando = false;
    this.fimDisparado = false;
    // A duração real da faixa atual já foi passada à página.
    this.duracaoInformada = false;
    // A faixa atual chegou ao fim e espera a próxima: o deck não toca de novo.
    this.terminada = false;
    this.pausadoAgora = false;
    this.ultimoSinal = relogio.agora();
    this.volumeGeral = VOLUME_INICIAL / 100;
    // Sobe a cada parar: uma troca que estava carregando não toca mais.
    this.geracao = 0;
    // A vez passou a outra página (ou está passando): nada mais começa aqui.
    this.cedendo = false;
    this.encerrado = false;
    // Esta faixa já tentou passar a vez: não tenta de novo.
    this.cessaoTentada = false;
    /** @type {unknown} */
    this.novaTroca = null;
    this.vigia = relogio.setInterval(() => this.vigiar(), PERIODO_VIGIA_MS);
    this.vigiaSilencio = new VigiaSilencio();
  }

  /** @param {ElementoAudio} el @param {number} indice @returns {Deck} */
  #novoDeck(el, indice) {
    el.preload = 'auto';
    el.addEventListener('timeupdate', () => this.#aoAvancarPosicao(indice));
    el.addEventListener('ended', () => this.#aoTerminar(indice));
    el.addEventListener('error', () => this.#aoFalharAudio(indice));
    return { el, url: null, nivel: 0, fade: null, silencios: [], medida: 'tem' };
  }

  /** Eventos do deck inativo, ou sem faixa atual, são de áudio que já saiu. */
  /** @param {number} indice */
  #doDeckAtivo(indice) {
    return indice === this.ativo && this.atual !== null;
  }

  /** @param {number} indice */
  #aoAvancarPosicao(indice) {
    if (!this.#doDeckAtivo(indice) || !this.atual) return;
    this.ultimoSinal = this.relogio.agora();
    const el = this.decks[indice].el;
    const duracao = el.duration;
    if (Number.isFinite(duracao) && duracao > 0) {
      if (!this.duracaoInformada) {
        this.duracaoInformada = true;
        this.eventos.aoDuracao?.(this.atual, duracao);
      }
      this.eventos.aoProgresso(el.currentTime, duracao);
    }
    if (this.#vigiarSilencio(this.decks[indice])) return;
    // Pausado, o fim espera a retomada: uma troca agora tiraria a pausa.
    if (this.pausadoAgora || this.fimDisparado || this.cedendo) return;
    const fim = fimAudivel(this.atual, duracao);
    if (fim !== null && this.#horaDeCeder(fim - el.currentTime)) {
      void this.#ceder();
      return;
    }
    if (fim !== null && fim - el.currentTime <= this.crossfadeMs / 1000) {
      this.fimDisparado = true;
      void this.avancar(this.crossfadeMs);
    }
  }

  /** @param {number} restanteS até o fim audível */
  #horaDeCeder(restanteS) {
    if (this.cessaoTentada || !this.atual || restanteS > ANTECEDENCIA_CEDER_MS / 1000) return false;
    try {
      return this.eventos.querCeder?.(this.atual) === true;
    } catch {
      return false;
    }
  }

  /**
   * Passa a vez à sucessora; passou, a faixa sai num fade até o fim audível
   * e nada mais toca aqui. Não passou: a troca de sempre segue no fim.
   */
  async #ceder() {
    this.cessaoTentada = true;
    this.cedendo = true;
    let cedeu = false;
    try {
      cedeu = (await this.eventos.ceder?.()) === true;
    } catch {
      cedeu = false;
    } finally {
      this.cedendo = false;
    }
    if (!cedeu) {
      // a faixa acabou enquanto a página perguntava: a troca que faltou
      if (this.terminada) void this.avancar(0);
      return;
    }
    const { segundos, duracao } = this.posicao();
    const fim = this.atual ? fimAudivel(this.atual, duracao) : null;
    const restanteMs = fim === null ? FADE_PAUSA_MS : Math.max(FADE_PAUSA_MS, (fim - segundos) * 1000);
    this.encerrado = true;
    this.desligar();
    this.parar(restanteMs);
  }

  /**
   * Fim do deck ativo: a faixa não volta a tocar. Se a troca do aviso de fim
   * ainda corre, ela decide; senão uma troca sem fade começa agora.
   * @param {number} indice
   */
  #aoTerminar(indice) {
    if (!this.#doDeckAtivo(indice) || this.terminada) return;
    this.terminada = true;
    this.fimDisparado = true;
    void this.avancar(0);
  }

  /** @param {number} indice */
  #aoFalharAudio(indice) {
    if (!this.#doDeckAtivo(indice)) return;
    this.eventos.aoErro(this.atual, ERRO_DURANTE);
    void this.avancar(0);
  }

  /** @returns {FaixaTocador | null} */
  tocando() {
    return this.atual;
  }

  /** @returns {boolean} */
  pausado() {
    return this.pausadoAgora;
  }

  /** Posição e duração do deck ativo, em segundos (0 quando desconhecidas). */
  /** @returns {{ segundos: number, duracao: number }} */
  posicao() {
    if (!this.atual) return { segundos: 0, duracao: 0 };
    const el = this.decks[this.ativo].el;
    const duracao = Number.isFinite(el.duration) && el.duration > 0 ? el.duration : 0;
    const segundos = Number.isFinite(el.currentTime) ? el.currentTime : 0;
    return { segundos, duracao };
  }

  /** @param {boolean} sim */
  #definirPausado(sim) {
    if (this.pausadoAgora === sim) return;
    this.pausadoAgora = sim;
    this.eventos.aoPausar(sim);
  }

  /** Sem faixa, ou com a atual já acabada, começa uma troca. */
  /** @param {number} [fadeMs] a primeira faixa entra com este fade */
  iniciar(fadeMs = 0) {
    if (!this.atual || this.terminada) void this.avancar(fadeMs);
  }

  /**
   * Com uma troca em andamento o pulo seria engolido por ela: recusa.
   * @returns {boolean}
   */
  pular() {
    if (!this.atual || this.atual.travada || this.trocando) return false;
    this.#definirPausado(false);
    void this.avancar(FADE_PULO_MS, true);
    return true;
  }

  pausar() {
    if (!this.atual || this.pausadoAgora) return;
    this.#definirPausado(true);
    this.decks.forEach((deck, i) => {
      if (!deck.url) return;
      // O deck que já estava saindo não volta na retomada: sai de vez.
      const aoFim = i === this.ativo ? () => deck.el.pause() : () => this.#liberar(deck);
      this.#desvanecer(deck, 0, FADE_PAUSA_MS, aoFim);
    });
  }

  // Parado e sem faixa, retomar (a tecla de tocar do sistema) começa a rádio.
  // Uma faixa que já acabou não recomeça: a retomada troca de faixa.
  retomar() {
    if (!this.pausadoAgora) {
      if (!this.atual || this.terminada) void this.avancar(0);
      return;
    }
    this.#definirPausado(false);
    if (!this.atual || this.terminada) {
      void this.avancar(0);
      return;
    }
    this.ultimoSinal = this.relogio.agora();
    const deck = this.decks[this.ativo];
    void mandarTocar(deck.el).then((recusa) => {
      if (recusa !== null && deck === this.decks[this.ativo] && this.atual) void this.avancar(0);
    });
    this.#desvanecer(deck, 1, FADE_PAUSA_MS);
  }

  alternarPausa() {
    if (this.pausadoAgora) this.retomar();
    else this.pausar();
  }

  /**
   * @param {number} segundos
   * @returns {boolean}
   */
  buscar(segundos) {
    if (!this.atual || this.atual.travada || this.terminada || !Number.isFinite(segundos)) return false;
    const el = this.decks[this.ativo].el;
    const fim = fimAudivel(this.atual, el.duration);
    if (fim === null || !(Number.isFinite(el.duration) && el.duration > 0)) return false;
    const maximo = Math.max(fim - this.crossfadeMs / 1000 - 1, 0);
    el.currentTime = limitar(segundos, 0, maximo);
    this.fimDisparado = false;
    this.ultimoSinal = this.relogio.agora();
    return true;
  }

  /** @param {number} [fadeMs] */
  parar(fadeMs = FADE_PAUSA_MS) {
    this.geracao += 1;
    this.#cancelarNovaTroca();
    this.atual = null;
    this.fimDisparado = false;
    this.terminada = false;
    this.#definirPausado(false);
    for (const deck of this.decks) {
      if (deck.url) this.#desvanecer(deck, 0, fadeMs, () => this.#liberar(deck));
    }
  }

  /** @param {number} volume de 0 a 1 */
  definirVolume(volume) {
    if (!Number.isFinite(volume)) return;
    this.volumeGeral = limitar(volume, 0, 1);
    for (const deck of this.decks) this.#aplicarVolume(deck);
  }

  /**
   * A vez voltou depois de passada (a sucessora caiu ou não assumiu): o
   * tocador volta a poder tocar, parado e sem faixa, com o vigia de volta.
   */
  reabrir() {
    if (!this.encerrado) return;
    this.encerrado = false;
    this.vigia = this.relogio.setInterval(() => this.vigiar(), PERIODO_VIGIA_MS);
  }

  /** Para o vigia e a troca agendada (fim da página ou dos testes). */
  desligar() {
    this.relogio.clearInterval(this.vigia);
    this.#cancelarNovaTroca();
  }

  /**
   * Continua uma faixa de onde parou (a página nova depois de um reinício):
   * entra com um fade curto, ou fica pausada na posição até a retomada. Só
   * com nada tocando e nenhuma troca em andamento; uma falha não troca de
   * faixa: quem pediu decide.
   * @param {FaixaTocador} faixa
   * @param {Retomada} retomada
   * @returns {Promise<ResultadoTentativa>}
   */
  async retomarEm(faixa, retomada) {
    if (this.atual || this.trocando || this.encerrado) return { ok: false, erro: ERRO_OCUPADO };
    this.trocando = true;
    try {
      return await this.tocar(faixa, retomada.pausado ? 0 : FADE_RETOMADA_MS, false, retomada);
    } finally {
      this.trocando = false;
    }
  }

  /**
   * Troca de faixa: até 5 escolhas; depois de 5 falhas, nova troca em 3 s.
   * Com a faixa atual já acabada, uma troca que não traz nada também agenda
   * a nova troca: a rádio tenta até uma escolha tocar.
   * `pulo`: a troca veio de um pulo (a nova troca agendada herda isso).
   * @param {number} fadeMs
   * @param {boolean} [pulo]
   */
  async avancar(fadeMs, pulo = false) {
    if (this.trocando || this.cedendo || this.encerrado) return;
    this.trocando = true;
    // A nova troca agendada cortaria, sem fade, o que esta trouxer.
    this.#cancelarNovaTroca();
    try {
      await this.#tentarTrocar(fadeMs, pulo);
    } catch (erro) {
      // só um gancho da página que lançou; a rádio segue na próxima troca
      console.error('troca de faixa falhou', erro);
    } finally {
      this.trocando = false;
    }
  }

  /** @param {number} fadeMs @param {boolean} pulo */
  async #tentarTrocar(fadeMs, pulo) {
    const geracao = this.geracao;
    for (let i = 0; i < TENTATIVAS_POR_TROCA; i++) {
      const faixa = await this.#escolher();
      if (geracao !== this.geracao) return;
      if (!faixa) {
        if (this.terminada) this.#agendarNovaTroca();
        return;
      }
      const r = await this.tocar(faixa, fadeMs, pulo);
      if (r.ok) return;
      this.eventos.aoErro(faixa, r.erro);
    }
    this.#agendarNovaTroca(pulo);
  }

  /** Erro do próprio AutoDJ encerra a troca sem nada novo (reagenda só com a faixa acabada). */
  /** @returns {Promise<FaixaTocador | null>} */
  async #escolher() {
    try {
      return (await this.eventos.pedirProxima()) ?? null;
    } catch {
      return null;
    }
  }

  #agendarNovaTroca(pulo = false) {
    this.#cancelarNovaTroca();
    this.novaTroca = this.relogio.setTimeout(() => {
      this.novaTroca = null;
      void this.avancar(0, pulo);
    }, ESPERA_NOVA_TROCA_MS);
  }

  #cancelarNovaTroca() {
    if (this.novaTroca === null) return;
    this.relogio.clearTimeout(this.novaTroca);
    this.novaTroca = null;
  }

  /**
   * Toca a faixa no deck inativo e faz o cross-fade a partir do momento em
   * que ela de fato toca.
   * @param {FaixaTocador} faixa
   * @param {number} fadeMs
   * @param {boolean} [pulo] a faixa que sai foi pulada
   * @param {Retomada | null} [retomada] continua de uma posição, talvez pausada
   * @returns {Promise<ResultadoTentativa>}
   */
  async tocar(faixa, fadeMs, pulo = false, retomada = null) {
    const geracao = this.geracao;
    const silencios = this.#silenciosDaFaixa(faixa);
    /** @type {string} */
    let url;
    try {
      url = this.#enderecoDosBytes(await this.carregar(faixa.id), faixa.formato);
    } catch (erro) {
      return { ok: false, erro: textoDoErro(erro) };
    }
    const trechos = await silencios;
    if (geracao !== this.geracao) {
      this.enderecos.revogar(url);
      return { ok: true };
    }
    const indice = 1 - this.ativo;
    const alvo = this.decks[indice];
    this.#liberar(alvo);
    alvo.silencios = trechos ?? [];
    alvo.medida = trechos === null ? 'falta' : 'tem';
    alvo.url = url;
    alvo.el.src = alvo.url;
    if (retomada) alvo.el.currentTime = retomada.segundos;
    else if (faixa.inicioSomMs && faixa.inicioSomMs > 0) alvo.el.currentTime = faixa.inicioSomMs / 1000;
    alvo.nivel = fadeMs > 0 || retomada?.pausado ? 0 : 1;
    this.#aplicarVolume(alvo);
    // pausada, ela só toca na retomada: a recusa do áudio aparece ali
    let recusa = retomada?.pausado ? null : await mandarTocar(alvo.el);
    // bytes que decodificam para nada tocam e acabam na hora: não é faixa que soou
    if (recusa === null && !retomada?.pausado && geracao === this.geracao && semSom(alvo.el)) recusa = ERRO_SEM_SOM;
    if (recusa !== null || geracao !== this.geracao) {
      this.#liberar(alvo);
      return recusa === null ? { ok: true } : { ok: false, erro: recusa };
    }
    this.#assumir(indice, faixa, fadeMs, pulo, retomada);
    return { ok: true };
  }

  /**
   * O endereço dos bytes da faixa, já com o tipo de mídia. Nenhum Blob passa
   * de um await: o processo de rede só larga os bytes quando o Blob é
   * coletado, e um Blob vivo numa coleta rápida só sai na próxima completa.
   * @param {Blob} bytes
   * @param {string} formato
   */
  #enderecoDosBytes(bytes, formato) {
    // slice só muda o tipo: os bytes não são copiados
    return this.enderecos.criar(bytes.slice(0, bytes.size, tipoDeMidia(formato)));
  }

  /**
   * @param {number} indice
   * @param {FaixaTocador} faixa
   * @param {number} fadeMs
   * @param {boolean} pulo
   * @param {Retomada | null} retomada
   */
  #assumir(indice, faixa, fadeMs, pulo, retomada) {
    const saindo = this.decks[this.ativo];
    const entrando = this.decks[indice];
    this.ativo = indice;
    this.atual = faixa;
    this.fimDisparado = false;
    this.duracaoInformada = false;
    this.terminada = false;
    this.cessaoTentada = false;
    this.ultimoSinal = this.relogio.agora();
    // Uma faixa que começa a soar tira a pausa, como o pulo; a continuada
    // pausada já começa pausada (e a página fica sabendo logo depois).
    this.#definirPausado(false);
    if (retomada?.pausado) this.pausadoAgora = true;
    this.eventos.aoComecar(faixa, pulo, retomada !== null);
    if (retomada?.pausado) {
      this.eventos.aoPausar(true);
      return;
    }
    this.#desvanecer(entrando, 1, fadeMs);
    if (saindo.url) this.#desvanecer(saindo, 0, fadeMs, () => this.#liberar(saindo));
  }

  /**
   * Deck ativo parado sem pausa: manda tocar de novo; calado demais: troca.
   * Um deck que chegou ao fim nunca volta a tocar: a troca que falta é garantida.
   */
  vigiar() {
    if (!this.atual || this.trocando || this.pausadoAgora) return;
    const deck = this.decks[this.ativo];
    this.#perguntarMedidaDeNovo(deck, this.atual);
    if (deck.el.ended && !this.terminada) {
      this.#aoTerminar(this.ativo);
      return;
    }
    if (this.terminada) {
      if (this.novaTroca === null) this.#agendarNovaTroca();
      return;
    }
    if (deck.el.paused) {
      void mandarTocar(deck.el).then((recusa) => {
        if (recusa !== null && deck === this.decks[this.ativo] && this.atual) void this.avancar(0);
      });
      return;
    }
    if (this.relogio.agora() - this.ultimoSinal > LIMITE_SILENCIO_MS) {
      this.eventos.aoErro(this.atual, ERRO_TRAVADO);
      void this.avancar(0);
    }
  }

  /**
   * Mais de 8 s dentro de um trecho calado da faixa troca de faixa, uma vez
   * por faixa. Só com ela soando: sem pausa, sem troca e sem ter acabado.
   * @param {Deck} deck
   * @returns {boolean} true quando começou a troca
   */
  #vigiarSilencio(deck) {
    const atual = this.atual;
    if (!atual || this.pausadoAgora || this.trocando || this.terminada || deck.el.paused) return false;
    if (!this.vigiaSilencio.posicao(atual.id, deck.silencios, deck.el.currentTime * 1000)) return false;
    this.eventos.aoSilencio?.(atual);
    void this.avancar(0);
    return true;
  }

  /**
   * A faixa que toca ainda sem medida: o núcleo a pôs na frente do medidor na
   * primeira pergunta; perguntada de novo a cada passada do vigia, o vigia do
   * som já vale nesta vez, não só na próxima.
   * @param {Deck} deck
   * @param {FaixaTocador} faixa
   */
  #perguntarMedidaDeNovo(deck, faixa) {
    if (deck.medida !== 'falta') return;
    deck.medida = 'perguntando';
    const url = deck.url;
    void this.#silenciosDaFaixa(faixa).then((trechos) => {
      if (deck.url !== url) return; // o deck já largou a faixa
      deck.silencios = trechos ?? [];
      deck.medida = trechos === null ? 'falta' : 'tem';
    });
  }

  /**
   * Leva o nível do deck ao alvo em linha reta, um passo a cada 50 ms.
   * O nível sai do tempo decorrido, então um passo atrasado não alonga o fade.
   * @param {Deck} deck
   * @param {number} alvo
   * @param {number} ms
   * @param {() => void} [aoFim]
   */
  #desvanecer(deck, alvo, ms, aoFim) {
    this.#pararFade(deck);
    if (ms <= 0) {
      deck.nivel = alvo;
      this.#aplicarVolume(deck);
      aoFim?.();
      return;
    }
    const de = deck.nivel;
    const comeco = this.relogio.agora();
    deck.fade = this.relogio.setInterval(() => {
      const parte = Math.min(1, (this.relogio.agora() - comeco) / ms);
      deck.nivel = de + (alvo - de) * parte;
      this.#aplicarVolume(deck);
      if (parte < 1) return;
      this.#pararFade(deck);
      aoFim?.();
    }, PASSO_FADE_MS);
  }

  /** @param {Deck} deck */
  #pararFade(deck) {
    if (deck.fade === null) return;
    this.relogio.clearInterval(deck.fade);
    deck.fade = null;
  }

  /**
   * Nível do fade × volume geral no elemento; o volume igual entre as faixas
   * já vem no arquivo servido pelo núcleo.
   * @param {Deck} deck
   */
  #aplicarVolume(deck) {
    deck.el.volume = limitar(deck.nivel * this.volumeGeral, 0, 1);
  }

  /**
   * Os trechos calados da faixa; `null` enquanto o núcleo não a mediu, vazio
   * se a pergunta falha.
   * @param {FaixaTocador} faixa
   * @returns {Promise<Silencio[] | null>}
   */
  async #silenciosDaFaixa(faixa) {
    if (!this.silenciosDe) return [];
    try {
      return await this.silenciosDe(faixa.id);
    } catch {
      return [];
    }
  }

  /** Solta o áudio do deck: sem fonte, recarregado (larga os dados) e endereço revogado. */
  /** @param {Deck} deck */
  #liberar(deck) {
    this.#pararFade(deck);
    deck.silencios = [];
    deck.medida = 'tem';
    if (deck.url === null) return;
    deck.el.pause();
    deck.el.removeAttribute('src');
    deck.el.load();
    this.enderecos.revogar(deck.url);
    deck.url = null;
    deck.nivel = 0;
  }
}
