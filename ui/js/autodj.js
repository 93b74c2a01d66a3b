// AutoDJ: decide a próxima faixa a partir do manifesto, do estado guardado,
// do instante e de uma fonte aleatória. Decisão pura: não toca, não grava.

import { FUSO_PADRAO, horaLocal, minutosDoDia } from './tempo.js';
import { contagemDe, definirContagem } from './estado-autodj.js';
import { indiceDeFaixas } from './manifesto.js';

/** @typedef {import("./manifesto.js").Manifesto} Manifesto */
/** @typedef {import("./manifesto.js").Faixa} Faixa */
/** @typedef {import("./manifesto.js").Bloco} Bloco */
/** @typedef {import("./manifesto.js").Comercial} Comercial */
/** @typedef {import("./manifesto.js").Regras} Regras */
/** @typedef {import("./manifesto.js").TipoFaixa} TipoFaixa */
/** @typedef {import("./estado-autodj.js").EstadoAutoDJ} EstadoAutoDJ */
/** @typedef {import("./estado-autodj.js").EntradaHistorico} EntradaHistorico */
/** @typedef {import("./tempo.js").HoraLocal} HoraLocal */
/** @typedef {import("./aleatorio.js").FonteAleatoria} FonteAleatoria */

/**
 * @typedef {{
 *   manifesto: Readonly<Manifesto>, regras: Regras, estado: EstadoAutoDJ,
 *   agoraMs: number, local: HoraLocal, bloco: Bloco | null,
 *   faixas: readonly Faixa[], porId: ReadonlyMap<string, Faixa>, ultimaVez: Map<string, number>,
 *   ultimaFaixaId: string | null, observacoes: string[]
 * }} ContextoAutoDJ
 */

/**
 * Escolha de um passo da cadeia de prioridades.
 * @typedef {{ faixa: Faixa, motivo: string, abertura?: string, comercial?: { id: string, indice: number } }} EscolhaPasso
 */

/**
 * A escolha, o estado depois dela e o motivo; `campanha` é a campanha por que
 * um comercial foi escolhido (null nas outras).
 * @typedef {{ faixa: Faixa, estado: EstadoAutoDJ, motivo: string, campanha: string | null }} EscolhaAutoDJ
 */

export const MINUTO_MS = 60000;
export const JANELA_HISTORICO_MS = 1440 * MINUTO_MS;
export const PESO_MAXIMO = 1440;
export const TOLERANCIA_ABERTURA_MIN = 10;

const SEM_FAIXAS = 'O manifesto não tem faixas.';
const FORA_DA_GRADE = '(Era hora de comercial, mas fora dos horários da grade eles não tocam.)';
const NENHUM_VALIDO = '(Era hora de comercial, mas nenhum está válido agora.)';
const SEM_MUSICAS = '(A rádio não tem músicas comuns: usando as outras faixas.)';
const SEM_ETIQUETAS = '(Nenhuma música tem as etiquetas do bloco: usando todas.)';

export class ErroAutoDJ extends Error {
  /** @param {string} mensagem */
  constructor(mensagem) {
    super(mensagem);
    this.name = 'ErroAutoDJ';
  }
}

/**
 * @typedef {{
 *   musicas: keyof Regras, min: keyof Regras,
 *   contador: "musicas_desde_marca" | "musicas_desde_comercial" | "musicas_desde_vinheta" | "musicas_desde_aviso",
 *   ultimo: "ultima_marca_em_ms" | "ultimo_comercial_em_ms" | "ultima_vinheta_em_ms" | "ultimo_aviso_em_ms",
 *   rotulo: string
 * }} RegraIntercalada
 */

/** @type {Record<"marca" | "comercial" | "vinheta" | "aviso", RegraIntercalada>} */
const REGRAS = {
  marca: {
    musicas: 'musica_marca_a_cada_musicas',
    min: 'musica_marca_a_cada_min',
    contador: 'musicas_desde_marca',
    ultimo: 'ultima_marca_em_ms',
    rotulo: 'a última',
  },
  comercial: {
    musicas: 'comercial_a_cada_musicas',
    min: 'comercial_a_cada_min',
    contador: 'musicas_desde_comercial',
    ultimo: 'ultimo_comercial_em_ms',
    rotulo: 'o último',
  },
  vinheta: {
    musicas: 'vinheta_a_cada_musicas',
    min: 'vinheta_a_cada_min',
    contador: 'musicas_desde_vinheta',
    ultimo: 'ultima_vinheta_em_ms',
    rotulo: 'a última',
  },
  aviso: {
    musicas: 'aviso_a_cada_musicas',
    min: 'aviso_a_cada_min',
    contador: 'musicas_desde_aviso',
    ultimo: 'ultimo_aviso_em_ms',
    rotulo: 'o último',
  },
};

