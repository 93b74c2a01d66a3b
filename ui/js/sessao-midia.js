// Os controles de mídia do sistema (navigator.mediaSession): o que toca, se
// está pausado, e as teclas de mídia e a central do sistema ligadas ao
// player. Tudo aqui é informativo: um navegador sem eles, ou que recusa um
// dado, não muda nada no que toca.

/** @typedef {import("./tocador.js").FaixaTocador} FaixaTocador */

export const ALBUM_SEM_MANIFESTO = 'Zafo Player';

/**
 * O que se usa de navigator.mediaSession.
 * @typedef {{
 *   metadata: unknown, playbackState: string,
 *   setActionHandler(acao: string, fn: ((detalhes: any) => void) | null): void
 * }} SessaoMidia
 */

/** @typedef {new (dados: { title: string, artist: string, album: string }) => unknown} ConstrutorMetadados */

/**
 * Liga as ações da sessão de mídia ao player e devolve o que a informa.
 * @param {{
 *   sessao: SessaoMidia | null,
 *   acoes: { retomar: () => void, pausar: () => void, pular: () => void, buscar: (segundos: number) => void },
 *   registro: { warn: (...dados: unknown[]) => void },
 *   Metadados?: ConstrutorMetadados | undefined
 * }} partes sem `Metadados` (o MediaMetadata do navegador), vai um objeto simples
 */
export function criarSessaoMidia({ sessao, acoes, registro, Metadados = globalThis.MediaMetadata }) {
  if (sessao) {
    /** @type {[string, ((detalhes: any) => void) | null][]} */
    const porAcao = [
      ['play', () => acoes.retomar()],
      ['pause', () => acoes.pausar()],
      ['nexttrack', () => acoes.pular()],
      ['previoustrack', null],
      ['seekto', (detalhes) => acoes.buscar(Number(detalhes?.seekTime))],
    ];
    for (const [acao, fn] of porAcao) {
      try {
        sessao.setActionHandler(acao, fn);
      } catch {
        // ação que este navegador não conhece
      }
    }
  }

  return {
    /**
     * Uma faixa começou: os dados dela (o álbum é a rádio) e "tocando".
     * @param {FaixaTocador} faixa
     * @param {string | null} nomeDaRadio null sem manifesto
     */
    faixa(faixa, nomeDaRadio) {
      if (!sessao) return;
      const dados = { title: faixa.titulo, artist: faixa.artista ?? '', album: nomeDaRadio ?? ALBUM_SEM_MANIFESTO };
      try {
        sessao.metadata = Metadados ? new Metadados(dados) : dados;
        sessao.playbackState = 'playing';
      } catch (erro) {
        registro.warn('controles de mídia recusaram os dados da faixa', erro);
      }
    },

    /** @param {boolean} pausado */
    pausa(pausado) {
      if (!sessao) return;
      try {
        sessao.playbackState = pausado ? 'paused' : 'playing';
      } catch {
        // só informativo
      }
    },
  };
}
