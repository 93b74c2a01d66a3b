// O papel da página, do endereço que a concha abre: `unica` (sem papel: toca e
// mostra as telas), `tocador` (toca; a concha a esconde) ou `telas` (mostra e
// manda as ações a quem toca). Puro: lido pela ponte e pela raiz.

/** @typedef {'unica' | 'tocador' | 'telas'} Papel */

/**
 * @param {string} busca a parte `?...` do endereço
 * @returns {Papel}
 */
export function papelDe(busca) {
  const papel = new URLSearchParams(busca).get('papel');
  return papel === 'tocador' || papel === 'telas' ? papel : 'unica';
}

/**
 * A página que a concha abriu para suceder a que toca (`sucessora=1`).
 * @param {string} busca
 */
export function ehSucessora(busca) {
  return new URLSearchParams(busca).get('sucessora') === '1';
}

/**
 * O fluxo de eventos que a página abre: todas pedem a vez de tocar; a das
 * telas só como reserva (toca se nenhuma outra puder).
 * @param {Papel} papel
 */
export function rotaDoFluxo(papel) {
  return papel === 'telas' ? '/eventos/reserva' : '/eventos/tocar';
}

export const TEXTO_SEM_VEZ =
  'Outra janela do Zafo Player já está tocando neste computador. Esta fica em silêncio e começa sozinha se a outra for fechada.';
