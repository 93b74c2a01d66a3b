import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { contarElementos, contarEnderecos, ligarRelato, medirPagina } from '../../ui/js/relato-memoria.js';
import { criarOuvintes } from '../../ui/js/ouvintes.js';
import { EnderecosFalsos, RelogioFalso } from './apoio-tocador.js';
import { registroFalso } from './apoio-pagina.js';

describe('relato da memória da página', () => {
  test('endereços vivos: criados menos revogados, e revogar de novo não desconta duas vezes', () => {
    const base = new EnderecosFalsos();
    const e = contarEnderecos(base);
    const a = e.criar(new Blob(['a']));
    const b = e.criar(new Blob(['b']));
    assert.equal(e.vivos(), 2);
    e.revogar(a);
    e.revogar(a);
    assert.equal(e.vivos(), 1);
    assert.deepEqual([...base.vivos.keys()], [b], 'a base recebe cada chamada');
  });

  test('elementos criados e ouvintes vivos somam o que existe', () => {
    const el = contarElementos(() => /** @type {any} */ ({}));
    el.criar();
    el.criar();
    assert.equal(el.criados(), 2);
    const ouvintes = criarOuvintes(registroFalso());
    const fn = () => {};
    const cancelar = ouvintes.ouvir('a', () => {});
    ouvintes.ouvir('b', fn);
    ouvintes.ouvir('b', fn);
    ouvintes.ouvir('c', () => {});
    assert.equal(ouvintes.contar(), 3, 'a mesma função no mesmo nome conta uma vez');
    cancelar();
    assert.equal(ouvintes.contar(), 2);
  });

  test('a medida junta as fontes e os nós do documento', () => {
    const documento = {
      querySelectorAll: (/** @type {string} */ s) => (s === 'audio, video' ? [1, 2, 3] : []),
      getElementsByTagName: (/** @type {string} */ s) => (s === '*' ? { length: 40 } : { length: 0 }),
    };
    const medida = medirPagina({
      documento: /** @type {any} */ (documento),
      tocadas: () => 7,
      enderecos: () => 1,
      elementos: () => 2,
      ouvintes: () => 9,
      heap: () => null,
    });
    assert.deepEqual(medida, {
      tocadas: 7,
      enderecos: 1,
      midias_criadas: 2,
      midias_no_documento: 3,
      ouvintes: 9,
      nos: 40,
      heap: null,
    });
  });

  const INTERVALOS = [
    { intervaloS: 0, relatos: 0 },
    { intervaloS: undefined, relatos: 0 },
    { intervaloS: '5', relatos: 0 },
    { intervaloS: -1, relatos: 0 },
    { intervaloS: 5, relatos: 4 },
  ];
  for (const { intervaloS, relatos } of INTERVALOS) {
    test(`intervalo ${JSON.stringify(intervaloS)}: ${relatos} relatos em 20 s, nenhum depois de parar`, async () => {
      const relogio = new RelogioFalso();
      /** @type {[string, any][]} */
      const chamadas = [];
      const parar = ligarRelato({
        invocar: async (c, a) => void chamadas.push([c, a]),
        intervaloS,
        medir: () => /** @type {any} */ ({ tocadas: chamadas.length }),
        temporizadores: relogio,
      });
      relogio.andar(20_000);
      assert.equal(chamadas.length, relatos);
      for (const [comando, args] of chamadas) {
        assert.equal(comando, 'relatar_pagina');
        assert.equal(typeof JSON.parse(args.relato).tocadas, 'number');
      }
      parar();
      relogio.andar(20_000);
      assert.equal(chamadas.length, relatos);
    });
  }

  test('uma ponte que recusa o relato não vira erro da página', async () => {
    const relogio = new RelogioFalso();
    let pedidos = 0;
    ligarRelato({
      invocar: () => {
        pedidos += 1;
        return Promise.reject('ponte indisponível');
      },
      intervaloS: 1,
      medir: () => /** @type {any} */ ({}),
      temporizadores: relogio,
    });
    relogio.andar(3000);
    await new Promise((r) => setImmediate(r));
    assert.equal(pedidos, 3);
  });
});
