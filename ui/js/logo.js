// A marca do Zafo Player desenhada em vetor: um ladrilho com o Z vazado e a
// palavra "zafo" em traço redondo. Sem DOM, para caber em qualquer lugar.

/** O ladrilho num quadro de 200 × 200, Z vazado (pinta com a cor corrente). */
export const CAMINHO_MARCA =
  'M48 0H152A48 48 0 0 1 200 48V152A48 48 0 0 1 152 200H48A48 48 0 0 1 0 152V48A48 48 0 0 1 48 0Z' +
  'M54 50H146V76L90 124H146V150H54V124L110 76H54Z';

/** A palavra num quadro de 256 × 100, para traço de 14. */
const TRACOS_PALAVRA =
  'M7 36H47L7 88H47' +
  'M120 36V88M120 62A26 26 0 1 0 120 62.01' +
  'M156 88V40Q156 16 182 16M144 40H176' +
  'M248 62A26 26 0 1 0 248 62.01';

/**
 * A marca sozinha, para dentro de outro SVG.
 * @param {{ x: number, y: number, escala: number, cor: string }} onde
 */
export function marcaEmSvg({ x, y, escala, cor }) {
  return `<path transform="translate(${x} ${y}) scale(${escala})" fill="${cor}" fill-rule="evenodd" d="${CAMINHO_MARCA}"/>`;
}

/** O logo completo (ladrilho em azul e palavra na cor do texto), como SVG solto. */
export const LOGO_COMPLETO =
  '<svg class="logo" viewBox="0 0 380 100" role="img" aria-label="Zafo" focusable="false">' +
  `<path fill="var(--destaque, #009aff)" fill-rule="evenodd" transform="scale(0.5)" d="${CAMINHO_MARCA}"/>` +
  `<path transform="translate(124 0)" fill="none" stroke="currentColor" stroke-width="14" stroke-linecap="round" stroke-linejoin="round" d="${TRACOS_PALAVRA}"/>` +
  '</svg>';
