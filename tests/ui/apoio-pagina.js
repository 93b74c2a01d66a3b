// Peças falsas para os módulos de lógica da página: um caderno que anota
// cada chamada às telas e ao player, na ordem, e um núcleo de respostas
// combinadas.

/** Anota chamadas como [nome, ...argumentos], na ordem em que acontecem. */
export class Caderno {
  constructor() {
    /** @type {[string, ...unknown[]][]} */
    this.chamadas = [];
  }

  /**
   * Um objeto falso com os métodos dados. Cada chamada é anotada como
   * "prefixo.metodo"; o valor devolvido vem de `respostas[metodo]` (uma
   * função é chamada com os mesmos argumentos).
   * @param {string} prefixo
   * @param {string[]} metodos
   * @param {Record<string, unknown>} [respostas]
   * @returns {any}
   */
  falso(prefixo, metodos, respostas = {}) {
    /** @type {Record<string, (...args: unknown[]) => unknown>} */
    const objeto = {};
    for (const metodo of metodos) {
      objeto[metodo] = (...args) => {
        this.chamadas.push([`${prefixo}.${metodo}`, ...args]);
        const r = respostas[metodo];
        return typeof r === 'function' ? r(...args) : r;
      };
    }
    return objeto;
  }

  /**
   * Só as chamadas cujo nome começa por um dos prefixos.
   * @param {...string} prefixos
   */
  de(...prefixos) {
    return this.chamadas.filter(([nome]) => prefixos.some((p) => nome.startsWith(p)));
  }

  /** Os nomes das chamadas, na ordem. */
  nomes() {
    return this.chamadas.map(([nome]) => nome);
  }
}

/**
 * Um núcleo falso: `respostas[comando]` é o valor, uma função dos argumentos,
 * ou um objeto { recusa } com o que o comando rejeita. Anota cada comando em
 * `caderno` como "invocar.comando".
 * @param {Caderno} caderno
 * @param {Record<string, unknown>} respostas
 */
export function nucleoFalso(caderno, respostas) {
  /** @param {string} comando @param {Record<string, unknown>} [args] */
  return async (comando, args) => {
    caderno.chamadas.push(args === undefined ? [`invocar.${comando}`] : [`invocar.${comando}`, args]);
    if (!(comando in respostas)) throw `comando desconhecido: ${comando}`;
    const r = respostas[comando];
    const valor = typeof r === 'function' ? await r(args) : r;
    if (valor && typeof valor === 'object' && 'recusa' in valor) throw valor.recusa;
    return valor;
  };
}

/** Registro que guarda as linhas em vez de escrever. */
export function registroFalso() {
  /** @type {[string, ...unknown[]][]} */
  const linhas = [];
  return {
    linhas,
    warn: (/** @type {unknown[]} */ ...d) => void linhas.push(['warn', ...d]),
    error: (/** @type {unknown[]} */ ...d) => void linhas.push(['error', ...d]),
  };
}
