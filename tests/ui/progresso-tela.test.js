import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { criarProgressoNaTela } from '../../ui/js/progresso-tela.js';

function montar() {
  /** @type {import('../../ui/js/progresso-tela.js').VistaProgresso[]} */
  const pintadas = [];
  let oculta = false;
  const progresso = criarProgressoNaTela({ pintar: (v) => pintadas.push(v), oculta: () => oculta });
  return { progresso, pintadas, esconder: (/** @type {boolean} */ sim) => (oculta = sim) };
}

const vista = (/** @type {string} */ decorrido, total = '0:30', parte = 0) => ({ decorrido, total, parte });

describe('progresso na tela', () => {
  test('pinta só quando o tempo mostrado muda, não a cada aviso do áudio', () => {
    const { progresso, pintadas } = montar();
    const avisos = [
      vista('0:00', '0:30', 0),
      vista('0:00', '0:30', 0.8),
      vista('0:00', '0:30', 1.6),
      vista('0:01', '0:30', 3.4),
      vista('0:01', '0:30', 4.2),
      vista('0:02', '0:30', 6.7),
      // faixa nova com a mesma posição mostrada: o total mudou
      vista('0:02', '0:45', 4.4),
    ];
    for (const v of avisos) progresso.mudar(v);
    assert.deepEqual(
      pintadas.map((v) => `${v.decorrido}/${v.total}@${v.parte}`),
      ['0:00/0:30@0', '0:01/0:30@3.4', '0:02/0:30@6.7', '0:02/0:45@4.4'],
    );
  });

  test('escondida não pinta; ao voltar à vista pinta o último aviso, uma vez', () => {
    const { progresso, pintadas, esconder } = montar();
    progresso.mudar(vista('0:05'));
    esconder(true);
    progresso.mudar(vista('0:06'));
    progresso.mudar(vista('0:07', '0:30', 23));
    progresso.aoMudarVisibilidade();
    assert.equal(pintadas.length, 1);
    esconder(false);
    progresso.aoMudarVisibilidade();
    progresso.aoMudarVisibilidade();
    assert.deepEqual(pintadas.at(-1), vista('0:07', '0:30', 23));
    assert.equal(pintadas.length, 2);
  });

  test('sem nenhum aviso, voltar à vista não pinta nada', () => {
    const { progresso, pintadas } = montar();
    progresso.aoMudarVisibilidade();
    assert.deepEqual(pintadas, []);
  });
});
