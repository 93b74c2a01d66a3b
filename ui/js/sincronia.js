// A sincronização vista pela página: a dona da hora da última sincronização.
// Reage aos eventos sync-resultado e sync-progresso (só com o computador
// ativado), renova a situação a cada minuto e faz o botão "Atualizar".
// Não toca no DOM: a situação vai à tela pelas funções dela.

import { STATUS_BUSCANDO, reacaoAoResultado, statusDaRenovacao, statusDoProgresso } from './status.js';

/** @typedef {import('./status.js').Status} Status */

export const STATUS_MS = 60_000;
export const GIRO_MINIMO_MS = 900;

/**
 * Um evento do núcleo como objeto; qualquer outra coisa vira um objeto vazio.
 * @param {unknown} evento
 * @returns {Record<string, any>}
 */
function objetoDe(evento) {
  return evento && typeof evento === 'object' ? /** @type {Record<string, any>} */ (evento) : {};
}

/**
 * @param {{
 *   invocar: (comando: string, args?: Record<string, unknown>) => Promise<any>,
 *   ouvir: (evento: string, fn: (dados: any) => void) => () => void,
 *   player: Pick<import('./reproducao.js').Player, 'carregarManifesto' | 'manifesto' | 'iniciar' | 'tocando'>,
 *   sessao: Pick<import('./sessao.js').Sessao, 'ativado' | 'renovarNomeDaRadio' | 'sair'>,
 *   comecarAoLigar: () => boolean,
 *   tela: { status: (s: Status) => void, atualizando: (ocupado: boolean) => void },
 *   agora?: () => number,
 *   cronometro?: () => number,
 *   esperar?: (ms: number) => Promise<void>,
 *   temporizadores?: { setInterval: (fn: () => void, ms: number) => unknown },
 *   registro?: { error: (...dados: unknown[]) => void }
 * }} opcoes
 */
export function criarSincronia({
  invocar,
  ouvir,
  player,
  sessao,
  comecarAoLigar,
  tela,
  agora = () => Date.now(),
  cronometro = () => performance.now(),
  esperar = (ms) => new Promise((resolver) => setTimeout(resolver, ms)),
  temporizadores = globalThis,
  registro = console,
}) {
  /** @type {number | null} */
  let ultimaSincronia = null;
  // O núcleo manda o último resultado (e o progresso em curso) assim que o
  // fluxo conecta, em geral antes de a página saber se está ativada: ficam
  // aqui até a entrada no player da abertura. null: a página já abriu.
  /** @type {{ resultado: boolean, dados: unknown }[] | null} */
  let antesDaAbertura = [];

  function temFaixas() {
    return player.manifesto() !== null;
  }

  /** A situação de sempre: baixando, sincronizado agora ou há n minutos. */
  function renovarStatus() {
    if (!sessao.ativado()) return;
    const status = statusDaRenovacao({ temFaixas: temFaixas(), ultimaSincronia, agora: agora() });
    if (status) tela.status(status);
  }

  /** @param {unknown} dados */
  async function aoResultado(dados) {
    if (!sessao.ativado()) {
      antesDaAbertura?.push({ resultado: true, dados });
      return;
    }
    const evento = objetoDe(dados);
    if (evento.tipo !== 'erro') {
      ultimaSincronia = typeof evento.em_ms === 'number' ? evento.em_ms : agora();
      if (evento.trocou) {
        await player.carregarManifesto();
        if (comecarAoLigar() || player.tocando()) player.iniciar();
      }
      await sessao.renovarNomeDaRadio();
      if (!sessao.ativado()) return;
    }
    const reacao = reacaoAoResultado(evento, {
      temFaixas: temFaixas(),
      geradoEm: player.manifesto()?.gerado_em ?? null,
    });
    if (reacao.acao === 'mostrar') tela.status(reacao.status);
    else if (reacao.acao === 'renovar') renovarStatus();
    else if (reacao.acao === 'desligar') {
      ultimaSincronia = null;
      sessao.sair();
    }
  }

  /** @param {unknown} dados */
  function aoProgresso(dados) {
    if (!sessao.ativado()) {
      antesDaAbertura?.push({ resultado: false, dados });
      return;
    }
    const status = statusDoProgresso(objetoDe(dados));
    if (status) tela.status(status);
  }

  /** O botão "Atualizar": gira pelo menos 900 ms e deixa a situação com os eventos. */
  async function atualizarAgora() {
    const inicio = cronometro();
    tela.atualizando(true);
    tela.status(STATUS_BUSCANDO);
    try {
      await invocar('sincronizar_agora');
    } catch {
      // a situação chega pelo sync-resultado
    }
    const resta = GIRO_MINIMO_MS - (cronometro() - inicio);
    if (resta > 0) await esperar(resta);
    tela.atualizando(false);
  }

  /** Entrou no player: a situação de agora, ou a dos eventos que chegaram antes da abertura. */
  async function entrou() {
    const guardados = antesDaAbertura ?? [];
    antesDaAbertura = null;
    renovarStatus();
    for (const { resultado, dados } of guardados) {
      if (resultado) await aoResultado(dados);
      else aoProgresso(dados);
    }
  }

  return {
    /** Ouve os eventos de sincronização e começa a renovação da situação a cada minuto. */
    ligar() {
      ouvir('sync-resultado', (dados) => {
        aoResultado(dados).catch((erro) => registro.error('reação à sincronização falhou', erro));
      });
      ouvir('sync-progresso', aoProgresso);
      temporizadores.setInterval(renovarStatus, STATUS_MS);
    },
    aoResultado,
    aoProgresso,
    entrou,
    /** A página abriu (no player ou na ativação): o que chegou antes não vale mais. */
    abriu() {
      antesDaAbertura = null;
    },
    renovarStatus,
    atualizarAgora,
    /** @returns {number | null} */
    ultimaSincronia: () => ultimaSincronia,
  };
}

/** @typedef {ReturnType<typeof criarSincronia>} Sincronia */
