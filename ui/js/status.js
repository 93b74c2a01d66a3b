// Textos de situação da rádio, linha de diagnóstico e textos da próxima
// música. Puro: sem DOM, para o node --test.

/** @typedef {'ok' | 'sync' | 'off' | 'erro'} TipoStatus */
/** @typedef {{ tipo: TipoStatus, texto: string }} Status */

/**
 * O que fazer com um resultado de sincronização.
 * @typedef {{ acao: 'mostrar', status: Status }
 *   | { acao: 'renovar' }
 *   | { acao: 'manter' }
 *   | { acao: 'desligar' }} Reacao
 */

/** @typedef {{ titulo: string, artista?: string | null, tipo?: string } | null | undefined} FaixaVista */

export const MINUTO_MS = 60_000;

/** @type {Status} */
export const STATUS_INICIANDO = { tipo: 'ok', texto: 'Iniciando...' };
/** @type {Status} */
export const STATUS_BUSCANDO = { tipo: 'sync', texto: 'Buscando novidades da rádio...' };

export const MENSAGEM_DESLIGADO = 'Este computador foi desligado no painel da Zafo. Ative de novo.';
export const TITULO_PREPARANDO = 'Preparando a rádio...';
export const LINHA_PREPARANDO = 'As músicas estão chegando. A rádio começa sozinha em instantes.';

const CODIGOS_DESLIGAR = new Set(['token_invalido', 'revogado']);
const CODIGOS_IGNORADOS = new Set(['em_andamento', 'nao_ativado']);

/**
 * A situação mostrada numa renovação; null deixa como está.
 * @param {{ temFaixas: boolean, ultimaSincronia: number | null, agora: number }} estado
 * @returns {Status | null}
 */
export function statusDaRenovacao({ temFaixas, ultimaSincronia, agora }) {
  if (!temFaixas) return { tipo: 'sync', texto: 'Baixando a rádio da Zafo...' };
  if (ultimaSincronia === null) return null;
  const minutos = Math.floor(Math.max(0, agora - ultimaSincronia) / MINUTO_MS);
  return { tipo: 'ok', texto: minutos < 1 ? 'Sincronizado agora' : `Sincronizado há ${minutos} min` };
}

/**
 * A situação de um evento de progresso do download; null deixa como está.
 * @param {{ feitas?: unknown, total?: unknown }} progresso
 * @returns {Status | null}
 */
export function statusDoProgresso(progresso) {
  if (!progresso.total) return null;
  return { tipo: 'sync', texto: `Baixando ${progresso.feitas} de ${progresso.total} músicas` };
}

/**
 * Data e hora de uma publicação no fuso do computador (ou no dado).
 * @param {string | null | undefined} geradoEm
 * @param {string} [fuso]
 */
export function quandoFoiGerado(geradoEm, fuso) {
  const data = geradoEm ? new Date(geradoEm) : null;
  if (!data || Number.isNaN(data.getTime())) return 'antes';
  return data.toLocaleString('pt-BR', {
    day: '2-digit',
    month: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    timeZone: fuso,
  });
}

/**
 * A reação a um resultado de sincronização.
 * @param {Record<string, any>} evento
 * @param {{ temFaixas: boolean, geradoEm: string | null, fuso?: string }} contexto
 * @returns {Reacao}
 */
export function reacaoAoResultado(evento, { temFaixas, geradoEm, fuso }) {
  if (evento.tipo === 'erro') {
    const codigo = String(evento.codigo ?? '');
    if (CODIGOS_DESLIGAR.has(codigo)) return { acao: 'desligar' };
    if (CODIGOS_IGNORADOS.has(codigo)) return { acao: 'manter' };
    if (codigo === 'sem_internet') {
      const texto = temFaixas
        ? `Sem internet, tocando a versão de ${quandoFoiGerado(geradoEm, fuso)}`
        : 'Sem internet. A rádio começa a tocar quando o computador se conectar.';
      return { acao: 'mostrar', status: { tipo: 'off', texto } };
    }
    return { acao: 'mostrar', status: { tipo: 'erro', texto: String(evento.mensagem ?? '') } };
  }
  if (evento.situacao === 'baixando') {
    return { acao: 'mostrar', status: { tipo: 'sync', texto: `Atualizando a rádio: faltam ${evento.faltam} músicas` } };
  }
  if (evento.situacao === 'sem_publicacao') {
    return { acao: 'mostrar', status: { tipo: 'off', texto: 'A Zafo ainda não publicou esta rádio.' } };
  }
  return { acao: 'renovar' };
}

