// Leitura do fluxo de eventos do núcleo (text/event-stream): linhas terminadas
// em LF, CRLF ou CR, campos "event" e "data", comentários e a linha em branco
// que fecha cada evento. Puro: sem rede nem DOM, para o node --test.

/** @typedef {{ nome: string, dados: string }} EventoDoFluxo */
/** @typedef {{ ok: true, valor: unknown } | { ok: false, erro: string }} LeituraDosDados */

const NOME_PADRAO = 'message';

/**
 * Um leitor para uma conexão: recebe os trechos na ordem em que chegam
 * (cortados em qualquer ponto, até no meio de um CRLF) e devolve os eventos
 * que cada trecho completou. Evento sem nenhuma linha de dados não sai.
 */
export function criarLeitorDoFluxo() {
  let linhaAberta = '';
  // o trecho anterior acabou num CR: um LF no começo do próximo é o mesmo fim de linha
  let acabouEmCr = false;
  let nome = '';
  /** @type {string[] | null} */
  let dados = null;

  /** @param {string} linha @param {EventoDoFluxo[]} saida */
  function tratarLinha(linha, saida) {
    if (linha === '') {
      if (dados !== null) saida.push({ nome: nome || NOME_PADRAO, dados: dados.join('\n') });
      nome = '';
      dados = null;
      return;
    }
    if (linha.startsWith(':')) return;
    const doisPontos = linha.indexOf(':');
    const campo = doisPontos < 0 ? linha : linha.slice(0, doisPontos);
    let valor = doisPontos < 0 ? '' : linha.slice(doisPontos + 1);
    if (valor.startsWith(' ')) valor = valor.slice(1);
    if (campo === 'event') nome = valor;
    else if (campo === 'data') (dados ??= []).push(valor);
  }

  return {
    /**
     * @param {string} trecho
     * @returns {EventoDoFluxo[]}
     */
    ler(trecho) {
      /** @type {EventoDoFluxo[]} */
      const saida = [];
      let i = 0;
      if (acabouEmCr && trecho.length > 0) {
        if (trecho[0] === '\n') i = 1;
        acabouEmCr = false;
      }
      const fimDeLinha = /[\r\n]/g;
      for (;;) {
        fimDeLinha.lastIndex = i;
        const achado = fimDeLinha.exec(trecho);
        if (!achado) {
          linhaAberta += trecho.slice(i);
          return saida;
        }
        const j = achado.index;
        const linha = linhaAberta + trecho.slice(i, j);
        linhaAberta = '';
        i = j + 1;
        if (trecho[j] === '\r') {
          if (i === trecho.length) acabouEmCr = true;
          else if (trecho[i] === '\n') i += 1;
        }
        tratarLinha(linha, saida);
      }
    },
  };
}

/**
 * Os dados de um evento do núcleo são JSON.
 * @param {string} dados
 * @returns {LeituraDosDados}
 */
export function lerDados(dados) {
  try {
    return { ok: true, valor: JSON.parse(dados) };
  } catch (erro) {
    return { ok: false, erro: erro instanceof Error ? erro.message : String(erro) };
  }
}
