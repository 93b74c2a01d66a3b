// Propriedades do AutoDJ sobre manifestos gerados e uma semana simulada de
// escolhas em intervalos realistas.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { escolherProxima } from '../../ui/js/autodj.js';
import { estadoVazio, lerEstado } from '../../ui/js/estado-autodj.js';
import { criarMulberry32 } from '../../ui/js/aleatorio.js';
import { horaLocal, minutosDoDia } from '../../ui/js/tempo.js';
import { validarManifesto } from '../../ui/js/manifesto.js';
import { documentoBase, faixa, MINUTO } from './apoio.js';

const DIA_MS = 1440 * MINUTO;
const SEMANA_MS = 7 * DIA_MS;
const ETIQUETAS = ['pop', 'rock', 'calma', 'forro'];

/** @param {number} min */
const horario = (min) =>
  min === 1440 ? '24:00' : `${String(Math.floor(min / 60)).padStart(2, '0')}:${String(min % 60).padStart(2, '0')}`;

const talvez = (/** @type {fc.Arbitrary<any>} */ arb) => fc.option(arb, { nil: null });

const regrasArb = fc.record({
  comercial_a_cada_musicas: talvez(fc.integer({ min: 1, max: 6 })),
  comercial_a_cada_min: talvez(fc.integer({ min: 5, max: 90 })),
  musica_marca_a_cada_min: talvez(fc.integer({ min: 10, max: 120 })),
  musica_marca_a_cada_musicas: talvez(fc.integer({ min: 2, max: 10 })),
  intervalo_repeticao_min: fc.integer({ min: 0, max: 240 }),
  vinheta_a_cada_musicas: talvez(fc.integer({ min: 1, max: 8 })),
  vinheta_a_cada_min: talvez(fc.integer({ min: 5, max: 60 })),
  aviso_a_cada_musicas: talvez(fc.integer({ min: 1, max: 8 })),
  aviso_a_cada_min: talvez(fc.integer({ min: 5, max: 60 })),
});

const etiquetasArb = fc.subarray(ETIQUETAS, { maxLength: 2 });

const blocoArb = (/** @type {string[]} */ idsAbertura) =>
  fc
    .record({
      dia_semana: fc.integer({ min: 0, max: 6 }),
      inicio: fc.integer({ min: 0, max: 1410 }),
      duracao: fc.integer({ min: 15, max: 600 }),
      incluir: fc.subarray(ETIQUETAS, { maxLength: 2 }),
      excluir: fc.subarray(ETIQUETAS, { maxLength: 1 }),
      vinhetas: talvez(fc.subarray([...idsAbertura, 'fantasma'])),
    })
    .map(({ inicio, duracao, ...b }) => ({
      ...b,
      inicio: horario(inicio),
      fim: horario(Math.min(1440, inicio + duracao)),
    }));

const campanhaArb = (/** @type {number} */ k) =>
  fc
    .record({
      desloc_inicio: fc.integer({ min: -3, max: 5 }),
      dias: fc.integer({ min: 0, max: 8 }),
      limite_diario: talvez(fc.integer({ min: 1, max: 5 })),
      janela: talvez(fc.tuple(fc.integer({ min: 0, max: 1380 }), fc.integer({ min: 30, max: 720 }))),
      deMusica: fc.integer({ min: 0, max: 4 }).map((x) => x === 0),
    })
    .map((p) => ({ k, ...p }));

/** Datas da campanha relativas ao primeiro dia da simulação (UTC). */
function dataRelativa(/** @type {number} */ base, /** @type {number} */ dias) {
  return new Date(base + dias * DIA_MS).toISOString().slice(0, 10);
}

