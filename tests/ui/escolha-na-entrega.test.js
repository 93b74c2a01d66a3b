// A escolha adiantada conferida na entrega, com a rádio inteira no relógio
// falso: o comercial escolhido antes da meia-noite e tocado depois dela, e a
// campanha escolhida que fecha entre a escolha e a entrega.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { horaLocal } from '../../ui/js/tempo.js';
import { REGRAS_DESLIGADAS, documentoBase, faixa, utc } from './apoio.js';
import { montarRadio } from './apoio-radio.js';

const MINUTO = 60000;
const musicas = (/** @type {number} */ n) =>
  Array.from({ length: n }, (_, i) => faixa(`m${i + 1}`, 'musica', { duracao_ms: 182000 }));
const campanha = (/** @type {string} */ id, extra = {}) => ({
  id,
  faixa_id: 'c1',
  inicio_data: '2026-01-01',
  fim_data: '2027-12-31',
  ...extra,
});

/** @param {unknown[]} comerciais */
function documento(comerciais) {
  return {
    ...documentoBase(),
    fuso: 'UTC',
    regras: { ...REGRAS_DESLIGADAS, comercial_a_cada_musicas: 1 },
    faixas: [...musicas(20), faixa('c1', 'comercial', { duracao_ms: 32000 })],
    comerciais,
  };
}

describe('escolha adiantada conferida na entrega', () => {
  test('comercial de limite 1 escolhido às 23:57 e tocado à 00:00 conta no dia novo: uma vez só nele', async () => {
    const r = montarRadio({
      documento: documento([campanha('camp', { limite_diario: 1 })]),
      inicio: utc('2026-12-08T23:57'),
    });
    await r.comecar();
    await r.tocarAte(utc('2026-12-09T01:00'));
    r.player.desligar();
    const noDiaNovo = r.tocadas.filter((t) => t.id === 'c1' && horaLocal(t.em, 'UTC').data === '2026-12-09');
    assert.equal(r.tocadas[1]?.id, 'c1', 'o comercial da escolha adiantada às 23:57');
    assert.equal(r.tocadas[1]?.em, utc('2026-12-09T00:00'));
    assert.equal(noDiaNovo.length, 1, JSON.stringify(noDiaNovo));
    assert.deepEqual(r.player.instantaneo().estado.execucoes_hoje, { camp: 1 });
  });

  test('a campanha escolhida fecha antes da entrega: conta a outra da mesma faixa, que segue aberta', async () => {
    const comerciais = [campanha('ate-18h', { horario_inicio: '09:00', horario_fim: '18:00' }), campanha('o-dia-todo')];
    const r = montarRadio({ documento: documento(comerciais), inicio: utc('2026-12-08T17:57') });
    await r.comecar();
    assert.equal(r.player.proxima()?.id, 'c1');
    await r.tocarAte(utc('2026-12-08T18:00') + 5000);
    r.player.desligar();
    assert.deepEqual(
      r.tocadas.map((t) => [t.id, t.em - utc('2026-12-08T17:57')]),
      [
        ['m1', 0],
        ['c1', 3 * MINUTO],
      ],
    );
    assert.deepEqual(r.player.instantaneo().estado.execucoes_hoje, { 'o-dia-todo': 1 });
  });
});
