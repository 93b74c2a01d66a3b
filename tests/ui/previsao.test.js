import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { escolherProxima } from '../../ui/js/autodj.js';
import { criarMulberry32 } from '../../ui/js/aleatorio.js';
import { estadoVazio } from '../../ui/js/estado-autodj.js';
import { HORIZONTE_MS, preverProgramacao, preverTudo, tempoNoAr } from '../../ui/js/previsao.js';
import { criarProgramacaoPrevista, linhasDaPrevisao, proximaEscolhaEm } from '../../ui/js/programacao.js';
import { CROSSFADE_MS } from '../../ui/js/tocador.js';
import { REGRAS_DESLIGADAS, documentoBase, faixa, manifestoCom, MINUTO, sempre, utc } from './apoio.js';
import { montarRadio } from './apoio-radio.js';

// 2026-12-07 é segunda-feira. Com o cross-fade de 2 s, uma música de 182 s
// ocupa 3 min no ar e um comercial ou vinheta de 32 s, 30 s.
const CROSSFADE = 2000;
const musicas = (/** @type {number} */ n) =>
  Array.from({ length: n }, (_, i) => faixa(`m${i + 1}`, 'musica', { duracao_ms: 182000 }));
const curta = (/** @type {string} */ id, /** @type {string} */ tipo) => faixa(id, tipo, { duracao_ms: 32000 });
const campanha = (/** @type {string} */ id, /** @type {string} */ faixa_id, extra = {}) => ({
  id,
  faixa_id,
  inicio_data: '2026-01-01',
  fim_data: '2026-12-31',
  ...extra,
});

/**
 * A seção ligada a um player falso que dá sempre o mesmo instantâneo; as
 * fatias ociosas ficam numa fila que o teste roda.
 * @param {any} manifesto
 * @param {() => boolean} [visivel]
 */
function montarPrevista(manifesto, visivel) {
  /** @type {((prazo: { timeRemaining: () => number }) => void)[]} */
  const fila = [];
  /** @type {any[]} */
  const entregues = [];
  /** @type {Map<string, () => void>} */
  const ouvintes = new Map();
  let instantaneos = 0;
  const player = {
    instantaneo: () => {
      instantaneos += 1;
      return {
        manifesto,
        estado: estadoVazio(),
        adiante: null,
        adianteEm: 0,
        aleatorio: sempre(0),
        atual: null,
        posicao: { segundos: 0, duracao: 0 },
      };
    },
    /** @param {'comecar' | 'manifesto'} nome @param {() => void} fn */
    ao: (nome, fn) => {
      ouvintes.set(nome, fn);
      return () => {};
    },
  };
  const p = criarProgramacaoPrevista({
    player,
    tela: { calculando: () => {}, programacao: (l) => entregues.push(l) },
    agora: () => utc('2026-12-07T11:00'),
    ocioso: (fn) => fila.push(fn),
    visivel,
  });
  return { p, fila, entregues, ouvintes, instantaneos: () => instantaneos };
}

/**
 * @param {any} manifesto
 * @param {string} inicio
 * @param {any} [estado]
 */
function prever(manifesto, inicio, estado = estadoVazio()) {
  const t = utc(inicio);
  return preverTudo({
    manifesto,
    estado,
    aleatorio: sempre(0),
    proximaEmMs: t,
    ateMs: t + HORIZONTE_MS,
    crossfadeMs: CROSSFADE,
  });
}

/** Itens em forma curta: "3" para músicas, "HH:MM:SS id motivo" para faixas. @param {any[]} itens */
function curtos(itens) {
  return itens.map((i) =>
    i.tipo === 'musicas'
      ? String(i.quantidade)
      : `${new Date(i.emMs).toISOString().slice(11, 19)} ${i.faixa.id}${i.abertura ? ' (abertura)' : ''} ${i.motivo}`,
  );
}