/**
 * Escolhe a próxima faixa. O estado recebido não é alterado; o resultado traz
 * um novo. Lança ErroAutoDJ quando não há como escolher.
 * @param {Readonly<Manifesto>} manifesto manifesto já validado
 * @param {EstadoAutoDJ} estado estado confirmado da última escolha
 * @param {number} instanteMs milissegundos desde 1970 (UTC)
 * @param {FonteAleatoria} aleatorio números em [0, 1)
 * @returns {EscolhaAutoDJ}
 */
export function escolherProxima(manifesto, estado, instanteMs, aleatorio) {
  if (!manifesto || !Array.isArray(manifesto.faixas) || manifesto.faixas.length === 0) {
    throw new ErroAutoDJ(SEM_FAIXAS);
  }
  const local = horaLocalDoManifesto(manifesto, instanteMs);
  const ctx = montarContexto(manifesto, prepararEstado(estado, instanteMs, local.data), instanteMs, local);
  const escolha =
    passoAbertura(ctx) ??
    passoMarca(ctx) ??
    passoComercial(ctx) ??
    passoIntercalado(ctx, 'vinheta') ??
    passoIntercalado(ctx, 'aviso') ??
    passoMusica(ctx, aleatorio);
  return {
    faixa: escolha.faixa,
    estado: novoEstado(ctx, escolha),
    motivo: [escolha.motivo, ...ctx.observacoes].join(' '),
    campanha: escolha.comercial?.id ?? null,
  };
}

/**
 * Sem fuso válido (ou com um instante fora do calendário) não há escolha:
 * o erro sai como ErroAutoDJ, o único erro que o tocador espera daqui.
 * @param {Readonly<Manifesto>} manifesto
 * @param {number} instanteMs
 */
function horaLocalDoManifesto(manifesto, instanteMs) {
  if (!Number.isSafeInteger(instanteMs) || Math.abs(instanteMs) > 8.64e15) {
    throw new ErroAutoDJ('O instante da escolha não é válido.');
  }
  const fuso = manifesto.fuso || FUSO_PADRAO;
  try {
    return horaLocal(instanteMs, fuso);
  } catch {
    throw new ErroAutoDJ(`O fuso horário do manifesto não é reconhecido: ${fuso}.`);
  }
}

/**
 * O histórico que as escolhas leem: a última escolha de cada faixa nas
 * últimas 24 h, da mais velha à mais nova. As anteriores não mudam nenhuma
 * escolha, e sem elas o estado guardado a cada troca fica do tamanho da
 * rádio, não do número de trocas do dia.
 * @param {readonly EntradaHistorico[]} historico
 * @param {number} limite
 * @returns {EntradaHistorico[]}
 */
export function historicoCompacto(historico, limite) {
  /** @type {Set<string>} */
  const vistas = new Set();
  /** @type {EntradaHistorico[]} */
  const saida = [];
  for (let i = historico.length - 1; i >= 0; i--) {
    const e = historico[i];
    if (e.tocou_em_ms <= limite || vistas.has(e.faixa_id)) continue;
    vistas.add(e.faixa_id);
    saida.push(e);
  }
  return saida.reverse();
}

/**
 * Estado preparado: histórico das últimas 24 h, contagens do dia local e
 * relógios de comercial, vinheta e aviso começando na primeira escolha.
 * @param {EstadoAutoDJ} estado
 * @param {number} agoraMs
 * @param {string} data
 * @returns {EstadoAutoDJ}
 */
export function prepararEstado(estado, agoraMs, data) {
  const limite = agoraMs - JANELA_HISTORICO_MS;
  return {
    historico: historicoCompacto(estado.historico, limite),
    musicas_desde_comercial: estado.musicas_desde_comercial,
    musicas_desde_vinheta: estado.musicas_desde_vinheta,
    musicas_desde_aviso: estado.musicas_desde_aviso,
    musicas_desde_marca: estado.musicas_desde_marca,
    ultima_marca_em_ms: estado.ultima_marca_em_ms,
    ultimo_comercial_em_ms: estado.ultimo_comercial_em_ms ?? agoraMs,
    ultima_vinheta_em_ms: estado.ultima_vinheta_em_ms ?? agoraMs,
    ultimo_aviso_em_ms: estado.ultimo_aviso_em_ms ?? agoraMs,
    dia: data,
    execucoes_hoje: estado.dia === data ? estado.execucoes_hoje : {},
    rodizio_comercial_idx: estado.rodizio_comercial_idx,
    abertura_tocada: estado.abertura_tocada,
  };
}

