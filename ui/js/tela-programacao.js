// A vista da seção "Programação prevista" nas configurações.

import { NOTA_PROGRAMACAO } from './programacao.js';

/** @typedef {import("./programacao.js").LinhaProgramacao} LinhaProgramacao */

export const SEM_PREVISAO = 'Sem previsão: a rádio ainda não tem programação neste computador.';
export const PREVISAO_VAZIA = 'Nada previsto nas próximas 2 horas.';

/**
 * @param {string} classe
 * @param {string} texto
 * @param {string} [tag]
 */
function pedaco(classe, texto, tag = 'span') {
  const e = document.createElement(tag);
  e.className = classe;
  e.textContent = texto;
  return e;
}

/** @param {LinhaProgramacao} linha */
function itemDaLista(linha) {
  if ('musicas' in linha) return pedaco('programacao-musicas linha-dica', linha.musicas, 'li');
  const li = document.createElement('li');
  li.className = 'linha programacao-item';
  const texto = document.createElement('div');
  texto.className = 'linha-texto';
  texto.append(pedaco('linha-titulo', `${linha.tipo}: ${linha.titulo}`), pedaco('linha-dica', linha.motivo, 'p'));
  li.append(pedaco('programacao-hora', linha.hora), texto);
  return li;
}

export function criarTelaProgramacao() {
  const lista = /** @type {HTMLElement} */ (document.getElementById('programacao-lista'));
  const nota = /** @type {HTMLElement} */ (document.getElementById('programacao-nota'));
  return {
    /** A previsão está sendo refeita: quem lê a tela espera a lista nova. */
    calculando() {
      lista.setAttribute('aria-busy', 'true');
    },
    /** @param {LinhaProgramacao[] | null} linhas null: sem manifesto */
    programacao(linhas) {
      lista.removeAttribute('aria-busy');
      nota.textContent = linhas && linhas.length ? NOTA_PROGRAMACAO : '';
      nota.hidden = !nota.textContent;
      if (!linhas || linhas.length === 0) {
        lista.replaceChildren(pedaco('linha linha-dica', linhas ? PREVISAO_VAZIA : SEM_PREVISAO, 'li'));
        return;
      }
      lista.replaceChildren(...linhas.map(itemDaLista));
    },
  };
}
