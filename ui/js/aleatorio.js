// Gerador Mulberry32: rápido, 32 bits de estado, bom o bastante para sortear
// músicas. Não é criptográfico.

/** @typedef {() => number} FonteAleatoria */

/**
 * `copiar()` dá outra fonte que segue a mesma sequência daqui em diante sem
 * mexer nesta (a programação prevista sorteia na cópia).
 * @typedef {FonteAleatoria & { copiar: () => FonteCopiavel }} FonteCopiavel
 */

/**
 * @param {number} semente inteiro; só os 32 bits de baixo contam
 * @returns {FonteCopiavel} números em [0, 1)
 */
export function criarMulberry32(semente) {
  let s = semente >>> 0;
  const fonte = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let z = s;
    z = Math.imul(z ^ (z >>> 15), z | 1);
    z ^= z + Math.imul(z ^ (z >>> 7), z | 61);
    return ((z ^ (z >>> 14)) >>> 0) / 4294967296;
  };
  fonte.copiar = () => criarMulberry32(s);
  return fonte;
}

/**
 * Uma fonte por início da página, semeada com o relógio para que os sorteios
 * mudem de uma execução para outra.
 * @param {number} [agoraMs]
 * @returns {FonteCopiavel}
 */
export function criarFonteDaPagina(agoraMs = Date.now()) {
  return criarMulberry32(agoraMs % 4294967296);
}