/**
 * @param {Readonly<Manifesto>} manifesto
 * @param {EstadoAutoDJ} estado
 * @param {number} agoraMs
 * @param {HoraLocal} local
 * @returns {ContextoAutoDJ}
 */
function montarContexto(manifesto, estado, agoraMs, local) {
  /** @type {Map<string, number>} */
  const ultimaVez = new Map();
  for (const e of estado.historico) ultimaVez.set(e.faixa_id, e.tocou_em_ms);
  const ultima = estado.historico.at(-1);
  const { porId, unicas } = indiceDeFaixas(manifesto);
  return {
    manifesto,
    regras: manifesto.regras,
    estado,
    agoraMs,
    local,
    bloco: blocoAtual(manifesto.grade, local),
    faixas: unicas,
    porId,
    ultimaVez,
    ultimaFaixaId: ultima ? ultima.faixa_id : null,
    observacoes: [],
  };
}

/**
 * Primeiro bloco da grade, na ordem do manifesto, que cobre a hora local.
 * @param {readonly Bloco[]} grade
 * @param {HoraLocal} local
 * @returns {Bloco | null}
 */
export function blocoAtual(grade, local) {
  for (const b of grade) {
    if (
      b.dia_semana === local.diaSemana &&
      minutosDoDia(b.inicio) <= local.minutos &&
      local.minutos < minutosDoDia(b.fim)
    ) {
      return b;
    }
  }
  return null;
}

/**
 * Texto do teste de vez de uma regra, ou null quando ela não está na vez.
 * @param {ContextoAutoDJ} ctx
 * @param {RegraIntercalada} regra
 * @returns {string | null}
 */
function devido(ctx, regra) {
  const musicas = ctx.regras[regra.musicas];
  const min = ctx.regras[regra.min];
  const contador = ctx.estado[regra.contador];
  if (musicas !== null && contador >= musicas) {
    const palavra = contador === 1 ? 'música' : 'músicas';
    return `${contador} ${palavra} desde ${regra.rotulo} (regra: a cada ${musicas}).`;
  }
  const ultimo = ctx.estado[regra.ultimo];
  if (min !== null && ultimo !== null && ctx.agoraMs - ultimo >= min * MINUTO_MS) {
    const passados = Math.round((ctx.agoraMs - ultimo) / MINUTO_MS);
    return `${passados} min desde ${regra.rotulo} (regra: a cada ${min} min).`;
  }
  return null;
}

/**
 * A candidata tocada há mais tempo; nunca tocada conta como a mais antiga,
 * e o empate fica com a primeira.
 * @param {readonly Faixa[]} candidatas
 * @param {Map<string, number>} ultimaVez
 * @returns {Faixa | null}
 */
function menosRecente(candidatas, ultimaVez) {
  let melhor = null;
  let melhorVez = Infinity;
  for (const f of candidatas) {
    const vez = ultimaVez.get(f.id) ?? -Infinity;
    if (melhor === null || vez < melhorVez) {
      melhor = f;
      melhorVez = vez;
    }
  }
  return melhor;
}

/**
 * @param {ContextoAutoDJ} ctx
 * @param {(f: Faixa) => boolean} aceita
 * @returns {Faixa[]}
 */
function candidatas(ctx, aceita) {
  return ctx.faixas.filter((f) => aceita(f) && f.id !== ctx.ultimaFaixaId);
}

/**
 * @param {ContextoAutoDJ} ctx
 * @returns {EscolhaPasso | null}
 */
function passoAbertura(ctx) {
  const bloco = ctx.bloco;
  if (!bloco || !bloco.vinhetas || bloco.vinhetas.length === 0) return null;
  const chave = `${ctx.local.data} ${bloco.inicio}`;
  if (ctx.estado.abertura_tocada === chave) return null;
  if (ctx.local.minutos - minutosDoDia(bloco.inicio) > TOLERANCIA_ABERTURA_MIN) return null;
  const ids = new Set(bloco.vinhetas);
  const faixa = menosRecente(
    candidatas(ctx, (f) => ids.has(f.id)),
    ctx.ultimaVez,
  );
  if (!faixa) return null;
  return {
    faixa,
    motivo: `Vinheta de abertura do bloco das ${bloco.inicio} (toca uma vez, no começo do bloco).`,
    abertura: chave,
  };
}

