// Peças falsas para testar o tocador sem navegador: elemento de áudio fiel,
// relógio com temporizadores que só andam quando o teste manda, e
// endereços de objeto contados.

/**
 * Elemento de áudio que se comporta como o do navegador no que o tocador usa:
 * play() tira a pausa na hora e a promessa resolve quando toca; play() num
 * elemento que acabou recomeça do 0; o fim ("ended") deixa o elemento pausado
 * e acabado; load() e pause() abortam um play() pendente com AbortError; o
 * volume fora de 0 … 1 lança como no navegador; a posição só anda tocando
 * (com o relógio dado, anda com ele; sem relógio, só com em()).
 */
export class AudioFalso {
  /** @type {number} */
  #volume = 1;
  #pausado = true;
  #acabou = false;
  #posicao = 0;
  /** @type {number | null} instante em que começou a tocar da #posicao */
  #tocandoDesde = null;
  /** @type {((erro: unknown) => void)[]} rejeições dos play() ainda pendentes */
  #pendentes = [];

  /** @param {{ agora: () => number } | null} [relogio] */
  constructor(relogio = null) {
    this.relogio = relogio;
    this.preload = '';
    this.src = '';
    this.duration = NaN;
    /** texto com que o próximo play() recusa, ou null */
    this.recusa = null;
    /** play() que só responde quando abortado (áudio que demora a começar) */
    this.segurarPlay = false;
    this.plays = 0;
    this.cargas = 0;
    /** @type {Map<string, Set<() => void>>} */
    this.ouvintes = new Map();
  }

  get paused() {
    return this.#pausado;
  }

  get ended() {
    return this.#acabou;
  }

  get volume() {
    return this.#volume;
  }

  set volume(v) {
    if (!Number.isFinite(v)) {
      throw new TypeError(
        "Failed to set the 'volume' property on 'HTMLMediaElement': The provided double value is non-finite.",
      );
    }
    if (v < 0 || v > 1)
      throw new DOMException(`The volume provided (${v}) is outside the range [0, 1].`, 'IndexSizeError');
    this.#volume = v;
  }

