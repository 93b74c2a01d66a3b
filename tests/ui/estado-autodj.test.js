import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { estadoVazio, lerEstado, lerEstadoGuardado, CHAVE_ESTADO } from '../../ui/js/estado-autodj.js';
import { criarMulberry32, criarFonteDaPagina } from '../../ui/js/aleatorio.js';

const valido = () => ({
  historico: [
    { faixa_id: 'm1', tocou_em_ms: 1765188000000 },
    { faixa_id: 'c1', tocou_em_ms: 1765188180000 },
  ],
  musicas_desde_comercial: 0,
  musicas_desde_vinheta: 3,
  musicas_desde_aviso: 2,
  musicas_desde_marca: 1,
  ultima_marca_em_ms: 1765187000000,
  ultimo_comercial_em_ms: 1765188180000,
  ultima_vinheta_em_ms: null,
  ultimo_aviso_em_ms: -5,
  dia: '2026-12-08',
  execucoes_hoje: { camp1: 1, camp2: 0 },
  rodizio_comercial_idx: 7,
  abertura_tocada: '2026-12-08 08:00',
});

describe('leitura do estado guardado', () => {
  test('a chave de armazenamento da página', () => {
    assert.equal(CHAVE_ESTADO, 'zafo.estado-autodj');
  });

  test('estado válido volta igual; texto JSON idem', () => {
    assert.deepEqual(lerEstado(valido()), valido());
    assert.deepEqual(lerEstadoGuardado(JSON.stringify(valido())), valido());
  });

  test('chaves ausentes recebem o padrão e desconhecidas somem', () => {
    const e = lerEstado({
      musicas_desde_aviso: 4,
      versao_do_formato: 9,
      historico: [{ faixa_id: 'x', tocou_em_ms: 1, extra: true }],
    });
    assert.deepEqual(e, { ...estadoVazio(), musicas_desde_aviso: 4, historico: [{ faixa_id: 'x', tocou_em_ms: 1 }] });
  });

  const invalidos = [
    ['texto que não é JSON', '{historico: ['],
    ['ausente', null],
    ['JSON que não é objeto', '[1,2]'],
    ['JSON nulo', 'null'],
    ['contador negativo', JSON.stringify({ ...valido(), musicas_desde_comercial: -1 })],
    ['contador fracionário', JSON.stringify({ ...valido(), musicas_desde_vinheta: 1.5 })],
    ['contador acima de 2^53 − 1', JSON.stringify({ ...valido(), musicas_desde_aviso: 2 ** 53 })],
    ['contador nulo', JSON.stringify({ ...valido(), musicas_desde_marca: null })],
    ['instante em texto', JSON.stringify({ ...valido(), ultimo_aviso_em_ms: '1' })],
    ['dia inexistente', JSON.stringify({ ...valido(), dia: '2026-02-30' })],
    ['histórico sem instante', JSON.stringify({ ...valido(), historico: [{ faixa_id: 'm1' }] })],
    ['histórico com id vazio', JSON.stringify({ ...valido(), historico: [{ faixa_id: '', tocou_em_ms: 1 }] })],
    ['histórico nulo', JSON.stringify({ ...valido(), historico: null })],
    ['execução negativa', JSON.stringify({ ...valido(), execucoes_hoje: { camp1: -1 } })],
    ['campanha de id vazio', JSON.stringify({ ...valido(), execucoes_hoje: { '': 1 } })],
    ['campanha de id longo', JSON.stringify({ ...valido(), execucoes_hoje: { ['x'.repeat(65)]: 1 } })],
    ['execuções em lista', JSON.stringify({ ...valido(), execucoes_hoje: [1] })],
    ['rodízio negativo', JSON.stringify({ ...valido(), rodizio_comercial_idx: -1 })],
    ['abertura numérica', JSON.stringify({ ...valido(), abertura_tocada: 800 })],
  ];
  for (const [nome, guardado] of invalidos) {
    test(`${nome} dá o estado vazio inteiro`, () => {
      assert.deepEqual(lerEstadoGuardado(/** @type {string | null} */ (guardado)), estadoVazio());
    });
  }

  test('o estado vazio é novo a cada chamada', () => {
    const a = estadoVazio();
    a.historico.push({ faixa_id: 'x', tocou_em_ms: 1 });
    assert.deepEqual(estadoVazio().historico, []);
  });
});

/**
 * Mulberry32 em aritmética exata (BigInt), passo a passo, para conferir a
 * versão rápida com Math.imul.
 * @param {number} semente
 */
function mulberry32Exato(semente) {
  const M = 2n ** 32n;
  let s = BigInt(semente >>> 0);
  return () => {
    s = (s + 0x6d2b79f5n) % M;
    let z = s;
    z = ((z ^ (z >> 15n)) * (z | 1n)) % M;
    z = z ^ ((z + (z ^ (z >> 7n)) * (z | 61n)) % M);
    return Number(z ^ (z >> 14n)) / 2 ** 32;
  };
}

describe('Mulberry32', () => {
  for (const semente of [0, 1, 42, 0x7fffffff, 0xffffffff, 1765188000000 % 2 ** 32]) {
    test(`semente ${semente} confere com a conta exata`, () => {
      const rapido = criarMulberry32(semente);
      const exato = mulberry32Exato(semente);
      for (let i = 0; i < 2000; i++) {
        const x = rapido();
        assert.equal(x, exato());
        assert.ok(x >= 0 && x < 1);
      }
    });
  }

  test('primeiro valor da semente 0 é o conhecido do algoritmo publicado', () => {
    assert.equal(criarMulberry32(0)(), 0.26642920868471265);
  });

  test('a fonte da página usa o relógio módulo 2^32', () => {
    const agora = 2 ** 32 * 400 + 12345;
    assert.deepEqual([0, 1, 2].map(criarFonteDaPagina(agora)), [0, 1, 2].map(criarMulberry32(12345)));
  });
});