/**
 * @param {number} n
 * @param {string} um
 * @param {string} varios
 */
function plural(n, um, varios) {
  return n === 1 ? `1 ${um}` : `${n} ${varios}`;
}

/**
 * A linha "Desde que abriu".
 * `volume`: as faixas com volume medido e as que ainda esperam a medida.
 * @param {{
 *   inicio: number, tocadas: number, erros: number, ultimoErro?: string | null, silencios?: number,
 *   volume?: { medidas: number, pendentes: number } | null
 * }} diagnostico
 * @param {number} agora
 * @param {number | null} [memoriaBytes] o heap de script usado, quando a página sabe
 */
export function linhaDiagnostico(diagnostico, agora, memoriaBytes = null) {
  const minutos = Math.floor(Math.max(0, agora - diagnostico.inicio) / MINUTO_MS);
  const partes = [
    `${Math.floor(minutos / 60)} h ${minutos % 60} min`,
    plural(diagnostico.tocadas, 'faixa tocada', 'faixas tocadas'),
    plural(diagnostico.erros, 'erro', 'erros'),
  ];
  if (diagnostico.silencios) partes.push(plural(diagnostico.silencios, 'silêncio na saída', 'silêncios na saída'));
  if (diagnostico.volume) {
    const { medidas, pendentes } = diagnostico.volume;
    const fila = pendentes > 0 ? ` (${pendentes} na fila)` : '';
    partes.push(`volume medido em ${plural(medidas, 'faixa', 'faixas')}${fila}`);
  }
  if (typeof memoriaBytes === 'number' && Number.isFinite(memoriaBytes)) {
    partes.push(`memória da tela ${Math.round(memoriaBytes / (1024 * 1024))} MB`);
  }
  if (diagnostico.erros > 0 && diagnostico.ultimoErro) partes.push(`último erro: ${diagnostico.ultimoErro}`);
  return partes.join(' · ');
}

/** @type {Record<string, string>} */
const NOMES_DOS_TIPOS = {
  comercial: 'Comercial',
  vinheta: 'Vinheta',
  aviso: 'Aviso',
  musica_marca: 'Música da marca',
};

/**
 * A linha "Próxima música" das configurações.
 * @param {FaixaVista} faixa
 */
export function linhaDaProxima(faixa) {
  if (!faixa) return '-';
  return faixa.artista ? `${faixa.titulo} · ${faixa.artista}` : faixa.titulo;
}

/**
 * As duas linhas do balão da próxima música.
 * @param {FaixaVista} faixa
 */
export function balaoDaProxima(faixa) {
  if (!faixa) return { titulo: 'Ainda não escolhida', detalhe: '' };
  const tipo = faixa.tipo ? NOMES_DOS_TIPOS[faixa.tipo] : undefined;
  return { titulo: faixa.titulo, detalhe: tipo ?? faixa.artista ?? '' };
}

export const DICA_TRAVADA = 'Não dá para pular comerciais e vinhetas';

/**
 * Ícone e rótulo do botão de som para um volume de 0 a 100.
 * @param {number} nivel
 */
export function aparenciaDoVolume(nivel) {
  const ondas = nivel <= 0 ? 0 : nivel <= 33 ? 1 : nivel <= 66 ? 2 : 3;
  return { ondas, rotulo: nivel <= 0 ? 'Devolver o som' : 'Tirar o som' };
}
