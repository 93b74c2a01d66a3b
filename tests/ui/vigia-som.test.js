import { test } from 'node:test';
import assert from 'node:assert/strict';
import { VigiaSilencio, silencioVencido, silenciosValidos } from '../../ui/js/vigia-som.js';

test('silêncio vencido: mais de 8 s dentro de um trecho calado', () => {
  /** @type {[string, [number, number][], number, boolean][]} */
  const casos = [
    ['sem trechos', [], 50_000, false],
    ['antes do trecho', [[10_000, 22_000]], 9_000, false],
    ['8 s dentro ainda não', [[10_000, 22_000]], 18_000, false],
    ['logo depois dos 8 s', [[10_000, 22_000]], 18_250, true],
    ['no fim do trecho já passou', [[10_000, 22_000]], 22_000, false],
    [
      'o segundo trecho também vale',
      [
        [1_000, 10_000],
        [30_000, 45_000],
      ],
      38_500,
      true,
    ],
    ['trecho de 8 s exatos nunca vence', [[10_000, 18_000]], 17_999, false],
    ['posição sem número', [[0, 20_000]], NaN, false],
  ];
  for (const [nome, trechos, posicao, esperado] of casos) {
    assert.equal(silencioVencido(trechos, posicao), esperado, nome);
  }
});

test('uma faixa troca por silêncio uma vez só; cada faixa tem a sua vez', () => {
  const vigia = new VigiaSilencio();
  /** @type {[number, number][]} */
  const trechos = [[2_000, 14_000]];
  const posicoes = [1_000, 9_000, 10_500, 11_000, 13_000];
  const disparos = (/** @type {string} */ faixa) => posicoes.filter((p) => vigia.posicao(faixa, trechos, p));
  assert.deepEqual(disparos('a'), [10_500]);
  // a mesma faixa de novo: calada de propósito, toca assim
  assert.deepEqual(disparos('a'), []);
  assert.deepEqual(disparos('b'), [10_500]);
});

test('trechos do núcleo: só pares de números com o fim depois do começo', () => {
  /** @type {[unknown, [number, number][]][]} */
  const casos = [
    [[[1, 9_000]], [[1, 9_000]]],
    [undefined, []],
    ['[[1,2]]', []],
    [[[5, 1], [1], [1, 2, 3], ['1', '2'], [0, Infinity], null, [3_000, 12_000]], [[3_000, 12_000]]],
  ];
  for (const [valor, esperado] of casos) assert.deepEqual(silenciosValidos(valor), esperado, JSON.stringify(valor));
});