/**
 * @param {ContextoAutoDJ} ctx
 * @returns {EscolhaPasso | null}
 */
function passoMarca(ctx) {
  const { musica_marca_a_cada_min: min, musica_marca_a_cada_musicas: musicas } = ctx.regras;
  if (min === null && musicas === null) return null;
  let motivo;
  if (min !== null && ctx.estado.ultima_marca_em_ms === null) {
    motivo = 'Música da marca: a primeira desde que a rádio começou.';
  } else {
    const texto = devido(ctx, REGRAS.marca);
    if (texto === null) return null;
    motivo = `Música da marca: ${texto}`;
  }
  const faixa = menosRecente(
    candidatas(ctx, (f) => f.tipo === 'musica_marca'),
    ctx.ultimaVez,
  );
  return faixa ? { faixa, motivo } : null;
}

/**
 * @param {ContextoAutoDJ} ctx
 * @returns {EscolhaPasso | null}
 */
function passoComercial(ctx) {
  const comerciais = ctx.manifesto.comerciais;
  const n = comerciais.length;
  if (n === 0) return null;
  const texto = devido(ctx, REGRAS.comercial);
  if (texto === null) return null;
  if (ctx.manifesto.grade.length > 0 && ctx.bloco === null) {
    ctx.observacoes.push(FORA_DA_GRADE);
    return null;
  }
  // O rodízio pode ter vindo de um manifesto com mais campanhas.
  const partida = ctx.estado.rodizio_comercial_idx % n;
  for (let r = 0; r < n; r++) {
    const indice = (partida + r) % n;
    const campanha = comerciais[indice];
    const faixa = ctx.porId.get(campanha.faixa_id);
    if (!faixa || faixa.id === ctx.ultimaFaixaId || !campanhaValida(campanha, ctx)) continue;
    const execucao = contagemDe(ctx.estado.execucoes_hoje, campanha.id) + 1;
    const limite = campanha.limite_diario === null ? '' : ` de ${campanha.limite_diario}`;
    return {
      faixa,
      motivo: `Comercial: ${texto} Execução ${execucao}${limite} hoje.`,
      comercial: { id: campanha.id, indice },
    };
  }
  ctx.observacoes.push(NENHUM_VALIDO);
  return null;
}

/**
 * A escolha feita um passo à frente ainda vale agora? Não vale se o bloco da
 * grade mudou desde a escolha (a hora de abertura, as etiquetas e os
 * comerciais são os do bloco novo); a de um comercial não vale se a campanha
 * escolhida não vale agora (datas, janela do dia, limite diário) com o estado
 * confirmado, nem se a data local mudou (a execução foi contada no dia da
 * escolha).
 * @param {Readonly<Manifesto>} manifesto
 * @param {EstadoAutoDJ} estado estado confirmado, o mesmo de que a escolha partiu
 * @param {Pick<EscolhaAutoDJ, "faixa" | "campanha">} escolha
 * @param {number} escolhidaEmMs instante da escolha
 * @param {number} agoraMs
 * @returns {boolean}
 */
export function escolhaAindaVale(manifesto, estado, escolha, escolhidaEmMs, agoraMs) {
  const antes = horaLocalDoManifesto(manifesto, escolhidaEmMs);
  const local = horaLocalDoManifesto(manifesto, agoraMs);
  if (blocoAtual(manifesto.grade, antes) !== blocoAtual(manifesto.grade, local)) return false;
  if (escolha.campanha === null) return true;
  if (antes.data !== local.data) return false;
  const campanha = manifesto.comerciais.find((c) => c.id === escolha.campanha);
  return (
    campanha !== undefined && campanhaValida(campanha, { local, estado: prepararEstado(estado, agoraMs, local.data) })
  );
}

/**
 * Dentro das datas, dentro da janela do dia (se houver) e abaixo do limite diário.
 * @param {Comercial} c
 * @param {Pick<ContextoAutoDJ, "local" | "estado">} ctx
 */
