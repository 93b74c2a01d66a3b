// A renovação da página que toca: quando ela pede a sucessora, quando quer
// passar a vez e o que a quietude conta.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { QUIETA_MS, criarRenovacao, vigiarQuietude } from '../../ui/js/renovacao.js';
import { esvaziar } from './apoio-tocador.js';

/**
 * @param {{ limite?: number | null, quieta?: boolean, abrirFalha?: boolean, cede?: boolean }} [opcoes]
 */
function montar({ limite = 3, quieta = true, abrirFalha = false, cede = true } = {}) {
  /** @type {string[]} */
  const pedidos = [];
  const estado = { limite, quieta, abrirFalha, cede, cederes: 0 };
  const renovacao = criarRenovacao({
    invocar: async (comando) => {
      pedidos.push(comando);
      if (estado.abrirFalha) throw 'a janela não respondeu';
      return null;
    },
    cederVez: async () => {
      estado.cederes += 1;
      return estado.cede;
    },
    limite: () => estado.limite,
    quieta: () => estado.quieta,
    registro: { warn: () => {} },
  });
  return { renovacao, pedidos, estado };
}

const MUSICA = { tipo: 'musica' };

describe('renovação da página', () => {
  test('a sucessora é pedida uma vez, ao chegar ao limite de trocas', async () => {
    const casos = [
      { nome: 'limite 3', limite: 3, trocas: 5, pedidos: 1, querApos: 3 },
      { nome: 'limite ainda desconhecido', limite: null, trocas: 5, pedidos: 0, querApos: null },
      { nome: 'zero: nunca', limite: 0, trocas: 50, pedidos: 0, querApos: null },
      { nome: 'limite 1', limite: 1, trocas: 1, pedidos: 1, querApos: 1 },
    ];
    for (const caso of casos) {
      const { renovacao, pedidos } = montar({ limite: caso.limite });
      /** @type {number | null} */
      let querApos = null;
      for (let i = 1; i <= caso.trocas; i++) {
        renovacao.aoTrocar();
        await esvaziar();
        if (querApos === null && renovacao.querCeder(MUSICA)) querApos = i;
      }
      assert.deepEqual(pedidos, Array(caso.pedidos).fill('abrir_sucessora'), caso.nome);
      assert.equal(querApos, caso.querApos, caso.nome);
    }
  });

  test('pedido que falhou é feito de novo na troca seguinte', async () => {
    const { renovacao, pedidos, estado } = montar({ limite: 1, abrirFalha: true });
    renovacao.aoTrocar();
    await esvaziar();
    assert.equal(renovacao.querCeder(MUSICA), false, 'sem sucessora pedida não há a quem ceder');
    estado.abrirFalha = false;
    renovacao.aoTrocar();
    await esvaziar();
    assert.deepEqual(pedidos, ['abrir_sucessora', 'abrir_sucessora']);
    assert.equal(renovacao.querCeder(MUSICA), true);
  });

  test('só quer ceder no fim de uma música, com a página quieta', async () => {
    const { renovacao, estado } = montar({ limite: 1 });
    renovacao.aoTrocar();
    await esvaziar();
    for (const tipo of ['comercial', 'vinheta', 'aviso', 'musica_marca']) {
      assert.equal(renovacao.querCeder({ tipo }), false, tipo);
    }
    estado.quieta = false;
    assert.equal(renovacao.querCeder(MUSICA), false, 'com alguém mexendo');
    estado.quieta = true;
    assert.equal(renovacao.querCeder(MUSICA), true);
  });

  test('cedendo enquanto espera a resposta, e uma tentativa de cada vez', async () => {
    /** @type {(v: boolean) => void} */
    let responder = () => {};
    let cederes = 0;
    const renovacao = criarRenovacao({
      invocar: async () => null,
      cederVez: () => {
        cederes += 1;
        return new Promise((r) => {
          responder = r;
        });
      },
      limite: () => 1,
      quieta: () => true,
    });
    renovacao.aoTrocar();
    await esvaziar();
    const primeira = renovacao.ceder();
    assert.equal(renovacao.cedendo(), true);
    assert.equal(renovacao.cedida(), false);
    assert.equal(await renovacao.ceder(), false, 'a segunda não espera a primeira');
    responder(true);
    assert.equal(await primeira, true);
    assert.equal(renovacao.cedendo(), false);
    assert.equal(renovacao.cedida(), true);
    assert.equal(cederes, 1);
  });

  test('ceder: recusado, tenta de novo depois; passado, não quer mais nada', async () => {
    const { renovacao, estado, pedidos } = montar({ limite: 1, cede: false });
    assert.equal(await renovacao.ceder(), false, 'antes de pedir a sucessora não há a quem ceder');
    assert.equal(estado.cederes, 0);
    renovacao.aoTrocar();
    await esvaziar();
    assert.equal(await renovacao.ceder(), false);
    assert.equal(renovacao.cedida(), false);
    estado.cede = true;
    assert.equal(await renovacao.ceder(), true);
    assert.equal(renovacao.cedida(), true);
    assert.equal(renovacao.querCeder(MUSICA), false);
    assert.equal(await renovacao.ceder(), false, 'uma vez só');
    renovacao.aoTrocar();
    await esvaziar();
    assert.equal(estado.cederes, 2);
    assert.deepEqual(pedidos, ['abrir_sucessora']);
  });
});

describe('quietude', () => {
  test('escondida, ou sem gesto há 10 min, está quieta; um gesto recente não', () => {
    let agora = 1_000_000;
    /** @type {Map<string, () => void>} */
    const ouvintes = new Map();
    const documento = /** @type {Document} */ (
      /** @type {unknown} */ ({
        hidden: false,
        addEventListener: (/** @type {string} */ tipo, /** @type {() => void} */ fn) => ouvintes.set(tipo, fn),
      })
    );
    const quieta = vigiarQuietude({ documento, agora: () => agora });
    assert.equal(quieta(), true, 'ninguém mexeu desde que abriu');
    for (const tipo of ['pointerdown', 'keydown', 'wheel']) {
      ouvintes.get(tipo)?.();
      assert.equal(quieta(), false, tipo);
      agora += QUIETA_MS - 1;
      assert.equal(quieta(), false, `${tipo}: quase 10 min depois`);
      /** @type {{ hidden: boolean }} */ (/** @type {unknown} */ (documento)).hidden = true;
      assert.equal(quieta(), true, `${tipo}: escondida`);
      /** @type {{ hidden: boolean }} */ (/** @type {unknown} */ (documento)).hidden = false;
      agora += 1;
      assert.equal(quieta(), true, `${tipo}: 10 min depois`);
    }
  });
});