const cenarioArb = fc
  .record({
    fuso: fc.constantFrom('UTC', 'America/Sao_Paulo', 'America/New_York', 'Europe/Lisbon'),
    nMusicas: fc.integer({ min: 1, max: 12 }),
    etiquetasMusicas: fc.array(etiquetasArb, { minLength: 12, maxLength: 12 }),
    nMarca: fc.integer({ min: 0, max: 2 }),
    nComercial: fc.integer({ min: 0, max: 4 }),
    nVinheta: fc.integer({ min: 0, max: 3 }),
    nAviso: fc.integer({ min: 0, max: 2 }),
    regras: regrasArb,
    inicio: fc.integer({ min: Date.UTC(2025, 0, 1), max: Date.UTC(2027, 11, 1) }),
    semente: fc.integer({ min: 0, max: 2 ** 32 - 1 }),
  })
  .chain((c) => {
    // Aberturas podem citar comerciais: a faixa do comercial passa a poder ser a última.
    const idsAbertura = [
      ...Array.from({ length: c.nVinheta }, (_, i) => `v${i}`),
      ...Array.from({ length: c.nComercial }, (_, i) => `c${i}`),
    ];
    return fc.record({
      cenario: fc.constant(c),
      grade: fc.oneof(fc.constant([]), fc.array(blocoArb(idsAbertura), { minLength: 1, maxLength: 8 })),
      campanhas: fc.array(fc.nat(), { maxLength: 4 }).chain((ks) => fc.tuple(...ks.map((_, i) => campanhaArb(i)))),
    });
  })
  .map(({ cenario: c, grade, campanhas }) => {
    const faixas = [
      ...Array.from({ length: c.nMusicas }, (_, i) => faixa(`m${i}`, 'musica', { etiquetas: c.etiquetasMusicas[i] })),
      ...Array.from({ length: c.nMarca }, (_, i) => faixa(`b${i}`, 'musica_marca')),
      ...Array.from({ length: c.nComercial }, (_, i) => faixa(`c${i}`, 'comercial')),
      ...Array.from({ length: c.nVinheta }, (_, i) => faixa(`v${i}`, 'vinheta')),
      ...Array.from({ length: c.nAviso }, (_, i) => faixa(`a${i}`, 'aviso')),
    ];
    // Cada campanha tem sua própria faixa comercial (algumas inexistentes), para
    // contar por faixa; umas poucas apontam para uma música, que não zera os contadores.
    const comerciais = campanhas.map((p) => ({
      id: `camp${p.k}`,
      faixa_id: p.deMusica ? 'm0' : `c${p.k}`,
      inicio_data: dataRelativa(c.inicio, p.desloc_inicio),
      fim_data: dataRelativa(c.inicio, p.desloc_inicio + p.dias),
      limite_diario: p.limite_diario,
      horario_inicio: p.janela && horario(p.janela[0]),
      horario_fim: p.janela && horario(Math.min(1440, p.janela[0] + p.janela[1])),
    }));
    const r = validarManifesto({ ...documentoBase(), fuso: c.fuso, regras: c.regras, faixas, grade, comerciais });
    if (!r.ok) throw new Error(JSON.stringify(r.falhas));
    return { manifesto: r.manifesto, inicio: c.inicio, semente: c.semente };
  });

/**
 * Bloco atual calculado à parte, para conferir a decisão.
 * @param {any} manifesto
 * @param {{ diaSemana: number, minutos: number }} local
 */
function blocoDe(manifesto, local) {
  return (
    manifesto.grade.find(
      (/** @type {any} */ b) =>
        b.dia_semana === local.diaSemana &&
        minutosDoDia(b.inicio) <= local.minutos &&
        local.minutos < minutosDoDia(b.fim),
    ) ?? null
  );
}

/** Lista da qual a música sairia, sem contar a última faixa. */
function musicasDoMomento(/** @type {any} */ manifesto, /** @type {any} */ bloco) {
  const pool = manifesto.faixas.filter((/** @type {any} */ f) => f.tipo === 'musica');
  if (!bloco) return pool;
  const casam = pool.filter(
    (/** @type {any} */ f) =>
      (bloco.incluir.length === 0 || f.etiquetas.some((/** @type {string} */ t) => bloco.incluir.includes(t))) &&
      !f.etiquetas.some((/** @type {string} */ t) => bloco.excluir.includes(t)),
  );
  return casam.length > 0 ? casam : pool;
}