export function campanhaValida(c, ctx) {
  const { data, minutos } = ctx.local;
  if (c.inicio_data > data || data > c.fim_data) return false;
  if (c.horario_inicio !== null && c.horario_fim !== null) {
    if (minutos < minutosDoDia(c.horario_inicio) || minutos >= minutosDoDia(c.horario_fim)) return false;
  }
  return c.limite_diario === null || contagemDe(ctx.estado.execucoes_hoje, c.id) < c.limite_diario;
}

/**
 * Vinheta ou aviso na vez. Vinhetas de abertura ficam fora do rodízio comum.
 * @param {ContextoAutoDJ} ctx
 * @param {"vinheta" | "aviso"} tipo
 * @returns {EscolhaPasso | null}
 */
function passoIntercalado(ctx, tipo) {
  const texto = devido(ctx, REGRAS[tipo]);
  if (texto === null) return null;
  const deAbertura = new Set(ctx.manifesto.grade.flatMap((b) => b.vinhetas ?? []));
  const faixa = menosRecente(
    candidatas(ctx, (f) => f.tipo === tipo && !deAbertura.has(f.id)),
    ctx.ultimaVez,
  );
  if (!faixa) return null;
  return { faixa, motivo: `${tipo === 'vinheta' ? 'Vinheta' : 'Aviso'}: ${texto}` };
}

/** Sufixo do motivo por passada: intervalo inteiro, metade, ignorado. */
const SUFIXOS_PASSADA = [
  '',
  ' Intervalo de repetição reduzido à metade por falta de músicas.',
  ' Intervalo de repetição ignorado por falta de músicas.',
];
const RELOGIO_VOLTOU = 3;

/**
 * Primeira passada em que a faixa entra: 0 com o intervalo inteiro, 1 com a
 * metade, 2 sem intervalo; RELOGIO_VOLTOU se a última vez é depois de agora.
 * As passadas são encaixadas, então basta a menor para saber as candidatas.
 * @param {number | undefined} vez
 * @param {number} agoraMs
 * @param {number} intervaloMs
 */
function primeiraPassada(vez, agoraMs, intervaloMs) {
  if (vez === undefined || vez <= agoraMs - intervaloMs) return 0;
  if (vez <= agoraMs - intervaloMs * 0.5) return 1;
  return vez <= agoraMs ? 2 : RELOGIO_VOLTOU;
}

/**
 * Música comum, sempre escolhe algo.
 * @param {ContextoAutoDJ} ctx
 * @param {FonteAleatoria} aleatorio
 * @returns {EscolhaPasso}
 */
function passoMusica(ctx, aleatorio) {
  const pool = poolDeMusica(ctx);
  const bloco = ctx.bloco;
  const escopo = bloco ? `bloco ${bloco.inicio} às ${bloco.fim}` : 'sem bloco na grade agora, todas as músicas';
  const mantidas = bloco ? filtrarPeloBloco(ctx, pool, bloco) : pool;
  const restantes = mantidas.filter((f) => f.id !== ctx.ultimaFaixaId);
  if (restantes.length === 0) {
    return {
      faixa: mantidas[0],
      motivo: `Música (${escopo}): só existe esta faixa disponível, por isso ela repete em seguida.`,
    };
  }
  const intervaloMs = ctx.regras.intervalo_repeticao_min * MINUTO_MS;
  const passadas = restantes.map((f) => primeiraPassada(ctx.ultimaVez.get(f.id), ctx.agoraMs, intervaloMs));
  let melhor = RELOGIO_VOLTOU;
  for (const p of passadas) if (p < melhor) melhor = p;
  if (melhor === RELOGIO_VOLTOU) {
    return {
      faixa: sortearPonderado(restantes, ctx.ultimaVez, ctx.agoraMs, aleatorio),
      motivo: `Música (${escopo}): sorteada sem considerar o histórico (horário inconsistente).`,
    };
  }
  const aptas = restantes.filter((_, i) => passadas[i] <= melhor);
  return {
    faixa: sortearPonderado(aptas, ctx.ultimaVez, ctx.agoraMs, aleatorio),
    motivo: `Música (${escopo}): sorteada entre ${aptas.length} candidatas.${SUFIXOS_PASSADA[melhor]}`,
  };
}

/**
 * @param {ContextoAutoDJ} ctx
 * @returns {readonly Faixa[]}
 */
function poolDeMusica(ctx) {
  const faixas = ctx.faixas;
  const musicas = faixas.filter((f) => f.tipo === 'musica');
  if (musicas.length > 0) return musicas;
  ctx.observacoes.push(SEM_MUSICAS);
  const naoComerciais = faixas.filter((f) => f.tipo !== 'comercial');
  return naoComerciais.length > 0 ? naoComerciais : faixas;
}

