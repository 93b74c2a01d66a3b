// Peças falsas para testar o tocador sem navegador: elemento de áudio,
// relógio com temporizadores que só andam quando o teste manda, e
// endereços de objeto contados.

/** Elemento de áudio que só muda quando o código ou o teste mexe nele. */
export class AudioFalso {
  constructor() {
    this.preload = '';
    this.src = '';
    this.currentTime = 0;
    this.duration = NaN;
    this.volume = 1;
    this.paused = true;
    /** texto com que o próximo play() recusa, ou null */
    this.recusa = null;
    /** play() que nunca responde (áudio que demora a começar) */
    this.segurarPlay = false;
    this.plays = 0;
    this.cargas = 0;
    /** @type {Map<string, Set<() => void>>} */
    this.ouvintes = new Map();
  }

  play() {
    this.plays += 1;
    if (this.recusa !== null) return Promise.reject(new Error(this.recusa));
    if (this.segurarPlay) return new Promise(() => {});
    this.paused = false;
    return Promise.resolve();
  }

  pause() {
    this.paused = true;
  }

  load() {
    this.cargas += 1;
    this.currentTime = 0;
    this.duration = NaN;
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

  /** @param {string} tipo */
  emitir(tipo) {
    for (const fn of this.ouvintes.get(tipo) ?? []) fn();
  }

  /** Posição nova e o evento timeupdate. @param {number} segundos */
  em(segundos) {
    this.currentTime = segundos;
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
  return new Uint8Array(n).buffer;
}