describe('programação prevista', () => {
  test('tabela de rádios: cada item de regra na hora certa, com o motivo do AutoDJ', () => {
    const com = curta('com1', 'comercial');
    /** @type {[string, any, string, any, string[], ((itens: string[]) => void)?][]} */
    const casos = [
      [
        'comercial a cada 3 músicas',
        manifestoCom({
          regras: { comercial_a_cada_musicas: 3 },
          faixas: [...musicas(6), com],
          comerciais: [campanha('c1', 'com1')],
        }),
        '2026-12-07T08:00',
        estadoVazio(),
        [
          '3',
          '08:09:00 com1 Comercial: 3 músicas desde o último (regra: a cada 3). Execução 1 hoje.',
          '3',
          '08:18:30 com1 Comercial: 3 músicas desde o último (regra: a cada 3). Execução 2 hoje.',
        ],
        (itens) => assert.equal(itens.filter((i) => i.includes('com1')).length, 12),
      ],
      [
        'comercial a cada 20 minutos',
        manifestoCom({
          regras: { comercial_a_cada_min: 20 },
          faixas: [...musicas(6), com],
          comerciais: [campanha('c1', 'com1')],
        }),
        '2026-12-07T08:00',
        estadoVazio(),
        [
          '8',
          '08:24:00 com1 Comercial: 21 min desde o último (regra: a cada 20 min). Execução 1 hoje.',
          '7',
          '08:45:30 com1 Comercial: 22 min desde o último (regra: a cada 20 min). Execução 2 hoje.',
        ],
      ],
      [
        'janela da campanha abre em 40 minutos',
        manifestoCom({
          regras: { comercial_a_cada_musicas: 2 },
          faixas: [...musicas(20), com],
          comerciais: [campanha('c1', 'com1', { horario_inicio: '09:00', horario_fim: '12:00' })],
        }),
        '2026-12-07T08:20',
        estadoVazio(),
        ['15', '09:05:00 com1 Comercial: 15 músicas desde o último (regra: a cada 2). Execução 1 hoje.', '2'],
      ],
      [
        'limite diário já alcançado: nenhum comercial',
        manifestoCom({
          regras: { comercial_a_cada_musicas: 2 },
          faixas: [...musicas(60), com],
          comerciais: [campanha('c1', 'com1', { limite_diario: 2 })],
        }),
        '2026-12-07T08:00',
        { ...estadoVazio(), dia: '2026-12-07', execucoes_hoje: { c1: 2 } },
        ['40'],
      ],
      [
        'bloco da grade começa em 30 minutos com vinheta de abertura',
        manifestoCom({
          faixas: [...musicas(60), curta('abre', 'vinheta')],
          grade: [{ dia_semana: 1, inicio: '09:00', fim: '12:00', vinhetas: ['abre'] }],
        }),
        '2026-12-07T08:30',
        estadoVazio(),
        [
          '10',
          '09:00:00 abre (abertura) Vinheta de abertura do bloco das 09:00 (toca uma vez, no começo do bloco).',
          '30',
        ],
      ],
      [
        'música da marca a cada 4 músicas e aviso a cada 30 minutos',
        manifestoCom({
          regras: { musica_marca_a_cada_musicas: 4, aviso_a_cada_min: 30 },
          faixas: [...musicas(30), faixa('marca', 'musica_marca', { duracao_ms: 182000 }), curta('av', 'aviso')],
        }),
        '2026-12-07T08:00',
        estadoVazio(),
        [
          '4',
          '08:12:00 marca Música da marca: 4 músicas desde a última (regra: a cada 4).',
          '4',
          '08:27:00 marca Música da marca: 4 músicas desde a última (regra: a cada 4).',
          '1',
          '08:33:00 av Aviso: 30 min desde o último (regra: a cada 30 min).',
        ],
      ],
    ];
    for (const [nome, manifesto, inicio, estado, comeco, extra] of casos) {
      const itens = curtos(prever(manifesto, inicio, estado));
      assert.deepEqual(itens.slice(0, comeco.length), comeco, nome);
      extra?.(itens);
    }
  });

  test('a escolha já adiantada é a primeira; estado e fonte de verdade ficam como estavam', () => {
    const manifesto = manifestoCom({
      regras: { comercial_a_cada_musicas: 2 },
      faixas: [...musicas(10), curta('com1', 'comercial')],
      comerciais: [campanha('c1', 'com1')],
    });
    const t = utc('2026-12-07T08:00');
    const fonte = criarMulberry32(42);
    const estado = Object.freeze(escolherProxima(manifesto, estadoVazio(), t - 3 * MINUTO, fonte).estado);
    const copiaDoEstado = structuredClone(estado);
    const adiante = escolherProxima(manifesto, estado, t - MINUTO, fonte);
    const itens = preverTudo({
      manifesto,
      estado,
      adiante,
      aleatorio: fonte.copiar(),
      proximaEmMs: t,
      ateMs: t + 30 * MINUTO,
      crossfadeMs: CROSSFADE,
    });
    assert.deepEqual(curtos(itens).slice(0, 2), [
      '1',
      '08:03:00 com1 Comercial: 2 músicas desde o último (regra: a cada 2). Execução 1 hoje.',
    ]);
    assert.deepEqual(estado, copiaDoEstado);
    // a fonte de verdade segue de onde estava: a cópia sorteou à parte
    const igual = criarMulberry32(42);
    igual();
    igual();
    assert.equal(fonte(), igual());
  });

  test('com a mesma sequência aleatória, as músicas previstas são as que tocam', () => {
    const manifesto = manifestoCom({ faixas: musicas(40), regras: { comercial_a_cada_musicas: null } });
    const t = utc('2026-12-07T08:00');
    const fonte = criarMulberry32(9);
    const previstas = [];
    const passos = preverProgramacao({
      manifesto,
      estado: estadoVazio(),
      aleatorio: fonte.copiar(),
      proximaEmMs: t,
      ateMs: t + 30 * MINUTO,
      crossfadeMs: CROSSFADE,
    });
    let n = 0;
    while (!passos.next().done) n += 1;
    let estado = estadoVazio();
    for (let i = 0; i < n; i++) {
      const e = escolherProxima(manifesto, estado, t + i * 3 * MINUTO, fonte);
      previstas.push(e.faixa.id);
      estado = e.estado;
    }
    assert.equal(n, 10);
    assert.equal(new Set(previstas).size, 10);
    assert.deepEqual(
      estado.historico.map((h) => h.faixa_id),
      previstas,
    );
  });

  test('tempo no ar: começo e fim marcados, duração, cross-fade e o mínimo de 1 s', () => {
    /** @type {[Record<string, unknown>, number, number][]} */
    const casos = [
      [{ duracao_ms: 180000 }, 2000, 178000],
      [{ duracao_ms: 180000, inicio_som_ms: 5000, fim_som_ms: 170000 }, 2000, 163000],
      [{ duracao_ms: 180000, fim_som_ms: 200000 }, 0, 180000],
      [{ duracao_ms: 1500 }, 2000, 1000],
    ];
    for (const [extra, cf, esperado] of casos)
      assert.equal(tempoNoAr(/** @type {any} */ (faixa('x', 'musica', extra)), cf), esperado);
  });
});