/**
 * @param {ContextoAutoDJ} ctx
 * @param {readonly Faixa[]} pool
 * @param {Bloco} bloco
 * @returns {readonly Faixa[]}
 */
function filtrarPeloBloco(ctx, pool, bloco) {
  const incluir = new Set(bloco.incluir);
  const excluir = new Set(bloco.excluir);
  const casam = pool.filter((f) => casaComBloco(f.etiquetas, incluir, excluir));
  if (casam.length > 0) return casam;
  ctx.observacoes.push(SEM_ETIQUETAS);
  return pool;
}

/**
 * Tem alguma etiqueta de `incluir` (se houver) e nenhuma de `excluir`.
 * @param {readonly string[]} etiquetas
 * @param {Set<string>} incluir
 * @param {Set<string>} excluir
 */
function casaComBloco(etiquetas, incluir, excluir) {
  let incluida = incluir.size === 0;
  for (const t of etiquetas) {
    if (excluir.has(t)) return false;
    if (incluir.has(t)) incluida = true;
  }
  return incluida;
}

/**
 * Peso em minutos desde a última vez, de 1 a 1440; nunca tocada pesa 1440.
 * @param {number | undefined} vez
 * @param {number} agoraMs
 */
export function pesoDe(vez, agoraMs) {
  if (vez === undefined) return PESO_MAXIMO;
  return Math.min(PESO_MAXIMO, Math.max(1, (agoraMs - vez) / MINUTO_MS));
}

/**
 * Sorteio com pesos; se o arredondamento não escolher ninguém, fica a última.
 * @template {{ id: string }} T
 * @param {readonly T[]} aptas
 * @param {Map<string, number>} ultimaVez
 * @param {number} agoraMs
 * @param {FonteAleatoria} aleatorio
 * @returns {T}
 */
export function sortearPonderado(aptas, ultimaVez, agoraMs, aleatorio) {
  const pesos = aptas.map((f) => pesoDe(ultimaVez.get(f.id), agoraMs));
  let x = aleatorio() * pesos.reduce((a, b) => a + b, 0);
  for (let i = 0; i < aptas.length; i++) {
    x -= pesos[i];
    if (x < 0) return aptas[i];
  }
  return aptas[aptas.length - 1];
}

/**
 * Estado depois da escolha. A contabilidade segue o tipo da faixa escolhida,
 * não o passo que a escolheu.
 * @param {ContextoAutoDJ} ctx
 * @param {EscolhaPasso} escolha
 * @returns {EstadoAutoDJ}
 */
function novoEstado(ctx, escolha) {
  const agora = ctx.agoraMs;
  const novo = {
    ...ctx.estado,
    historico: [
      ...ctx.estado.historico.filter((e) => e.faixa_id !== escolha.faixa.id),
      { faixa_id: escolha.faixa.id, tocou_em_ms: agora },
    ],
    execucoes_hoje: { ...ctx.estado.execucoes_hoje },
  };
  if (escolha.abertura !== undefined) novo.abertura_tocada = escolha.abertura;
  switch (escolha.faixa.tipo) {
    case 'musica':
    case 'musica_marca':
      novo.musicas_desde_comercial += 1;
      novo.musicas_desde_vinheta += 1;
      novo.musicas_desde_aviso += 1;
      if (escolha.faixa.tipo === 'musica_marca') {
        novo.ultima_marca_em_ms = agora;
        novo.musicas_desde_marca = 0;
      } else {
        novo.musicas_desde_marca += 1;
      }
      break;
    case 'comercial':
      novo.musicas_desde_comercial = 0;
      novo.ultimo_comercial_em_ms = agora;
      if (escolha.comercial) {
        const { id, indice } = escolha.comercial;
        definirContagem(novo.execucoes_hoje, id, contagemDe(novo.execucoes_hoje, id) + 1);
        novo.rodizio_comercial_idx = (indice + 1) % ctx.manifesto.comerciais.length;
      }
      break;
    case 'vinheta':
      novo.musicas_desde_vinheta = 0;
      novo.ultima_vinheta_em_ms = agora;
      break;
    case 'aviso':
      novo.musicas_desde_aviso = 0;
      novo.ultimo_aviso_em_ms = agora;
      break;
  }
  return novo;
}
