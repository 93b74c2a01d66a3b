// O AutoDJ um passo à frente: a próxima faixa é escolhida assim que uma
// começa a soar (para a tela mostrar e a previsão partir dela) e conferida
// de novo na hora da troca. O estado do AutoDJ só é confirmado quando a faixa
// entregue soa: a que não tocou não conta na história nem nos contadores.

import { MINUTO_MS, escolhaAindaVale, escolherProxima } from './autodj.js';
import { criarMulberry32 } from './aleatorio.js';
import { TENTATIVAS_POR_TROCA, textoDoErro } from './tocador.js';

/** @typedef {import("./manifesto.js").Manifesto} Manifesto */
/** @typedef {import("./autodj.js").EscolhaAutoDJ} EscolhaAutoDJ */
/** @typedef {import("./estado-autodj.js").EstadoAutoDJ} EstadoAutoDJ */
/** @typedef {import("./aleatorio.js").FonteAleatoria} FonteAleatoria */
/** @typedef {{ warn: (...dados: unknown[]) => void }} RegistroDeAvisos */

export const MENSAGEM_TROCA_DE_MANIFESTO = 'manifesto trocou durante a troca de faixa; a faixa já escolhida tocou';

/**
 * Uma cópia da fonte que não a avança; uma fonte sem cópia (a dos testes) dá
 * outra sequência, e só os sorteios de música da previsão mudam com isso.
 * @param {FonteAleatoria & { copiar?: () => FonteAleatoria }} fonte
 * @param {number} semente
 * @returns {FonteAleatoria}
 */
function copiarFonte(fonte, semente) {
  return typeof fonte.copiar === 'function' ? fonte.copiar() : criarMulberry32(semente);
}

/**
 * Uma faixa que falhou: quando, e o arquivo dela (um manifesto que troca o
 * arquivo a devolve às escolhas).
 * @typedef {{ em: number, arquivo: string }} Falha
 */

/**
 * As faixas que ficam fora das escolhas agora: as que falharam há menos que o
 * intervalo de repetição da rádio, e as que falharam desde a última que soou
 * (com um intervalo curto ou zero, a troca ainda precisa passar delas). Tira
 * do mapa as que já cumpriram o prazo (e as de um relógio que voltou para
 * antes da falha).
 * @param {Map<string, Falha>} falhas
 * @param {ReadonlySet<string>} desdeAUltima
 * @param {Readonly<Manifesto>} m
 * @param {number} agoraMs
 * @returns {Map<string, Falha>}
 */
function falhasEmVigor(falhas, desdeAUltima, m, agoraMs) {
  const prazo = m.regras.intervalo_repeticao_min * MINUTO_MS;
  for (const [id, f] of falhas) {
    const passou = agoraMs - f.em;
    if (passou < 0 || (passou >= prazo && !desdeAUltima.has(id))) falhas.delete(id);
  }
  return falhas;
}

/**
 * O manifesto sem as faixas deixadas de fora; null quando não sobra nenhuma.
 * @param {Readonly<Manifesto>} m
 * @param {Map<string, Falha>} fora
 * @returns {Readonly<Manifesto> | null}
 */
function semAsDeFora(m, fora) {
  if (fora.size === 0) return m;
  const faixas = m.faixas.filter((f) => !fora.has(f.id));
  return faixas.length > 0 ? { ...m, faixas } : null;
}

/**
 * A escolha adiantada e o estado confirmado do AutoDJ.
 * @param {{
 *   estado: EstadoAutoDJ,
 *   gravarEstado: (estado: EstadoAutoDJ) => void,
 *   agora: () => number,
 *   aleatorio: FonteAleatoria,
 *   registro: RegistroDeAvisos
 * }} partes `estado` é o guardado; `gravarEstado` guarda cada um confirmado
 */
