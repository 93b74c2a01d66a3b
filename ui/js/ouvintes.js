// Ouvintes por nome de evento, o registro único da página: os eventos do
// núcleo (ponte.js) e os do player (reproducao.js) passam por ele.

/** @typedef {{ error: (...dados: unknown[]) => void }} RegistroDeFalhas */

/**
 * @template {Record<string, unknown[]>} E
 * @typedef {ReturnType<typeof criarOuvintes<E>>} Ouvintes
 */

/**
 * Um registro de ouvintes. Cada entrega vai aos ouvintes de quando ela
 * começou, na ordem em que se inscreveram; um ouvinte que lança vai ao
 * registro e não impede os outros.
 * @template {Record<string, unknown[]>} E os eventos e os argumentos de cada um
 * @param {RegistroDeFalhas} [registro]
 */
export function criarOuvintes(registro = console) {
  /** @type {Map<keyof E, Set<(...args: any[]) => void>>} */
  const porNome = new Map();

  return {
    /**
     * Inscreve `fn` em `nome` (a mesma função inscrita de novo no mesmo
     * nome não recebe em dobro). Devolve a função que cancela.
     * @template {keyof E} N
     * @param {N} nome
     * @param {(...args: E[N]) => void} fn
     * @returns {() => void}
     */
    ouvir(nome, fn) {
      let conjunto = porNome.get(nome);
      if (!conjunto) {
        conjunto = new Set();
        porNome.set(nome, conjunto);
      }
      const inscrito = /** @type {(...args: any[]) => void} */ (fn);
      conjunto.add(inscrito);
      return () => {
        porNome.get(nome)?.delete(inscrito);
      };
    },

    /** Quantas inscrições estão vivas, somados todos os nomes. */
    contar() {
      let total = 0;
      for (const conjunto of porNome.values()) total += conjunto.size;
      return total;
    },

    /**
     * @template {keyof E} N
     * @param {N} nome
     * @param {E[N]} args
     */
    emitir(nome, ...args) {
      for (const fn of [...(porNome.get(nome) ?? [])]) {
        try {
          fn(...args);
        } catch (erro) {
          registro.error(`ouvinte de ${String(nome)} falhou`, erro);
        }
      }
    },
  };
}
