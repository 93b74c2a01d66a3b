import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { criarIntensidades, ganhoDb, linear } from '../../ui/js/intensidade.js';
import { Tocador, faixaTocadorDe } from '../../ui/js/tocador.js';
import { AudioFalso, EnderecosFalsos, RelogioFalso, bytes, esvaziar } from './apoio-tocador.js';

/** @param {number} a @param {number} b */
const perto = (a, b) => Math.abs(a - b) < 1e-9;

describe('ganho de volume igual', () => {
  test('leva a −16 LUFS, entre −12 e +6 dB, com o pico verdadeiro até −1 dBTP', () => {
    /** @type {[string, any, number][]} */
    const casos = [
      ['faixa quieta sobe', { lufs: -20, pico_dbtp: -8 }, 4],
      ['faixa alta desce', { lufs: -9, pico_dbtp: 0.5 }, -7],
      ['muito quieta: no máximo +6', { lufs: -40, pico_dbtp: -30 }, 6],
      ['muito alta: no mínimo −12', { lufs: 2, pico_dbtp: 3 }, -12],
      ['o pico segura a subida', { lufs: -22, pico_dbtp: -3 }, 2],
      ['pico acima de −1 desce mesmo no alvo', { lufs: -16, pico_dbtp: 0.5 }, -1.5],
      ['já no alvo', { lufs: -16, pico_dbtp: -4 }, 0],
      ['sem medida', null, 0],
      ['silenciosa', { lufs: -Infinity, pico_dbtp: -Infinity }, 0],
      ['números faltando', { lufs: -20 }, 0],
    ];
    for (const [nome, medida, esperado] of casos)
      assert.ok(perto(ganhoDb(medida), esperado), `${nome}: ${ganhoDb(medida)}`);
    assert.ok(perto(linear(-6), 0.501187233627272));
    assert.equal(linear(0), 1);
  });

  test('pede ao núcleo, guarda o que foi medido e pergunta de novo o que ainda não foi', async () => {
    /** @type {unknown[]} */
    const pedidos = [];
    let medida = false;
    const intensidades = criarIntensidades({
      invocar: async (comando, args) => {
        pedidos.push([comando, args]);
        const faixas = medida ? { a: { lufs: -10, pico_dbtp: -2 } } : {};
        return { faixas, medidas: medida ? 1 : 0, pendentes: medida ? 0 : 1 };
      },
    });
    assert.equal(await intensidades.ganho('a'), 1);
    medida = true;
    assert.ok(perto(await intensidades.ganho('a'), linear(-6)));
    assert.ok(perto(await intensidades.ganho('a'), linear(-6)));
    assert.deepEqual(pedidos, [
      ['ler_intensidades', { faixa_ids: ['a'] }],
      ['ler_intensidades', { faixa_ids: ['a'] }],
    ]);
    assert.deepEqual(intensidades.contagem(), { medidas: 1, pendentes: 0 });
  });

  test('núcleo que falha: ganho 1 e um aviso só', async () => {
    /** @type {unknown[]} */
    const avisos = [];
    const intensidades = criarIntensidades({
      invocar: async () => {
        throw new Error('ponte fechada');
      },
      registro: { warn: (...d) => avisos.push(d) },
    });
    assert.equal(await intensidades.ganho('a'), 1);
    assert.equal(await intensidades.ganho('b'), 1);
    assert.equal(intensidades.contagem(), null);
    assert.equal(avisos.length, 1);
  });
});

/**
 * Tocador com o ganho de cada faixa e, opcionalmente, um grafo falso que
 * aplica o ganho (como o do vigia do som).
 * @param {Record<string, number>} ganhos
 * @param {boolean} comGrafo
 */
function montar(ganhos, comGrafo) {
  const relogio = new RelogioFalso();
  /** @type {AudioFalso[]} */
  const audios = [];
  /** @type {number[][]} ganhos pedidos ao grafo de cada deck */
  const noGrafo = [];
  const faixas = ['a', 'b', 'c'].map((id) =>
    faixaTocadorDe(/** @type {any} */ ({ id, tipo: 'musica', titulo: id, duracao_ms: 180000 })),
  );
  let i = 0;
  const tocador = new Tocador({
    carregar: async () => bytes(),
    eventos: {
      pedirProxima: () => faixas[i++ % faixas.length],
      aoComecar: () => {},
      aoPausar: () => {},
      aoErro: () => {},
      aoProgresso: () => {},
    },
    relogio,
    enderecos: new EnderecosFalsos(),
    criarAudio: () => {
      const a = new AudioFalso(relogio);
      audios.push(a);
      return a;
    },
    analisar: comGrafo
      ? () => {
          /** @type {number[]} */
          const pedidos = [];
          noGrafo.push(pedidos);
          return {
            ler: () => 0.1,
            definirGanho: (g) => {
              pedidos.push(g);
              return true;
            },
          };
        }
      : null,
    ganhoDe: async (f) => {
      if (f.id === 'c') throw new Error('sem medida');
      return ganhos[f.id] ?? 1;
    },
  });
  return {
    tocador,
    relogio,
    audios,
    noGrafo,
    ativo: () => /** @type {AudioFalso} */ (tocador.decks[tocador.ativo].el),
  };
}

describe('ganho no tocador', () => {
  test('sem grafo: o elemento só atenua; o fade e o volume geral seguem multiplicando', async () => {
    const m = montar({ a: 0.5, b: 2 }, false);
    m.tocador.iniciar();
    await esvaziar();
    const a = m.ativo();
    assert.equal(a.volume, 0.8 * 0.5);
    m.tocador.definirVolume(0.5);
    assert.equal(a.volume, 0.25);
    // cross-fade para "b" (ganho 2): sem grafo não sobe além do nível dela
    void m.tocador.avancar(2000);
    await esvaziar();
    const b = m.ativo();
    m.relogio.andar(1000);
    assert.ok(perto(b.volume, 0.5 * 0.5));
    assert.ok(perto(a.volume, 0.5 * 0.5 * 0.5));
    m.relogio.andar(1000);
    assert.equal(b.volume, 0.5);
    // "c" sem medida (o gancho falha): sem ajuste
    void m.tocador.avancar(0);
    await esvaziar();
    assert.equal(m.ativo().volume, 0.5);
  });

  test('com grafo: o ganho vai ao GainNode e o elemento fica com nível × volume', async () => {
    const m = montar({ a: 0.5, b: 2 }, true);
    m.tocador.iniciar();
    await esvaziar();
    const a = m.ativo();
    assert.equal(a.volume, 0.8);
    const deckA = m.tocador.decks[m.tocador.ativo];
    const pedidosA = m.noGrafo[m.tocador.ativo];
    assert.equal(pedidosA.at(-1), 0.5);
    void m.tocador.avancar(0);
    await esvaziar();
    assert.notEqual(m.tocador.decks[m.tocador.ativo], deckA);
    assert.equal(m.noGrafo[m.tocador.ativo].at(-1), 2);
    assert.equal(m.ativo().volume, 0.8);
    m.relogio.andar(500); // o vigia do som lê e reaplica: nada muda
    assert.equal(m.ativo().volume, 0.8);
    assert.equal(m.noGrafo[m.tocador.ativo].at(-1), 2);
  });
});