  get currentTime() {
    if (this.#tocandoDesde === null || !this.relogio) return this.#posicao;
    const t = this.#posicao + (this.relogio.agora() - this.#tocandoDesde) / 1000;
    return Number.isFinite(this.duration) ? Math.min(t, this.duration) : t;
  }

  set currentTime(segundos) {
    this.#posicao = segundos;
    if (this.#tocandoDesde !== null && this.relogio) this.#tocandoDesde = this.relogio.agora();
    this.#acabou = false;
  }

  play() {
    this.plays += 1;
    if (this.recusa !== null) return Promise.reject(new Error(this.recusa));
    if (this.#acabou) {
      this.#posicao = 0;
      this.#acabou = false;
    }
    const estavaPausado = this.#pausado;
    this.#pausado = false;
    if (estavaPausado) this.#tocandoDesde = this.relogio?.agora() ?? 0;
    if (this.segurarPlay) return new Promise((_, rejeitar) => void this.#pendentes.push(rejeitar));
    return Promise.resolve();
  }

  pause() {
    this.#abortarPendentes('The play() request was interrupted by a call to pause().');
    if (this.#pausado) return;
    this.#posicao = this.currentTime;
    this.#tocandoDesde = null;
    this.#pausado = true;
    this.emitir('pause');
  }

  load() {
    this.cargas += 1;
    this.#abortarPendentes('The play() request was interrupted by a new load request.');
    this.#posicao = 0;
    this.#tocandoDesde = null;
    this.#pausado = true;
    this.#acabou = false;
    this.duration = NaN;
  }

  /** @param {string} texto */
  #abortarPendentes(texto) {
    const pendentes = this.#pendentes;
    this.#pendentes = [];
    for (const rejeitar of pendentes) rejeitar(new DOMException(texto, 'AbortError'));
  }

  /** @param {string} nome */
  removeAttribute(nome) {
    if (nome === 'src') this.src = '';
  }

  /** @param {string} tipo @param {() => void} fn */
  addEventListener(tipo, fn) {
    if (!this.ouvintes.has(tipo)) this.ouvintes.set(tipo, new Set());
    this.ouvintes.get(tipo)?.add(fn);
  }

  /**
   * Dispara um evento. "ended" é o fim de verdade: a posição vai ao fim e o
   * elemento fica pausado e acabado antes de os ouvintes saberem.
   * @param {string} tipo
   */
  emitir(tipo) {
    if (tipo === 'ended') {
      this.#posicao = Number.isFinite(this.duration) ? this.duration : this.currentTime;
      this.#tocandoDesde = null;
      this.#acabou = true;
      if (!this.#pausado) {
        this.#pausado = true;
        this.#disparar('pause');
      }
    }
    this.#disparar(tipo);
  }

  /** @param {string} tipo */
  #disparar(tipo) {
    for (const fn of [...(this.ouvintes.get(tipo) ?? [])]) fn();
  }

  /** A reprodução chegou a `segundos` (o evento timeupdate); só acontece tocando. @param {number} segundos */
  em(segundos) {
    if (this.#pausado) throw new Error(`áudio pausado não avança (pedido: ${segundos} s)`);
    this.#posicao = segundos;
    if (this.relogio) this.#tocandoDesde = this.relogio.agora();
    this.emitir('timeupdate');
  }
}

/** Relógio cujo tempo só anda com andar(ms), disparando os temporizadores na ordem. */
export class RelogioFalso {
  /** @param {number} [inicio] */
  constructor(inicio = Date.UTC(2026, 11, 8, 13, 0, 0)) {
    this.t = inicio;
    this.proximoId = 1;
    /** @type {Map<number, { quando: number, fn: () => void, intervalo: number | null }>} */
    this.timers = new Map();
    this.agora = () => this.t;
    /** @param {() => void} fn @param {number} ms */
    this.setTimeout = (fn, ms) => this.#agendar(fn, ms, null);
    /** @param {() => void} fn @param {number} ms */
    this.setInterval = (fn, ms) => this.#agendar(fn, ms, ms);
    /** @param {unknown} id */
    this.clearTimeout = (id) => void this.timers.delete(/** @type {number} */ (id));
    this.clearInterval = this.clearTimeout;
  }

  /** @param {() => void} fn @param {number} ms @param {number | null} intervalo */
  #agendar(fn, ms, intervalo) {
    const id = this.proximoId++;
    this.timers.set(id, { quando: this.t + Math.max(0, ms), fn, intervalo });
    return id;
  }

  /** Anda `ms` milissegundos, rodando cada temporizador no seu instante. @param {number} ms */
  andar(ms) {
    const alvo = this.t + ms;
    for (;;) {
      let escolhido = null;
      for (const [id, timer] of this.timers) {
        if (timer.quando <= alvo && (!escolhido || timer.quando < escolhido[1].quando)) escolhido = [id, timer];
      }
      if (!escolhido) break;
      const [id, timer] = escolhido;
      this.t = timer.quando;
      if (timer.intervalo === null) this.timers.delete(id);
      else timer.quando += timer.intervalo;
      timer.fn();
    }
    this.t = alvo;
  }

  /** Temporizadores pendentes que não são intervalos. */
  pendentes() {
    return [...this.timers.values()].filter((t) => t.intervalo === null).length;
  }
}

/** Endereços de objeto contados: criados, revogados e os vivos. */
export class EnderecosFalsos {
  constructor() {
    this.n = 0;
    /** @type {Map<string, Blob>} */
    this.vivos = new Map();
    /** @type {string[]} */
    this.revogados = [];
    /** @param {Blob} blob */
    this.criar = (blob) => {
      const url = `blob:falso/${++this.n}`;
      this.vivos.set(url, blob);
      return url;
    };
    /** @param {string} url */
    this.revogar = (url) => {
      this.vivos.delete(url);
      this.revogados.push(url);
    };
  }
}

/** Deixa rodar as promessas pendentes (sem esperar tempo algum). */
export async function esvaziar(voltas = 8) {
  for (let i = 0; i < voltas; i++) await new Promise((r) => setImmediate(r));
}

/** Bytes de mentira para uma faixa. @param {number} [n] */
export function bytes(n = 16) {
  return new Blob([new Uint8Array(n)], { type: 'application/octet-stream' });
}
