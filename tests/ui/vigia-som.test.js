import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DetectorSilencio, dbfs } from '../../ui/js/vigia-som.js';

/** RMS de cada letra: S silêncio digital, L som, Q logo acima de −60 dBFS, q logo abaixo. */
const RMS = { S: 0, L: 0.2, Q: 10 ** (-59.5 / 20), q: 10 ** (-60.5 / 20) };

/**
 * Roda uma sequência de janelas de 1 s: letras de RMS, P silêncio em pausa
 * (ou volume 0), N sem medida, e "b" ou "c" trocam a faixa (a janela dela é silêncio).
 * Devolve as posições das janelas que mandam trocar.
 * @param {string} sequencia
 */
function disparos(sequencia) {
  const d = new DetectorSilencio();
  let faixa = 'a';
  /** @type {number[]} */
  const posicoes = [];
  [...sequencia].forEach((c, i) => {
    if (c === 'b' || c === 'c') faixa = c;
    const rms = c === 'N' ? null : (RMS[/** @type {keyof typeof RMS} */ (c)] ?? 0);
    if (d.janela({ faixa, rms, vigiando: c !== 'P' })) posicoes.push(i);
  });
  return posicoes;
}

test('silêncio na saída: mais de 8 s abaixo de −60 dBFS, uma vez por faixa', () => {
  /** @type {[string, string, number[]][]} */
  const casos = [
    ['8 s de silêncio não bastam', 'LSSSSSSSSL', []],
    ['9 janelas de silêncio disparam na nona', 'LSSSSSSSSSL', [9]],
    ['som no meio recomeça a conta', 'SSSSSSSSLSSSSSSSS', []],
    ['logo acima do limiar é som', 'QQQQQQQQQQQQ', []],
    ['logo abaixo do limiar é silêncio', 'qqqqqqqqqq', [8]],
    ['pausa ou volume 0 recomeçam a conta', 'SSSSSSSSPSSSSSSSS', []],
    ['sem medida recomeça a conta', 'SSSSSSSSNSSSSSSSS', []],
    ['a faixa calada de propósito dispara uma vez só', 'SSSSSSSSSSSSSSSSSSSSSSSSSSS', [8]],
    ['cada faixa nova pode disparar', 'SSSSSSSSSbSSSSSSSScSSSSSSSS', [8, 17, 26]],
    ['troca de faixa recomeça a conta', 'SSSSSbSSSSSS', []],
  ];
  for (const [nome, sequencia, esperado] of casos) assert.deepEqual(disparos(sequencia), esperado, nome);
});

test('dBFS do RMS', () => {
  const casos = [
    [1, 0],
    [0.001, -60],
    [0.5, -6.0206],
    [0, -Infinity],
  ];
  for (const [rms, db] of casos) assert.ok(Math.abs(dbfs(rms) - db) < 1e-3 || dbfs(rms) === db, `${rms} → ${db}`);
});