describe('seção na página', () => {
  const manifesto = manifestoCom({
    fuso: 'America/Sao_Paulo',
    regras: { comercial_a_cada_musicas: 1 },
    faixas: [...musicas(3), curta('com1', 'comercial')],
    comerciais: [campanha('c1', 'com1')],
  });

  test('linhas com a hora no fuso da rádio e as músicas contadas', () => {
    const t = utc('2026-12-07T11:00'); // 08:00 em São Paulo
    const linhas = linhasDaPrevisao(
      [
        { tipo: 'musicas', quantidade: 1 },
        { tipo: 'faixa', emMs: t, faixa: manifesto.faixas[3], motivo: 'Comercial: x', abertura: false },
        {
          tipo: 'faixa',
          emMs: t + 90 * MINUTO,
          faixa: manifesto.faixas[0],
          motivo: 'Vinheta de abertura',
          abertura: true,
        },
        { tipo: 'musicas', quantidade: 3 },
      ],
      manifesto.fuso,
    );
    assert.deepEqual(linhas, [
      { musicas: '1 música' },
      { hora: '08:00', titulo: 'Título com1', tipo: 'Comercial', motivo: 'Comercial: x' },
      { hora: '09:30', titulo: 'Título m1', tipo: 'Abertura do bloco', motivo: 'Vinheta de abertura' },
      { musicas: '3 músicas' },
    ]);
  });

  test('próxima escolha: fim audível da atual menos o cross-fade; duração do manifesto no começo', () => {
    const atual = /** @type {any} */ ({ id: 'm1', fimSomMs: null });
    const agora = 1_000_000;
    /** @type {[any, number][]} */
    const casos = [
      [{ atual: null, posicao: { segundos: 0, duracao: 0 } }, agora],
      [{ atual, posicao: { segundos: 100, duracao: 182 } }, agora + 80000],
      [{ atual, posicao: { segundos: 0, duracao: 0 } }, agora + 180000],
      [{ atual: { ...atual, fimSomMs: 150000 }, posicao: { segundos: 149, duracao: 182 } }, agora],
    ];
    for (const [inst, esperado] of casos)
      assert.equal(proximaEscolhaEm({ manifesto, ...inst }, agora, CROSSFADE), esperado);
  });

  test('renova em fatias no tempo ocioso; uma renovação nova cancela a que corria', () => {
    const { p, fila, entregues, ouvintes } = montarPrevista(manifesto);
    p.ligar();
    ouvintes.get('comecar')?.();
    fila.shift()?.({ timeRemaining: () => 0 }); // uma escolha por fatia sem folga
    ouvintes.get('manifesto')?.(); // a anterior para
    let fatias = 0;
    while (fila.length) {
      fila.shift()?.({ timeRemaining: () => 0 });
      fatias += 1;
    }
    assert.equal(entregues.length, 1);
    assert.ok(fatias > 40, String(fatias));
    assert.equal(entregues[0][0].musicas, '1 música');
    assert.equal(entregues[0][1].hora, '08:03');
  });

  test('com a seção fora da vista não refaz; ao aparecer refaz uma vez, só se alguma renovação foi pulada', () => {
    let aVista = false;
    const m = montarPrevista(manifesto, () => aVista);
    const { p, fila, entregues, ouvintes } = m;
    p.ligar();
    const esvaziar = () => {
      while (fila.length) fila.shift()?.({ timeRemaining: () => 50 });
    };
    // escondida: nem a cópia do estado nem fatias
    ouvintes.get('comecar')?.();
    ouvintes.get('manifesto')?.();
    p.aoMostrar();
    assert.deepEqual([m.instantaneos(), fila.length, entregues.length], [0, 0, 0]);
    aVista = true;
    p.aoMostrar();
    esvaziar();
    assert.deepEqual([m.instantaneos(), entregues.length], [1, 1]);
    assert.ok(entregues[0].length > 0);
    // nada pulado desde então: mostrar de novo não refaz
    p.aoMostrar();
    assert.deepEqual([m.instantaneos(), fila.length], [1, 0]);
    // à vista, cada faixa refaz na hora
    ouvintes.get('comecar')?.();
    esvaziar();
    assert.deepEqual([m.instantaneos(), entregues.length], [2, 2]);
    // esconder no meio cancela a que corria
    ouvintes.get('comecar')?.();
    aVista = false;
    ouvintes.get('comecar')?.();
    esvaziar();
    assert.deepEqual([m.instantaneos(), entregues.length], [3, 2]);
  });
});

