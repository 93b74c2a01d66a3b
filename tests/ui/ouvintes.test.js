import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { criarOuvintes } from '../../ui/js/ouvintes.js';
import { registroFalso } from './apoio-pagina.js';

describe('ouvintes', () => {
  test('cada evento vai aos seus ouvintes, na ordem da inscrição, com todos os argumentos', () => {
    const ouvintes = criarOuvintes(registroFalso());
    /** @type {unknown[][]} */
    const vistos = [];
    ouvintes.ouvir('a', (...args) => vistos.push(['a1', ...args]));
    ouvintes.ouvir('b', (...args) => vistos.push(['b', ...args]));
    ouvintes.ouvir('a', (...args) => vistos.push(['a2', ...args]));
    ouvintes.emitir('a', 1, 'dois');
    ouvintes.emitir('b');
    ouvintes.emitir('ninguem', 3);
    assert.deepEqual(vistos, [['a1', 1, 'dois'], ['a2', 1, 'dois'], ['b']]);
  });

  test('cancelar tira só aquela inscrição; cancelar de novo não faz nada; a mesma função não recebe em dobro', () => {
    const ouvintes = criarOuvintes(registroFalso());
    /** @type {string[]} */
    const vistos = [];
    const fica = () => vistos.push('fica');
    const sai = () => vistos.push('sai');
    ouvintes.ouvir('e', fica);
    ouvintes.ouvir('e', fica);
    const cancelar = ouvintes.ouvir('e', sai);
    ouvintes.emitir('e');
    cancelar();
    cancelar();
    ouvintes.emitir('e');
    assert.deepEqual(vistos, ['fica', 'sai', 'fica']);
  });

  test('ouvinte que lança vai ao registro e não impede os outros', () => {
    const registro = registroFalso();
    const ouvintes = criarOuvintes(registro);
    const erro = new Error('tela quebrada');
    /** @type {string[]} */
    const vistos = [];
    ouvintes.ouvir('comecar', () => {
      throw erro;
    });
    ouvintes.ouvir('comecar', () => vistos.push('segundo'));
    assert.doesNotThrow(() => ouvintes.emitir('comecar'));
    assert.deepEqual(vistos, ['segundo']);
    assert.deepEqual(registro.linhas, [['error', 'ouvinte de comecar falhou', erro]]);
  });

  test('a entrega vai a quem ouvia quando ela começou', () => {
    const ouvintes = criarOuvintes(registroFalso());
    /** @type {string[]} */
    const vistos = [];
    /** @type {() => void} */
    let cancelarSegundo = () => {};
    ouvintes.ouvir('e', () => {
      vistos.push('primeiro');
      cancelarSegundo();
      ouvintes.ouvir('e', () => vistos.push('novo'));
    });
    cancelarSegundo = ouvintes.ouvir('e', () => vistos.push('segundo'));
    ouvintes.emitir('e');
    ouvintes.emitir('e');
    assert.deepEqual(vistos, ['primeiro', 'segundo', 'primeiro', 'novo']);
  });
});
