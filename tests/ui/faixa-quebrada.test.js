// Uma faixa que não toca, numa rádio inteira no relógio falso: ela fica fora
// das escolhas pelo intervalo de repetição da rádio, e a linha da próxima
// nunca a mostra.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { REGRAS_DESLIGADAS, documentoBase, faixa, utc } from './apoio.js';
import { montarRadio } from './apoio-radio.js';

const MINUTO = 60000;
const INTERVALO_MIN = 180;
const TROCAS = 121;

/** @param {number} n */
const musicas = (n) => Array.from({ length: n }, (_, i) => faixa(`m${i + 1}`, 'musica', { duracao_ms: 182000 }));
const curta = (/** @type {string} */ id, /** @type {string} */ tipo) => faixa(id, tipo, { duracao_ms: 32000 });
const campanha = (/** @type {string} */ id, /** @type {string} */ faixa_id, extra = {}) => ({
  id,
  faixa_id,
  inicio_data: '2026-01-01',
  fim_data: '2026-12-31',
  ...extra,
});

/** @param {Record<string, unknown>} partes */
function documento(partes) {
  const base = documentoBase();
  return {
    ...base,
    fuso: 'UTC',
    ...partes,
    regras: { ...REGRAS_DESLIGADAS, intervalo_repeticao_min: INTERVALO_MIN, ...(partes.regras ?? {}) },
  };
}

describe('faixa que não toca', () => {
  test('fica fora pelo intervalo de repetição: poucas falhas em 121 trocas, e a próxima não a mostra enquanto está fora', async () => {
    /** [caso, documento, a quebrada] */
    /** @type {[string, any, string][]} */
    const casos = [
      ['música quebrada numa rádio de 40', documento({ faixas: musicas(40) }), 'm7'],
      [
        'comercial quebrado com a outra campanha no limite do dia',
        documento({
          regras: { comercial_a_cada_musicas: 1 },
          faixas: [...musicas(40), curta('c1', 'comercial'), curta('c2', 'comercial')],
          comerciais: [campanha('quebrada', 'c1'), campanha('no-limite', 'c2', { limite_diario: 1 })],
        }),
        'c1',
      ],
    ];
    /** @type {string[]} */
    const medidas = [];
    /** @type {(() => void)[]} */
    const conferir = [];
    for (const [nome, doc, quebrada] of casos) {
      const r = montarRadio({ documento: doc, inicio: utc('2026-12-08T06:00'), quebradas: [quebrada] });
      await r.comecar();
      await r.tocarAteComecarem(TROCAS);
      r.player.desligar();
      const falhas = r.player.diagnostico().erros;
      const decorridoMin = (r.relogio.agora() - utc('2026-12-08T06:00')) / MINUTO;
      // mostrada como a próxima enquanto uma falha dela ainda está no prazo
      const falhouEm = r.falhas.filter((f) => f.id === quebrada).map((f) => f.em);
      const mostrada = r.proximas.filter(
        (p) => p.id === quebrada && falhouEm.some((em) => em <= p.em && p.em - em < INTERVALO_MIN * MINUTO),
      ).length;
      const medida = `${nome}: ${falhas} falhas em ${r.tocadas.length} trocas (${Math.round(decorridoMin)} min), mostrada como a próxima enquanto fora ${mostrada}x`;
      medidas.push(medida);
      conferir.push(() => {
        assert.equal(r.tocadas.length, TROCAS, medida);
        assert.ok(falhas >= 1, `${medida}: a quebrada foi tentada`);
        assert.ok(falhas <= Math.ceil(decorridoMin / INTERVALO_MIN), medida);
        assert.equal(r.lidas.get(quebrada), falhas, `${medida}: cada falha é uma leitura`);
        assert.equal(mostrada, 0, medida);
      });
    }
    // as medidas de todos os casos saem juntas numa falha
    for (const [i, f] of conferir.entries()) assert.doesNotThrow(f, medidas.join('; ') + ` (caso ${i})`);
  });
});
