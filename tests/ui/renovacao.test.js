// A renovação da página que toca: quando ela pede a sucessora, quando quer
// passar a vez e o que a quietude conta.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { PRAZO_ASSUMIR_MS, QUIETA_MS, criarRenovacao, vigiarQuietude } from '../../ui/js/renovacao.js';
import { RelogioFalso, esvaziar } from './apoio-tocador.js';

/**
 * @param {{ limite?: number | null, quieta?: boolean, abrirFalha?: boolean, cede?: boolean }} [opcoes]
 */
function montar({ limite = 3, quieta = true, abrirFalha = false, cede = true } = {}) {
  /** @type {string[]} */
  const pedidos = [];
  const estado = { limite, quieta, abrirFalha, cede, cederes: 0, desfeitas: 0 };
  const relogio = new RelogioFalso();
  /** @type {Map<string, Set<() => void>>} */
  const ouvintes = new Map();
  const renovacao = criarRenovacao({
    invocar: async (comando) => {
      pedidos.push(comando);
      if (estado.abrirFalha) throw 'a janela não respondeu';
      return null;
    },
    ouvir: (evento, fn) => {
      if (!ouvintes.has(evento)) ouvintes.set(evento, new Set());
      ouvintes.get(evento)?.add(fn);
      return () => ouvintes.get(evento)?.delete(fn);
    },
    cederVez: async () => {
      estado.cederes += 1;
      return estado.cede;
    },
    desfazerCessao: async () => {
      estado.desfeitas += 1;
      return true;
    },
    limite: () => estado.limite,
    quieta: () => estado.quieta,
    temporizadores: relogio,
    registro: { warn: () => {} },
  });
  /** @param {string} evento */
  const emitir = (evento) => {
    for (const fn of ouvintes.get(evento) ?? []) fn();
  };
  /** @param {string} evento */
  const quantosOuvem = (evento) => ouvintes.get(evento)?.size ?? 0;
  return { renovacao, pedidos, estado, relogio, emitir, quantosOuvem };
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
      ouvir: () => () => {},
      desfazerCessao: async () => false,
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

describe('a sucessora que não assume', () => {
  test('a vez de volta: nada cedido, e outra sucessora só depois de outra volta de trocas', async () => {
    const m = montar({ limite: 2 });
    m.renovacao.aoTrocar();
    m.renovacao.aoTrocar();
    await esvaziar();
    assert.equal(await m.renovacao.ceder(), true);
    m.renovacao.voltou();
    assert.equal(m.renovacao.cedida(), false);
    assert.equal(m.renovacao.querCeder(MUSICA), false, 'sem sucessora pedida');
    m.renovacao.aoTrocar();
    await esvaziar();
    assert.deepEqual(m.pedidos, ['abrir_sucessora'], 'uma troca depois: ainda não');
    m.renovacao.aoTrocar();
    await esvaziar();
    assert.deepEqual(m.pedidos, ['abrir_sucessora', 'abrir_sucessora']);
    assert.equal(m.renovacao.querCeder(MUSICA), true);
  });

  test('sem o aviso de que ela assumiu em 20 s a vez é desfeita; com o aviso, antes ou depois da resposta, não', async () => {
    const casos = [
      { nome: 'sem aviso', avisar: 'nunca', desfeitas: 1 },
      { nome: 'aviso antes da resposta', avisar: 'antes', desfeitas: 0 },
      { nome: 'aviso depois', avisar: 'depois', desfeitas: 0 },
    ];
    for (const { nome, avisar, desfeitas } of casos) {
      const m = montar({ limite: 1 });
      m.renovacao.aoTrocar();
      await esvaziar();
      const cedendo = m.renovacao.ceder();
      if (avisar === 'antes') m.emitir('sucessora-assumiu');
      assert.equal(await cedendo, true, nome);
      if (avisar === 'depois') m.emitir('sucessora-assumiu');
      m.relogio.andar(PRAZO_ASSUMIR_MS - 1);
      assert.equal(m.estado.desfeitas, 0, `${nome}: antes do prazo`);
      m.relogio.andar(1);
      assert.equal(m.estado.desfeitas, desfeitas, nome);
      assert.equal(m.quantosOuvem('sucessora-assumiu'), 0, `${nome}: para de ouvir`);
    }
  });

  test('cessão recusada não espera aviso nenhum', async () => {
    const m = montar({ limite: 1, cede: false });
    m.renovacao.aoTrocar();
    await esvaziar();
    assert.equal(await m.renovacao.ceder(), false);
    assert.equal(m.quantosOuvem('sucessora-assumiu'), 0);
    m.relogio.andar(PRAZO_ASSUMIR_MS);
    assert.equal(m.estado.desfeitas, 0);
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
