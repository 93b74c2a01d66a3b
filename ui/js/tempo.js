// Horários do dia e hora local no fuso da rádio.

/** @typedef {{ data: string, diaSemana: number, minutos: number }} HoraLocal */

export const FUSO_PADRAO = 'America/Sao_Paulo';

const RE_HORARIO = /^([01]\d|2[0-3]):[0-5]\d$/;

/**
 * Horário "HH:MM" de 00:00 a 23:59.
 * @param {unknown} valor
 * @returns {valor is string}
 */
export function ehHorario(valor) {
  return typeof valor === 'string' && RE_HORARIO.test(valor);
}

/**
 * Horário de fim: um horário ou exatamente "24:00".
 * @param {unknown} valor
 * @returns {valor is string}
 */
export function ehHorarioFim(valor) {
  return valor === '24:00' || ehHorario(valor);
}

/**
 * Minutos do dia de um horário ou de "24:00" (1440).
 * Texto fora desses formatos dá NaN, que nunca cai dentro de um intervalo.
 * @param {string} texto
 * @returns {number}
 */
export function minutosDoDia(texto) {
  if (!ehHorarioFim(texto)) return NaN;
  return Number(texto.slice(0, 2)) * 60 + Number(texto.slice(3, 5));
}

/** Um conversor por fuso: construir um Intl.DateTimeFormat é caro. */
/** @type {Map<string, Intl.DateTimeFormat>} */
const conversores = new Map();

/** @param {string} fuso */
function conversorDo(fuso) {
  let conversor = conversores.get(fuso);
  if (!conversor) {
    conversor = new Intl.DateTimeFormat('en-US', {
      timeZone: fuso,
      hourCycle: 'h23',
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      weekday: 'short',
    });
    conversores.set(fuso, conversor);
  }
  return conversor;
}

/** @type {Record<string, number>} */
const DIAS_SEMANA = { Sun: 0, Mon: 1, Tue: 2, Wed: 3, Thu: 4, Fri: 5, Sat: 6 };

/**
 * Data, dia da semana e minutos do dia de um instante no fuso dado.
 * Lança RangeError se o fuso não existir ou o instante estiver fora do calendário.
 * @param {number} instanteMs
 * @param {string} fuso
 * @returns {HoraLocal}
 */
export function horaLocal(instanteMs, fuso) {
  /** @type {Record<string, string>} */
  const partes = {};
  for (const p of conversorDo(fuso).formatToParts(instanteMs)) partes[p.type] = p.value;
  const hora = Number(partes.hour) % 24;
  return {
    data: `${partes.year.padStart(4, '0')}-${partes.month}-${partes.day}`,
    diaSemana: DIAS_SEMANA[partes.weekday],
    minutos: hora * 60 + Number(partes.minute),
  };
}
