import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { criarIntensidades } from '../../ui/js/intensidade.js';
import { esvaziar } from './apoio-tocador.js';

describe('contagem de faixas medidas', () => {
  test('pede ao núcleo em fundo e devolve a última contagem conhecida', async () => {
    /** @type {unknown[]} */
    const pedidos = [];
    let medidas = 0;
    const intensidades = criarIntensidades({
      invocar: async (comando, args) => {
        pedidos.push([comando, args]);
        return { faixas: {}, medidas, pendentes: 3 - medidas };
      },
    });
    assert.equal(intensidades.contagem(), null);
    await esvaziar();
    medidas = 2;
    assert.deepEqual(intensidades.contagem(), { medidas: 0, pendentes: 3 });
    await esvaziar();
    assert.deepEqual(intensidades.contagem(), { medidas: 2, pendentes: 1 });
    assert.deepEqual(pedidos[0], ['ler_intensidades', { faixa_ids: [] }]);
    assert.equal(pedidos.length, 3);
  });

  test('núcleo que falha: sem contagem e um aviso só', async () => {
    /** @type {unknown[]} */
    const avisos = [];
    const intensidades = criarIntensidades({
      invocar: async () => {
        throw new Error('ponte fechada');
      },
      registro: { warn: (...d) => avisos.push(d) },
    });
    assert.equal(intensidades.contagem(), null);
    await esvaziar();
    assert.equal(intensidades.contagem(), null);
    await esvaziar();
    assert.equal(avisos.length, 1);
  });
});

describe('trechos calados de uma faixa', () => {
  test('vêm da medida da faixa; sem medida ou com a ponte fora, nenhum; ainda na fila do medidor, null', async () => {
    let falhar = false;
    /** @type {unknown[]} */
    const avisos = [];
    const intensidades = criarIntensidades({
      invocar: async (comando, args) => {
        if (falhar) throw new Error('ponte fechada');
        assert.equal(comando, 'ler_intensidades');
        const faixas = {
          calada: { lufs: -20, pico_dbtp: -3, silencios: [[2000, 14000]] },
          estranha: { lufs: -20, pico_dbtp: -3, silencios: [[9, 1]] },
        };
        const id = args?.faixa_ids?.[0];
        const aguardando = id === 'na-fila' ? [id] : [];
        return { faixas: id in faixas ? { [id]: faixas[id] } : {}, aguardando, medidas: 2, pendentes: 1 };
      },
      registro: { warn: (...d) => avisos.push(d) },
    });
    assert.deepEqual(await intensidades.silencios('calada'), [[2000, 14000]]);
    assert.deepEqual(await intensidades.silencios('estranha'), []);
    assert.deepEqual(await intensidades.silencios('sem-medida'), [], 'examinada sem medida: silenciosa ou ilegível');
    assert.equal(await intensidades.silencios('na-fila'), null, 'ainda não examinada: perguntar de novo');
    assert.deepEqual(intensidades.contagem(), { medidas: 2, pendentes: 1 });
    falhar = true;
    assert.deepEqual(await intensidades.silencios('calada'), []);
    assert.equal(avisos.length, 1);
  });
});
