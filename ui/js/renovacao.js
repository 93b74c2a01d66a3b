// A página que toca se renova de tempos em tempos: o processo do navegador
// que a mostra cresce um pouco a cada troca de faixa e só devolve a memória
// quando acaba. Depois de um tanto de trocas, esta pede à concha uma página
// sucessora, que abre escondida e espera a vez de tocar; no fim de uma música,
// com ninguém mexendo na página, esta passa a vez a ela e sai num fade; a
// sucessora começa a próxima faixa e assume a janela. Não toca em nada: a
// ponte e o relógio vêm de fora.

/** Trocas de faixa até pedir a sucessora (um dia e pouco de uma rádio comum). */
export const TROCAS_POR_RENOVACAO = 500;
/** Sem ninguém mexer na página por este tempo (ou com ela escondida), ela está quieta. */
export const QUIETA_MS = 10 * 60_000;
/**
 * A sucessora que recebeu a vez e não assumiu neste tempo não chegou a tocar:
 * a vez volta para esta, que recomeça (a rádio não fica calada).
 */
export const PRAZO_ASSUMIR_MS = 20_000;

/**
 * @typedef {{
 *   aoTrocar: () => void,
 *   querCeder: (faixa: { tipo: string }) => boolean,
 *   ceder: () => Promise<boolean>,
 *   cedida: () => boolean,
 *   cedendo: () => boolean,
 *   voltou: () => void
 * }} Renovacao
 * `cedendo`: a vez está sendo passada (o aviso do núcleo pode chegar antes da resposta).
 */

/**
 * @param {{
 *   invocar: (comando: string, args?: Record<string, unknown>) => Promise<unknown>,
 *   ouvir: (evento: string, fn: () => void) => () => void,
 *   cederVez: () => Promise<boolean>,
 *   desfazerCessao: () => Promise<boolean>,
 *   limite: () => number | null,
 *   quieta: () => boolean,
 *   temporizadores?: { setTimeout: (fn: () => void, ms: number) => unknown },
 *   registro?: Pick<Console, 'warn'>
 * }} opcoes `limite`: trocas até a sucessora (null: ainda não se sabe; 0: nunca)
 * @returns {Renovacao}
 */
export function criarRenovacao({
  invocar,
  ouvir,
  cederVez,
  desfazerCessao,
  limite,
  quieta,
  temporizadores = globalThis,
  registro = console,
}) {
  let trocas = 0;
  let pedida = false;
  let cedida = false;
  let cedendo = false;

  function pedirSucessora() {
    pedida = true;
    invocar('abrir_sucessora').catch((/** @type {unknown} */ erro) => {
      // a próxima troca pede de novo
      pedida = false;
      registro.warn('não consegui pedir a página sucessora', erro);
    });
  }

  return {
    aoTrocar() {
      trocas += 1;
      const n = limite();
      if (!pedida && !cedida && n !== null && n > 0 && trocas >= n) pedirSucessora();
    },
    // Só no fim de uma música: comercial, vinheta e aviso são ouvidos inteiros.
    querCeder: (faixa) => pedida && !cedida && faixa.tipo === 'musica' && quieta(),
    async ceder() {
      if (cedida || cedendo || !pedida) return false;
      cedendo = true;
      // ouvido antes de ceder: a sucessora pode assumir antes da resposta
      let assumiu = false;
      const deixarDeOuvir = ouvir('sucessora-assumiu', () => {
        assumiu = true;
      });
      try {
        cedida = await cederVez();
      } finally {
        cedendo = false;
      }
      if (!cedida) {
        deixarDeOuvir();
        return false;
      }
      temporizadores.setTimeout(() => {
        deixarDeOuvir();
        if (assumiu) return;
        registro.warn('a página sucessora não assumiu a tempo: a vez volta para esta');
        void desfazerCessao();
      }, PRAZO_ASSUMIR_MS);
      return true;
    },
    cedida: () => cedida,
    cedendo: () => cedendo,
    // A vez voltou (a sucessora caiu ou não assumiu): outra tentativa só
    // depois de outra volta inteira de trocas.
    voltou() {
      cedida = false;
      pedida = false;
      trocas = 0;
    },
  };
}

/**
 * Quieta: escondida, ou sem toque, clique ou tecla há `QUIETA_MS`. Uma página
 * em que ninguém mexeu desde que abriu está quieta.
 * @param {{ documento: Document, agora?: () => number }} opcoes
 * @returns {() => boolean}
 */
export function vigiarQuietude({ documento, agora = () => Date.now() }) {
  let ultimoGesto = -Infinity;
  const anotar = () => {
    ultimoGesto = agora();
  };
  for (const tipo of ['pointerdown', 'keydown', 'wheel'])
    documento.addEventListener(tipo, anotar, { capture: true, passive: true });
  return () => documento.hidden || agora() - ultimoGesto >= QUIETA_MS;
}