describe('previsão e o player de verdade', () => {
  /** Músicas contadas; as outras como "HH:MM:SS id". @param {{ id: string, tipo: string, em: number }[]} faixas */
  function resumo(faixas) {
    /** @type {string[]} */
    const linhas = [];
    let seguidas = 0;
    for (const f of faixas) {
      if (f.tipo === 'musica') {
        seguidas += 1;
        continue;
      }
      if (seguidas > 0) linhas.push(String(seguidas));
      seguidas = 0;
      linhas.push(`${new Date(f.em).toISOString().slice(11, 19)} ${f.id}`);
    }
    if (seguidas > 0) linhas.push(String(seguidas));
    return linhas;
  }

  test('regras por minuto e por contagem: as faixas previstas tocam nessas horas, por duas horas', async () => {
    const doc = (/** @type {Record<string, unknown>} */ regras, extra = {}) => ({
      ...documentoBase(),
      fuso: 'UTC',
      regras: { ...REGRAS_DESLIGADAS, ...regras },
      faixas: [
        ...musicas(40),
        faixa('marca1', 'musica_marca', { duracao_ms: 182000 }),
        faixa('marca2', 'musica_marca', { duracao_ms: 182000 }),
        curta('com1', 'comercial'),
        curta('vin1', 'vinheta'),
      ],
      comerciais: [campanha('c1', 'com1')],
      ...extra,
    });
    // 2026-12-07 é segunda: um bloco até as 09:00 e outro com vinheta de abertura
    const grade = [
      { dia_semana: 1, inicio: '08:00', fim: '09:00' },
      { dia_semana: 1, inicio: '09:00', fim: '12:00', vinhetas: ['vin1'] },
    ];
    /** [caso, regras, o resto do documento, as faixas de regra que a previsão tem de mostrar] */
    /** @type {[string, Record<string, unknown>, Record<string, unknown>, string[]][]} */
    const casos = [
      [
        'marca a cada 10 min, comercial a cada 15 min',
        { musica_marca_a_cada_min: 10, comercial_a_cada_min: 15 },
        {},
        ['marca1', 'com1'],
      ],
      [
        'marca a cada 5 músicas, comercial a cada 3, vinheta a cada 4',
        { musica_marca_a_cada_musicas: 5, comercial_a_cada_musicas: 3, vinheta_a_cada_musicas: 4 },
        {},
        ['marca1', 'com1', 'vin1'],
      ],
      [
        'comercial a cada 2 músicas com a janela abrindo às 09:00 e abertura de bloco',
        { comercial_a_cada_musicas: 2 },
        { grade, comerciais: [campanha('c1', 'com1', { horario_inicio: '09:00', horario_fim: '10:00' })] },
        ['09:00:00 vin1', 'com1'],
      ],
    ];
    for (const [nome, regras, extra, mostradas] of casos) {
      const r = montarRadio({ documento: doc(regras, extra), inicio: utc('2026-12-07T08:00') });
      await r.comecar();
      await r.tocarAteComecarem(4);
      const agora = r.relogio.agora();
      const inst = r.player.instantaneo();
      assert.ok(inst.manifesto && inst.atual, nome);
      const proximaEmMs = proximaEscolhaEm(inst, agora, CROSSFADE_MS);
      const ateMs = proximaEmMs + HORIZONTE_MS;
      const previstas = preverTudo({
        manifesto: inst.manifesto,
        estado: inst.estado,
        adiante: inst.adiante,
        adianteEm: inst.adianteEm,
        aleatorio: inst.aleatorio,
        proximaEmMs,
        ateMs,
        crossfadeMs: CROSSFADE_MS,
      });
      await r.tocarAte(ateMs);
      r.player.desligar();
      const tipo = new Map(inst.manifesto.faixas.map((f) => [f.id, f.tipo]));
      const tocadas = r.tocadas
        .filter((t) => t.em > agora && t.em < ateMs)
        .map((t) => ({ ...t, tipo: tipo.get(t.id) ?? '?' }));
      const doPrevisto = previstas.map((i) =>
        i.tipo === 'musicas' ? String(i.quantidade) : `${new Date(i.emMs).toISOString().slice(11, 19)} ${i.faixa.id}`,
      );
      for (const m of mostradas)
        assert.ok(
          doPrevisto.some((l) => l.includes(m)),
          `${nome}: ${m} em ${doPrevisto}`,
        );
      assert.deepEqual(doPrevisto, resumo(tocadas), nome);
    }
  });
});
