// Notas de versão (o CHANGELOG.md embutido): as linhas do aplicativo de uma
// versão e a data em que ela saiu. Puro, sem DOM.

export const MAXIMO_LINHAS = 8;
export const LINHA_PADRAO = 'Melhorias e correções para a rádio tocar sem parar.';

// "App" ou "App Windows", seguido de dois-pontos ou de espaço
const PREFIXO_APP = /^App(?: Windows)?(?::\s*|\s+)/;

/**
 * As linhas das notas sobre o aplicativo na versão dada, na ordem do texto.
 * @param {string} notas
 * @param {string} versao
 * @returns {string[]}
 */
export function linhasDaVersao(notas, versao) {
  const inicio = notas.indexOf(`## [${versao}]`);
  if (inicio < 0) return [];
  const linhas = notas.slice(inicio).split(/\r?\n/).slice(1);
  /** @type {string[]} */
  const saida = [];
  for (const linha of linhas) {
    if (linha.startsWith('## ')) break;
    if (!linha.startsWith('- ')) continue;
    const item = linha.slice(2).replaceAll('**', '').replaceAll('`', '').trim();
    const prefixo = PREFIXO_APP.exec(item);
    if (!prefixo) continue;
    const resto = item.slice(prefixo[0].length);
    saida.push(resto.charAt(0).toUpperCase() + resto.slice(1));
  }
  return saida;
}

/**
 * O que o diálogo de novidades lista: até oito linhas, ou a linha padrão.
 * @param {string} notas
 * @param {string} versao
 */
export function linhasParaMostrar(notas, versao) {
  const linhas = linhasDaVersao(notas, versao).slice(0, MAXIMO_LINHAS);
  return linhas.length ? linhas : [LINHA_PADRAO];
}

/**
 * A data de lançamento da versão como DD/MM/AAAA, ou '' sem ela.
 * @param {string} notas
 * @param {string} versao
 */
export function dataDaVersao(notas, versao) {
  const cabeca = `## [${versao}] - `;
  const linha = notas.split(/\r?\n/).find((l) => l.startsWith(cabeca));
  const data = linha && / - (\d{4})-(\d{2})-(\d{2})/.exec(linha);
  return data ? `${data[3]}/${data[2]}/${data[1]}` : '';
}
