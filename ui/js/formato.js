// Textos de apresentação que não dependem da tela.

/**
 * Tempo em minutos e segundos (M:SS): segundos inteiros, minutos sem virar
 * horas. Valor que não é número finito, ou negativo, vira "0:00".
 * @param {number} segundos
 * @returns {string}
 */
export function formatarTempo(segundos) {
  if (typeof segundos !== 'number' || !Number.isFinite(segundos) || segundos < 0) return '0:00';
  const inteiros = Math.floor(segundos);
  const minutos = Math.floor(inteiros / 60);
  const resto = inteiros % 60;
  return `${minutos}:${String(resto).padStart(2, '0')}`;
}