export function criarEscolhaAdiantada({ estado: guardado, gravarEstado, agora, aleatorio, registro }) {
  let estado = guardado;
  /** @type {Manifesto | null} */
  let manifesto = null;
  /** cada troca de manifesto sobe a versão */
  let versaoManifesto = 0;
  /** A escolha adiantada e o instante em que foi feita. */
  /** @type {{ escolha: EscolhaAutoDJ, em: number } | null} */
  let adiante = null;
  /** @type {{ escolha: EscolhaAutoDJ, manifesto: number } | null} */
  let entregue = null;
  /** faixas que falharam, fora das escolhas pelo intervalo de repetição */
  /** @type {Map<string, Falha>} */
  const falhas = new Map();
  /** as que falharam desde a última que soou, e quantas vezes */
  /** @type {Set<string>} */
  const seguidas = new Set();
  let falhasSeguidas = 0;

  /**
   * O manifesto de onde escolher agora, sem as que falharam; quando todas
   * falharam, todas voltam (o dispositivo de áudio perdido recusa qualquer uma).
   * @param {Readonly<Manifesto>} m
   */
  function manifestoDasEscolhas(m) {
    const semFalhas = semAsDeFora(m, falhasEmVigor(falhas, seguidas, m, agora()));
    if (semFalhas) return semFalhas;
    falhas.clear();
    return m;
  }

  /** @param {EstadoAutoDJ} base @returns {EscolhaAutoDJ} */
  function escolher(base) {
    if (!manifesto) throw new Error('sem manifesto');
    return escolherProxima(manifestoDasEscolhas(manifesto), base, agora(), aleatorio);
  }

  /**
   * A escolha adiantada, se ainda vale agora: a faixa não falhou, o bloco da
   * grade é o mesmo e a campanha (se for comercial) segue válida.
   * @returns {EscolhaAutoDJ | null}
   */
  function adianteQueVale() {
    if (!adiante || !manifesto) return null;
    const { escolha, em } = adiante;
    if (falhasEmVigor(falhas, seguidas, manifesto, agora()).has(escolha.faixa.id)) return null;
    try {
      return escolhaAindaVale(manifesto, estado, escolha, em, agora()) ? escolha : null;
    } catch {
      return null;
    }
  }

  /** A escolha adiantada que falha só fica em branco; a troca tenta de novo. */
  function escolherAdiante() {
    adiante = null;
    if (!manifesto) return;
    try {
      adiante = { escolha: escolher(estado), em: agora() };
    } catch (erro) {
      registro.warn('AutoDJ não escolheu a próxima', textoDoErro(erro));
    }
  }

  return {
    /**
     * O manifesto de onde escolher (null: nenhum). A escolha adiantada é
     * esquecida; as falhas ficam só para as faixas que seguem com o mesmo
     * arquivo (sem manifesto, ficam todas até o próximo).
     * @param {Manifesto | null} novo
     */
    trocarManifesto(novo) {
      manifesto = novo;
      versaoManifesto += 1;
      adiante = null;
      if (!novo) return;
      const arquivos = new Map(novo.faixas.map((f) => [f.id, f.sha256_opus]));
      for (const [id, f] of falhas) if (arquivos.get(id) !== f.arquivo) falhas.delete(id);
    },

    /**
     * Entrega a escolha adiantada (ou uma nova, se ela não vale mais); o
     * estado dela fica esperando a faixa soar. Null sem manifesto; lança
     * quando o AutoDJ não consegue escolher.
     * @returns {EscolhaAutoDJ | null}
     */
    entregar() {
      if (!manifesto) return null;
      const escolha = adianteQueVale() ?? escolher(estado);
      adiante = null;
      entregue = { escolha, manifesto: versaoManifesto };
      return escolha;
    },

    /**
     * Uma faixa começou a soar: se é a entregue, o estado dela é confirmado e
     * gravado; de todo modo a próxima é escolhida adiante a partir dele.
     * @param {string} faixaId
     */
    confirmar(faixaId) {
      const feita = entregue;
      entregue = null;
      // Uma troca inteira sem som é o ambiente (o dispositivo de áudio), não as faixas.
      if (falhasSeguidas >= TENTATIVAS_POR_TROCA) for (const id of seguidas) falhas.delete(id);
      seguidas.clear();
      falhasSeguidas = 0;
      falhas.delete(faixaId);
      if (feita && feita.escolha.faixa.id === faixaId) {
        if (feita.manifesto !== versaoManifesto) registro.warn(MENSAGEM_TROCA_DE_MANIFESTO, faixaId);
        estado = feita.escolha.estado;
        gravarEstado(estado);
      }
      escolherAdiante();
    },

    /**
     * A faixa falhou: fica fora das escolhas pelo intervalo de repetição da
     * rádio, ou até um manifesto trocar o arquivo dela.
     * @param {string} faixaId
     */
    recusar(faixaId) {
      const arquivo = manifesto?.faixas.find((f) => f.id === faixaId)?.sha256_opus;
      if (arquivo === undefined) return;
      falhas.set(faixaId, { em: agora(), arquivo });
      seguidas.add(faixaId);
      falhasSeguidas += 1;
    },

    /** @returns {EscolhaAutoDJ | null} */
    adiantada: () => adiante?.escolha ?? null,

    /** O estado confirmado (o mesmo objeto até a próxima confirmação). */
    /** @returns {Readonly<EstadoAutoDJ>} */
    estado: () => estado,

    /**
     * Cópias do estado confirmado, da escolha adiantada (e do instante em que
     * foi feita) e da fonte aleatória: prever com elas não muda nada aqui.
     */
    instantaneo: () => ({
      estado: structuredClone(estado),
      adiante: adiante ? { ...adiante.escolha, estado: structuredClone(adiante.escolha.estado) } : null,
      adianteEm: adiante?.em ?? 0,
      aleatorio: copiarFonte(aleatorio, agora()),
    }),
  };
}

/** @typedef {ReturnType<typeof criarEscolhaAdiantada>} EscolhaAdiantada */