/**
 * Uma semana de escolhas, de 2 a 7 minutos entre elas, conferindo as
 * propriedades a cada passo.
 * @param {{ manifesto: any, inicio: number, semente: number }} cenario
 */
function simularSemana({ manifesto, inicio, semente }) {
  const aleatorio = criarMulberry32(semente);
  // o mesmo sorteio, para escolher também com o histórico inteiro do dia
  const aleatorioCheio = criarMulberry32(semente);
  /** @type {{ faixa_id: string, tocou_em_ms: number }[]} */
  let historicoCheio = [];
  const passos = criarMulberry32(semente ^ 0x5bd1e995);
  const limites = new Map(manifesto.comerciais.map((/** @type {any} */ c) => [c.faixa_id, c.limite_diario]));
  /** @type {Map<string, number>} */
  const tocadasPorDia = new Map();
  const aberturas = new Set();
  let estado = estadoVazio();
  for (let t = inicio; t < inicio + SEMANA_MS; t += Math.floor((2 + passos() * 5) * MINUTO)) {
    const anterior = estado.historico.at(-1);
    const escolha = escolherProxima(manifesto, estado, t, aleatorio);
    historicoCheio = historicoCheio.filter((e) => e.tocou_em_ms > t - DIA_MS);
    const comCheio = escolherProxima(manifesto, { ...estado, historico: historicoCheio }, t, aleatorioCheio);
    assert.deepEqual(
      [comCheio.faixa.id, comCheio.motivo],
      [escolha.faixa.id, escolha.motivo],
      'o histórico compacto mudou a escolha',
    );
    historicoCheio.push({ faixa_id: escolha.faixa.id, tocou_em_ms: t });
    const local = horaLocal(t, manifesto.fuso);
    const bloco = blocoDe(manifesto, local);
    const { faixa: f, motivo } = escolha;

    if (anterior && anterior.faixa_id === f.id) {
      assert.match(motivo, /só existe esta faixa disponível/);
      assert.ok(
        musicasDoMomento(manifesto, bloco).every((/** @type {any} */ m) => m.id === f.id),
        motivo,
      );
    }

    if (f.tipo === 'comercial' && manifesto.grade.length > 0) assert.ok(bloco, `comercial fora da grade: ${motivo}`);

    if (f.tipo === 'comercial' && motivo.startsWith('Comercial:')) {
      const chave = `${f.id} ${local.data}`;
      const n = (tocadasPorDia.get(chave) ?? 0) + 1;
      tocadasPorDia.set(chave, n);
      const limite = limites.get(f.id);
      if (limite != null) assert.ok(n <= limite, `${chave}: ${n} > ${limite}`);
    }

    if (motivo.startsWith('Vinheta de abertura')) {
      assert.ok(bloco && local.minutos - minutosDoDia(bloco.inicio) <= 10);
      const chave = `${local.data} ${bloco.inicio}`;
      assert.ok(!aberturas.has(chave), `abertura repetida: ${chave}`);
      aberturas.add(chave);
    }

    const guardado = JSON.stringify(escolha.estado);
    assert.equal(JSON.stringify(lerEstado(JSON.parse(guardado))), guardado, 'o estado novo não valida de novo');
    assert.ok(
      escolha.estado.historico.every((e) => e.tocou_em_ms > t - DIA_MS && e.tocou_em_ms <= t),
      'histórico além de 24 h',
    );
    const ids = escolha.estado.historico.map((e) => e.faixa_id);
    assert.equal(new Set(ids).size, ids.length, 'uma faixa duas vezes no histórico');
    estado = escolha.estado;
  }
}

test('uma semana de escolhas respeita as regras invariantes', () => {
  fc.assert(fc.property(cenarioArb, simularSemana), { numRuns: 15 });
});

test('o manifesto validado valida de novo igual a si mesmo', () => {
  fc.assert(
    fc.property(cenarioArb, ({ manifesto }) => {
      const r = validarManifesto(JSON.parse(JSON.stringify(manifesto)));
      assert.ok(r.ok);
      assert.deepEqual(r.ok && r.manifesto, manifesto);
    }),
    { numRuns: 100 },
  );
});
