// O progresso da faixa na tela. O áudio avisa a posição umas quatro vezes por
// segundo, mas sem GPU cada mudança da barra custa um quadro da página
// inteira: a tela só muda quando o tempo mostrado muda (uma vez por segundo)
// e nada se pinta com a página escondida; ao voltar à vista, pinta o último.

/** @typedef {{ decorrido: string, total: string, parte: number }} VistaProgresso */

/**
 * @param {{ pintar: (vista: VistaProgresso) => void, oculta: () => boolean }} opcoes
 */
export function criarProgressoNaTela({ pintar, oculta }) {
  /** @type {VistaProgresso | null} */
  let ultima = null;
  /** @type {VistaProgresso | null} */
  let pintada = null;

  function talvezPintar() {
    if (!ultima || oculta()) return;
    if (pintada && pintada.decorrido === ultima.decorrido && pintada.total === ultima.total) return;
    pintada = ultima;
    pintar(ultima);
  }

  return {
    /** @param {VistaProgresso} vista */
    mudar(vista) {
      ultima = vista;
      talvezPintar();
    },
    /** A página voltou à vista (ou saiu dela). */
    aoMudarVisibilidade: talvezPintar,
  };
}
