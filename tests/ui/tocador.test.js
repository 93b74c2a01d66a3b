import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ERRO_DURANTE,
  ERRO_SEM_SOM,
  ERRO_TRAVADO,
  Tocador,
  faixaTocadorDe,
  fimAudivel,
  tipoDeMidia,
} from '../../ui/js/tocador.js';
import { AudioFalso, EnderecosFalsos, RelogioFalso, bytes, esvaziar } from './apoio-tocador.js';

/** @param {string} id @param {string} [tipo] @param {Record<string, unknown>} [extra] */
function faixa(id, tipo = 'musica', extra = {}) {
  return faixaTocadorDe(
    /** @type {any} */ ({
      id,
      tipo,
      titulo: `Título ${id}`,
      artista: null,
      duracao_ms: 180000,
      inicio_som_ms: null,
      fim_som_ms: null,
      sha256_opus: '0'.repeat(64),
      etiquetas: [],
      ...extra,
    }),
  );
}

/**
 * Tocador com peças falsas. `faixas` é a ordem das escolhas (em ciclo);
 * ids em `falhas` não carregam.
 * ids em `vazias` carregam bytes que decodificam para nada: como no
 * Chromium com um Opus sem amostras, play() resolve, a duração é 6,5 ms e
 * o fim chega na hora.
 * `silencios`: os trechos calados de cada faixa, como o núcleo os mede.
 * `semMedida`: quantas perguntas por faixa o núcleo responde que ainda não a mediu.
 * `cessao`: se a página quer passar a vez perto do fim e o que ceder responde.
 * @param {{ faixas?: ReturnType<typeof faixa>[], falhas?: Set<string>, vazias?: Set<string>, escolhaLanca?: boolean, silencios?: Map<string, [number, number][]>, semMedida?: Map<string, number>, cessao?: { quer: (f: { tipo: string }) => boolean, responder: () => Promise<boolean> } }} [opcoes]
 */
function montar({
  faixas = ['a', 'b', 'c', 'd'].map((id) => faixa(id)),
  falhas = new Set(),
  vazias = new Set(),
  escolhaLanca = false,
  silencios = new Map(),
  semMedida = new Map(),
  cessao = undefined,
} = {}) {
  const relogio = new RelogioFalso();
  const enderecos = new EnderecosFalsos();
  /** @type {AudioFalso[]} */
  const audios = [];
  /** @type {unknown[][]} */
  const chamadas = [];
  /** o que cada começo disse da faixa que saiu: pulada ou não */
  /** @type {boolean[]} */
  const saiuPulada = [];
  let i = 0;
  const eventos = {
    pedirProxima: () => {
      chamadas.push(['pedirProxima']);
      if (escolhaLanca) throw new Error('O manifesto não tem faixas.');
      return faixas.length ? faixas[i++ % faixas.length] : null;
    },
    /** @param {{id: string}} f @param {boolean} pulada */
    aoComecar: (f, pulada) => {
      chamadas.push(['comecar', f.id]);
      saiuPulada.push(pulada);
    },
    /** @param {boolean} p */
    aoPausar: (p) => chamadas.push(['pausa', p]),
    /** @param {{id: string} | null} f @param {string} m */
    aoErro: (f, m) => chamadas.push(['erro', f?.id ?? null, m]),
    /** @param {number} s @param {number} d */
    aoProgresso: (s, d) => chamadas.push(['progresso', s, d]),
    /** @param {{id: string}} f */
    aoSilencio: (f) => chamadas.push(['silencio', f.id]),
    ...(cessao && {
      /** @param {{ tipo: string }} f */
      querCeder: (f) => cessao.quer(f),
      ceder: () => {
        chamadas.push(['ceder']);
        return cessao.responder();
      },
    }),
  };
  /** @param {string} id */
  const carregar = async (id) => {
    if (falhas.has(id)) throw `erro de arquivo no cofre: ${id}`;
    return vazias.has(id) ? bytes(0) : bytes();
  };
  const criarAudio = () => {
    const a = new AudioFalso(relogio);
    const tocar = a.play.bind(a);
    a.play = () => {
      if (enderecos.vivos.get(a.src)?.size !== 0) return tocar();
      a.duration = 0.0065;
      const p = tocar();
      a.emitir('ended');
      return p;
    };
    audios.push(a);
    return a;
  };
  /** quantas vezes os trechos de cada faixa foram perguntados */
  /** @type {Map<string, number>} */
  const perguntas = new Map();
  /** @param {string} id */
  const silenciosDe = async (id) => {
    const n = (perguntas.get(id) ?? 0) + 1;
    perguntas.set(id, n);
    if (id === 'lanca') throw new Error('ponte fechada');
    if (n <= (semMedida.get(id) ?? 0)) return null;
    return silencios.get(id) ?? [];
  };
  const tocador = new Tocador({ carregar, eventos, relogio, criarAudio, enderecos, silenciosDe });
  return {
    tocador,
    relogio,
    enderecos,
    audios,
    chamadas,
    saiuPulada,
    perguntas,
    ativo: () => /** @type {AudioFalso} */ (tocador.decks[tocador.ativo].el),
    inativo: () => /** @type {AudioFalso} */ (tocador.decks[1 - tocador.ativo].el),
    /** @param {string} nome */
    de: (nome) => chamadas.filter((c) => c[0] === nome),
  };
}

/** Começa a primeira faixa e lhe dá uma duração. @param {ReturnType<typeof montar>} m */
async function comecar(m, duracao = 200) {
  m.tocador.iniciar();
  await esvaziar();
  m.ativo().duration = duracao;
  return m.ativo();
}

/** Nível de um deck (volume do elemento sem o volume geral). @param {AudioFalso} el @param {number} [geral] */
function nivel(el, geral = 0.8) {
  return el.volume / geral;
}

const quase = (/** @type {number} */ a, /** @type {number} */ b, msg = '') =>
  assert.ok(Math.abs(a - b) < 1e-9, `${a} ≠ ${b} ${msg}`);

describe('faixas e tipos de mídia', () => {
  test('tipo de mídia por formato; desconhecido vira audio/mpeg', () => {
    const casos = [
      ['mp3', 'audio/mpeg'],
      ['ogg', 'audio/ogg'],
      ['opus', 'audio/ogg'],
      ['m4a', 'audio/mp4'],
      ['aac', 'audio/mp4'],
      ['wav', 'audio/wav'],
      ['flac', 'audio/flac'],
      ['wma', 'audio/mpeg'],
      ['', 'audio/mpeg'],
    ];
    for (const [formato, tipo] of casos) assert.equal(tipoDeMidia(formato), tipo, formato);
  });

  test('só música comum fica destravada; formato opus e tamanho 0', () => {
    const casos = [
      ['musica', false],
      ['musica_marca', true],
      ['comercial', true],
      ['vinheta', true],
      ['aviso', true],
    ];
    for (const [tipo, travada] of casos) {
      const f = faixa('x', String(tipo), { artista: 'Banda', inicio_som_ms: 1500, fim_som_ms: 9000 });
      assert.deepEqual(f, {
        id: 'x',
        titulo: 'Título x',
        artista: 'Banda',
        formato: 'opus',
        tamanho: 0,
        tipo,
        inicioSomMs: 1500,
        fimSomMs: 9000,
        travada,
      });
    }
  });

  test('fim audível: marcado, duração, o menor dos dois, desconhecido', () => {
    const casos = [
      [null, 200, 200],
      [180000, 200, 180],
      [250000, 200, 200],
      [0, 200, 200],
      [180000, NaN, 180],
      [null, NaN, null],
      [null, Infinity, null],
    ];
    for (const [fim, duracao, esperado] of casos) {
      assert.equal(
        fimAudivel(faixa('x', 'musica', { fim_som_ms: fim }), Number(duracao)),
        esperado,
        `${fim} ${duracao}`,
      );
    }
  });
});

describe('início e troca de faixa', () => {
  test('a primeira faixa vai para o outro deck, com o endereço do Blob e nível cheio', async () => {
    const m = montar();
    assert.deepEqual(
      m.audios.map((a) => a.preload),
      ['auto', 'auto'],
    );
    await comecar(m);
    assert.equal(m.tocador.ativo, 1);
    assert.deepEqual(m.de('comecar'), [['comecar', 'a']]);
    assert.equal(m.tocador.tocando()?.id, 'a');
    const el = m.ativo();
    assert.equal(el.paused, false);
    assert.equal(el.volume, 0.8);
    const blob = m.enderecos.vivos.get(el.src);
    assert.ok(blob, 'src é um endereço vivo');
    assert.equal(blob.type, 'audio/ogg');
    assert.equal(blob.size, 16);
  });

  test('iniciar com faixa atual não troca; troca em andamento ignora outra', async () => {
    const m = montar();
    await comecar(m);
    m.tocador.iniciar();
    await esvaziar();
    assert.equal(m.de('pedirProxima').length, 1);
    m.ativo().emitir('ended');
    m.ativo().emitir('error');
    await esvaziar();
    assert.equal(m.de('pedirProxima').length, 2, 'o erro chegou com a troca do fim em curso');
  });

  test('retomar sem faixa e sem pausa começa a rádio; alternarPausa sem faixa não', async () => {
    const m = montar();
    m.tocador.alternarPausa();
    await esvaziar();
    assert.equal(m.de('comecar').length, 0);
    m.tocador.retomar();
    await esvaziar();
    assert.deepEqual(m.de('comecar'), [['comecar', 'a']]);
    assert.deepEqual(m.de('pausa'), []);
  });

  test('inicio_som_ms: a faixa começa 1,5 s adentro', async () => {
    const m = montar({ faixas: [faixa('a', 'musica', { inicio_som_ms: 1500 })] });
    const el = await comecar(m);
    assert.equal(el.currentTime, 1.5);
  });

  test('o fim marcado dispara a troca 2 s antes, e o progresso sai a cada posição', async () => {
    const casos = [
      { fim: 180000, duracao: 200, antes: 177.9, gatilho: 178 },
      { fim: null, duracao: 200, antes: 197.9, gatilho: 198 },
      { fim: 250000, duracao: 200, antes: 197.9, gatilho: 198 },
    ];
    for (const { fim, duracao, antes, gatilho } of casos) {
      const m = montar({ faixas: [faixa('a', 'musica', { fim_som_ms: fim }), faixa('b')] });
      const el = await comecar(m, duracao);
      el.em(antes);
      await esvaziar();
      assert.equal(m.de('pedirProxima').length, 1, `antes de ${gatilho}`);
      assert.deepEqual(m.de('progresso').at(-1), ['progresso', antes, duracao]);
      el.em(gatilho);
      await esvaziar();
      assert.deepEqual(
        m.de('comecar'),
        [
          ['comecar', 'a'],
          ['comecar', 'b'],
        ],
        `em ${gatilho}`,
      );
      assert.equal(nivel(m.ativo()), 0, 'a nova entra do zero');
    }
  });

  test('posição que passa do aviso de fim durante a pausa só troca depois da retomada', async () => {
    const m = montar();
    const el = await comecar(m);
    el.em(197.9);
    m.tocador.pausar();
    // o áudio ainda toca enquanto desce a pausa, e a posição passa do aviso
    m.relogio.andar(100);
    el.em(198.2);
    m.relogio.andar(200);
    await esvaziar();
    assert.equal(el.paused, true);
    assert.equal(m.de('comecar').length, 1);
    assert.equal(m.tocador.pausado(), true);
    m.tocador.retomar();
    el.em(198.3);
    await esvaziar();
    assert.deepEqual(m.de('comecar'), [
      ['comecar', 'a'],
      ['comecar', 'b'],
    ]);
  });

  test('sem duração conhecida não há progresso nem troca pelo fim', async () => {
    const m = montar();
    const el = await comecar(m, NaN);
    el.em(1);
    await esvaziar();
    assert.equal(m.de('progresso').length, 0);
    assert.equal(m.de('pedirProxima').length, 1);
  });

  test('cross-fade: níveis a cada passo de 50 ms e o deck que sai é solto no fim', async () => {
    const m = montar();
    const el = await comecar(m);
    el.em(198);
    await esvaziar();
    const entra = m.ativo();
    assert.notEqual(entra, el);
    const passos = [1, 2, 10, 20, 39, 40];
    let feito = 0;
    for (const k of passos) {
      m.relogio.andar((k - feito) * 50);
      feito = k;
      quase(nivel(entra), k / 40, `entrando no passo ${k}`);
      if (k < 40) {
        quase(nivel(el), 1 - k / 40, `saindo no passo ${k}`);
        assert.equal(el.paused, false);
      }
    }
    assert.equal(el.paused, true);
    assert.equal(el.src, '');
    assert.equal(el.cargas, 1);
    assert.equal(m.enderecos.vivos.size, 1);
    assert.equal(m.tocador.decks[1 - m.tocador.ativo].url, null);
  });

  test('tempo do fade por causa da troca', async () => {
    /** @type {[string, (m: ReturnType<typeof montar>, el: AudioFalso) => void, number][]} */
    const casos = [
      ['fim da faixa', (_m, el) => el.em(198.5), 2000],
      ['pulo', (m) => assert.equal(m.tocador.pular(), true), 600],
      ['fim natural sem aviso antes', (_m, el) => el.emitir('ended'), 0],
      ['erro do áudio', (_m, el) => el.emitir('error'), 0],
    ];
    for (const [nome, causar, fadeMs] of casos) {
      const m = montar();
      const sai = await comecar(m);
      causar(m, sai);
      await esvaziar();
      const entra = m.ativo();
      assert.notEqual(entra, sai, nome);
      if (fadeMs === 0) {
        assert.equal(nivel(entra), 1, `${nome}: entra cheia`);
        assert.equal(sai.src, '', `${nome}: a outra é cortada`);
        continue;
      }
      m.relogio.andar(fadeMs - 50);
      assert.ok(nivel(entra) < 1 && sai.src !== '', `${nome}: ainda no fade`);
      m.relogio.andar(50);
      assert.equal(nivel(entra), 1, nome);
      assert.equal(sai.src, '', `${nome}: solta no fim do fade`);
    }
  });

  test('erro do áudio tocando é contado com o texto certo', async () => {
    const m = montar();
    const el = await comecar(m);
    el.emitir('error');
    await esvaziar();
    assert.deepEqual(m.de('erro'), [['erro', 'a', ERRO_DURANTE]]);
  });

  test('eventos do deck que está saindo não fazem nada', async () => {
    const m = montar();
    const sai = await comecar(m);
    sai.em(198.5);
    await esvaziar();
    assert.equal(m.de('comecar').length, 2);
    sai.em(199.9);
    sai.emitir('ended');
    sai.emitir('error');
    await esvaziar();
    assert.equal(m.de('pedirProxima').length, 2);
    assert.equal(m.de('erro').length, 0);
    assert.equal(m.de('progresso').length, 1);
  });
});

describe('tentativas', () => {
  test('cinco escolhas que não carregam: cinco erros e nova troca 3 s depois', async () => {
    const m = montar({
      faixas: ['a', 'b', 'c', 'd', 'e'].map((id) => faixa(id)),
      falhas: new Set(['a', 'b', 'c', 'd', 'e']),
    });
    m.tocador.iniciar();
    await esvaziar();
    assert.deepEqual(
      m.de('erro').map((c) => c[1]),
      ['a', 'b', 'c', 'd', 'e'],
    );
    assert.equal(m.de('erro')[0][2], 'erro de arquivo no cofre: a');
    assert.equal(m.de('pedirProxima').length, 5);
    assert.equal(m.tocador.trocando, false);
    m.relogio.andar(2999);
    await esvaziar();
    assert.equal(m.de('pedirProxima').length, 5);
    m.relogio.andar(1);
    await esvaziar();
    assert.equal(m.de('pedirProxima').length, 10);
    assert.equal(m.tocador.tocando(), null);
  });

  test('uma falha e depois um acerto: a troca termina sem reagendar', async () => {
    const m = montar({ faixas: [faixa('a'), faixa('b')], falhas: new Set(['a']) });
    m.tocador.iniciar();
    await esvaziar();
    assert.deepEqual(m.de('erro'), [['erro', 'a', 'erro de arquivo no cofre: a']]);
    assert.deepEqual(m.de('comecar'), [['comecar', 'b']]);
    assert.equal(m.relogio.pendentes(), 0);
  });

  test('áudio que recusa tocar é falha da tentativa e seu endereço é revogado', async () => {
    const m = montar({ faixas: [faixa('a'), faixa('b')] });
    m.audios[1].recusa = 'NotSupportedError';
    m.tocador.iniciar();
    await esvaziar();
    assert.deepEqual(
      m.de('erro').map((c) => c.slice(1)),
      [
        ['a', 'NotSupportedError'],
        ['b', 'NotSupportedError'],
        ['a', 'NotSupportedError'],
        ['b', 'NotSupportedError'],
        ['a', 'NotSupportedError'],
      ],
    );
    assert.equal(m.de('comecar').length, 0);
    assert.equal(m.enderecos.vivos.size, 0);
    assert.equal(m.enderecos.revogados.length, 5);
    assert.equal(m.audios[1].src, '');
    m.audios[1].recusa = null;
    m.relogio.andar(3000);
    await esvaziar();
    assert.deepEqual(m.de('comecar'), [['comecar', 'b']]);
    assert.equal(m.enderecos.vivos.size, 1);
  });

  test('bytes que decodificam para nada: falha da tentativa, a seguinte soa, e o fim vazio não mexe em nada', async () => {
    const m = montar({ vazias: new Set(['a']) });
    await comecar(m);
    assert.deepEqual(
      m.chamadas.filter((c) => c[0] === 'erro' || c[0] === 'comecar'),
      [
        ['erro', 'a', ERRO_SEM_SOM],
        ['comecar', 'b'],
      ],
    );
    assert.equal(m.enderecos.vivos.size, 1, 'o endereço da vazia foi revogado');
    m.relogio.andar(5000);
    await esvaziar();
    assert.equal(m.tocador.tocando()?.id, 'b');
    assert.equal(m.de('comecar').length, 1);
  });

  test('gancho da página que lança não deixa a troca presa', async () => {
    const m = montar();
    const original = console.error;
    /** @type {unknown[]} */
    const erros = [];
    console.error = (...d) => erros.push(d[0]);
    try {
      m.tocador.eventos.aoComecar = () => {
        throw new Error('tela quebrada');
      };
      m.tocador.iniciar();
      await esvaziar();
    } finally {
      console.error = original;
    }
    assert.deepEqual(erros, ['troca de faixa falhou']);
    assert.equal(m.tocador.trocando, false);
    assert.equal(m.tocador.tocando()?.id, 'a');
  });

  test('uma troca que começa cancela a nova troca agendada: a faixa que entrou não é cortada aos 3 s', async () => {
    /** Jeitos de começar uma troca com a nova troca das cinco falhas pendente. */
    /** @type {[string, (m: ReturnType<typeof montar>, el: AudioFalso) => void][]} */
    const comecos = [
      ['pulo', (m) => assert.equal(m.tocador.pular(), true)],
      ['aviso de fim', (_, el) => el.em(198.5)],
      ['fim da faixa', (_, el) => el.emitir('ended')],
      ['erro do áudio', (_, el) => el.emitir('error')],
    ];
    for (const [nome, comecarTroca] of comecos) {
      const falhas = ['x1', 'x2', 'x3', 'x4', 'x5'];
      const m = montar({
        faixas: [faixa('a'), ...falhas.map((id) => faixa(id)), faixa('c', 'comercial'), faixa('d')],
        falhas: new Set(falhas),
      });
      const el = await comecar(m);
      assert.equal(m.tocador.pular(), true);
      await esvaziar();
      assert.equal(m.de('erro').length, 5, nome);
      assert.equal(m.relogio.pendentes(), 1, `${nome}: nova troca agendada`);
      comecarTroca(m, el);
      await esvaziar();
      assert.equal(m.tocador.tocando()?.id, 'c', nome);
      const entrou = m.ativo();
      m.relogio.andar(3000);
      await esvaziar();
      assert.deepEqual(
        m.de('comecar').map((c) => c[1]),
        ['a', 'c'],
        `${nome}: o comercial não foi cortado`,
      );
      assert.equal(m.ativo(), entrou, nome);
      assert.equal(nivel(entrou), 1, nome);
      assert.equal(m.relogio.pendentes(), 0, nome);
    }
  });

  test('sem escolha, ou com erro do AutoDJ, a troca acaba sem nada agendado', async () => {
    for (const opcoes of [{ faixas: [] }, { escolhaLanca: true }]) {
      const m = montar(opcoes);
      m.tocador.iniciar();
      await esvaziar();
      assert.equal(m.de('pedirProxima').length, 1);
      assert.equal(m.de('erro').length, 0);
      assert.equal(m.tocador.trocando, false);
      assert.equal(m.relogio.pendentes(), 0);
    }
  });
});

describe('pausa, pulo, busca e volume', () => {
  test('pausa desce em 300 ms e para; retomada toca e sobe em 300 ms', async () => {
    const m = montar();
    const el = await comecar(m);
    m.tocador.pausar();
    m.tocador.pausar();
    assert.deepEqual(m.de('pausa'), [['pausa', true]]);
    const niveis = [];
    for (let k = 0; k < 6; k++) {
      m.relogio.andar(50);
      niveis.push(Math.round(nivel(el) * 1000) / 1000);
    }
    assert.deepEqual(niveis, [0.833, 0.667, 0.5, 0.333, 0.167, 0]);
    assert.equal(el.paused, true);
    const plays = el.plays;
    m.tocador.retomar();
    assert.equal(el.plays, plays + 1);
    assert.deepEqual(m.de('pausa'), [
      ['pausa', true],
      ['pausa', false],
    ]);
    m.relogio.andar(150);
    quase(nivel(el), 0.5);
    m.relogio.andar(150);
    assert.equal(nivel(el), 1);
    assert.equal(el.src !== '', true, 'a faixa segue no deck');
  });

  test('retomar antes do fim do fade da pausa não deixa o deck parar', async () => {
    const m = montar();
    const el = await comecar(m);
    m.tocador.pausar();
    m.relogio.andar(100);
    m.tocador.retomar();
    m.relogio.andar(500);
    assert.equal(el.paused, false);
    assert.equal(nivel(el), 1);
  });

  test('retomada que o áudio recusa vira troca sem fade', async () => {
    const m = montar();
    const el = await comecar(m);
    m.tocador.pausar();
    m.relogio.andar(300);
    el.recusa = 'NotAllowedError';
    m.tocador.retomar();
    await esvaziar();
    assert.deepEqual(m.de('comecar'), [
      ['comecar', 'a'],
      ['comecar', 'b'],
    ]);
    assert.equal(nivel(m.ativo()), 1);
  });

  test('pular e buscar recusam sem faixa e em faixa travada', async () => {
    const vazio = montar();
    assert.equal(vazio.tocador.pular(), false);
    assert.equal(vazio.tocador.buscar(10), false);
    const casos = [
      ['musica', true],
      ['musica_marca', false],
      ['comercial', false],
      ['vinheta', false],
      ['aviso', false],
    ];
    for (const [tipo, pode] of casos) {
      const m = montar({ faixas: [faixa('x', String(tipo)), faixa('y')] });
      const el = await comecar(m);
      el.currentTime = 30;
      assert.equal(m.tocador.buscar(60), pode, `buscar ${tipo}`);
      assert.equal(el.currentTime, pode ? 60 : 30);
      assert.equal(m.tocador.pular(), pode, `pular ${tipo}`);
      await esvaziar();
      assert.equal(m.de('comecar').length, pode ? 2 : 1, tipo);
    }
  });

  test('busca limitada a 0 … fim − 3 s; sem duração conhecida recusa', async () => {
    const casos = [
      [180000, 190, 177],
      [180000, -5, 0],
      [null, 199, 197],
      [null, 100, 100],
      [2500, 1, 0],
    ];
    for (const [fim, pedido, chega] of casos) {
      const m = montar({ faixas: [faixa('a', 'musica', { fim_som_ms: fim })] });
      const el = await comecar(m);
      assert.equal(m.tocador.buscar(Number(pedido)), true);
      assert.equal(el.currentTime, chega, `${fim} ${pedido}`);
    }
    const m = montar();
    await comecar(m, NaN);
    assert.equal(m.tocador.buscar(5), false);
    assert.equal(montar().tocador.buscar(Number.NaN), false);
  });

  test('buscar para trás depois do aviso de fim arma o aviso de novo', async () => {
    const m = montar({ faixas: [faixa('a')] });
    const el = await comecar(m);
    m.tocador.fimDisparado = true;
    m.tocador.buscar(10);
    assert.equal(m.tocador.fimDisparado, false);
    el.em(198);
    assert.equal(m.tocador.fimDisparado, true);
  });

  test('pular uma música pausada: entra a próxima em 600 ms e a pausa sai', async () => {
    const m = montar();
    const sai = await comecar(m);
    m.tocador.pausar();
    m.relogio.andar(300);
    assert.equal(m.tocador.pular(), true);
    await esvaziar();
    assert.equal(m.tocador.pausado(), false);
    assert.deepEqual(m.de('pausa'), [
      ['pausa', true],
      ['pausa', false],
    ]);
    const entra = m.ativo();
    m.relogio.andar(300);
    quase(nivel(entra), 0.5);
    m.relogio.andar(300);
    assert.equal(nivel(entra), 1);
    assert.equal(sai.src, '');
  });

  test('pulo com uma troca em andamento é recusado e não some: a troca segue sozinha', async () => {
    /** @type {[string, (m: ReturnType<typeof montar>, el: AudioFalso) => void][]} */
    const trocas = [
      ['pulo', (m) => assert.equal(m.tocador.pular(), true)],
      ['aviso de fim', (_, el) => el.em(198.5)],
    ];
    for (const [nome, comecarTroca] of trocas) {
      const m = montar();
      const el = await comecar(m);
      /** @type {(() => void)[]} */
      const soltar = [];
      m.tocador.carregar = () => new Promise((r) => void soltar.push(() => r(bytes())));
      comecarTroca(m, el);
      await esvaziar();
      assert.equal(m.tocador.trocando, true, nome);
      assert.equal(m.tocador.pular(), false, `${nome}: pulo durante a troca`);
      for (const s of soltar.splice(0)) s();
      await esvaziar();
      assert.deepEqual(
        m.de('comecar').map((c) => c[1]),
        ['a', 'b'],
        nome,
      );
      assert.equal(m.de('pedirProxima').length, 2, `${nome}: nenhuma troca a mais`);
      assert.equal(m.tocador.pular(), true, `${nome}: sem troca em andamento o pulo vale`);
    }
  });

  test('o começo diz se a faixa que saiu foi pulada: só quando um pulo a tirou', async () => {
    /** @type {[string, (m: ReturnType<typeof montar>, el: AudioFalso) => Promise<void>, boolean][]} */
    const casos = [
      ['pulo', async (m) => void m.tocador.pular(), true],
      ['aviso de fim', async (_, el) => el.em(198.5), false],
      ['fim da faixa', async (_, el) => el.emitir('ended'), false],
      ['erro do áudio', async (_, el) => el.emitir('error'), false],
      [
        'pulo com cinco falhas; a nova troca 3 s depois entra',
        async (m) => {
          m.tocador.pular();
          await esvaziar();
          m.relogio.andar(3000);
        },
        true,
      ],
      [
        'pulo com cinco falhas; a faixa acaba antes da nova troca',
        async (m, el) => {
          m.tocador.pular();
          await esvaziar();
          m.relogio.andar(1000);
          el.emitir('ended');
        },
        false,
      ],
    ];
    for (const [nome, trocar, pulada] of casos) {
      const falhas = ['x1', 'x2', 'x3', 'x4', 'x5'];
      const comFalhas = nome.includes('cinco falhas');
      const m = montar({
        faixas: [faixa('a'), ...(comFalhas ? falhas.map((id) => faixa(id)) : []), faixa('b')],
        falhas: new Set(falhas),
      });
      const el = await comecar(m);
      await trocar(m, el);
      await esvaziar();
      assert.equal(m.tocador.tocando()?.id, 'b', nome);
      assert.deepEqual(m.saiuPulada, [false, pulada], nome);
    }
  });

  test('volume geral multiplica o nível e fica entre 0 e 1', async () => {
    const m = montar();
    const el = await comecar(m);
    const casos = [
      [0.5, 0.5],
      [1.7, 1],
      [-1, 0],
      [Number.NaN, 0],
      [0.25, 0.25],
    ];
    for (const [pedido, fica] of casos) {
      m.tocador.definirVolume(pedido);
      assert.equal(el.volume, fica, String(pedido));
    }
  });

  test('parar: sem faixa, sem pausa, decks descem e são soltos; troca carregando não toca', async () => {
    const m = montar();
    const el = await comecar(m);
    m.tocador.pausar();
    m.tocador.parar();
    assert.equal(m.tocador.tocando(), null);
    assert.equal(m.tocador.pausado(), false);
    m.relogio.andar(300);
    assert.equal(el.src, '');
    assert.equal(m.enderecos.vivos.size, 0);

    // parar com a troca ainda esperando os bytes, ou já com os bytes em
    // endereço e os trechos calados por chegar: o endereço, criado antes ou
    // depois do parar, é revogado
    for (const [etapa, resposta, vivosAoParar] of /** @type {const} */ ([
      ['carregar', 'bytes', 0],
      ['silenciosDe', 'trechos', 1],
    ])) {
      let soltar = () => {};
      const lento = montar();
      /** @type {any} */ (lento.tocador)[etapa] = () =>
        new Promise((r) => {
          soltar = () => r(resposta === 'bytes' ? bytes() : []);
        });
      lento.tocador.iniciar();
      await esvaziar();
      assert.equal(lento.enderecos.vivos.size, vivosAoParar, etapa);
      lento.tocador.parar();
      soltar();
      await esvaziar();
      assert.equal(lento.de('comecar').length, 0, etapa);
      assert.equal(lento.enderecos.vivos.size, 0, etapa);
      assert.equal(lento.enderecos.revogados.length, 1, etapa);
      assert.equal(lento.tocador.trocando, false, etapa);
    }
  });
});

describe('passar a vez à sucessora', () => {
  test('6 s antes do fim de uma música: passou, ela sai num fade e nada mais toca; não passou, a troca de sempre', async () => {
    const casos = [
      { nome: 'passou', quer: true, cede: true, cederes: 1, comecos: ['a'] },
      { nome: 'não passou', quer: true, cede: false, cederes: 1, comecos: ['a', 'b'] },
      { nome: 'não quer', quer: false, cede: true, cederes: 0, comecos: ['a', 'b'] },
    ];
    for (const { nome, quer, cede, cederes, comecos } of casos) {
      const m = montar({ cessao: { quer: () => quer, responder: async () => cede } });
      const el = await comecar(m, 200);
      el.em(193.9);
      await esvaziar();
      assert.equal(m.de('ceder').length, 0, `${nome}: antes dos 6 s`);
      el.em(194);
      await esvaziar();
      el.em(195);
      await esvaziar();
      assert.equal(m.de('ceder').length, cederes, `${nome}: uma tentativa por faixa`);
      if (cede && quer) {
        // o fade vai do nível cheio a zero nos 6 s que faltavam
        m.relogio.andar(3000);
        quase(nivel(el), 0.5, `${nome}: metade do fade`);
        m.relogio.andar(3000);
        assert.equal(el.src, '', `${nome}: o deck é solto no fim do fade`);
        assert.equal(m.enderecos.vivos.size, 0);
      } else {
        el.em(198);
        await esvaziar();
      }
      el.emitir('ended');
      m.relogio.andar(10_000);
      await esvaziar();
      assert.deepEqual(
        m.de('comecar').map((c) => c[1]),
        comecos,
        nome,
      );
    }
  });

  test('depois de passar a vez, iniciar, retomar, pular e a retomada guardada não tocam nada', async () => {
    const m = montar({ cessao: { quer: () => true, responder: async () => true } });
    const el = await comecar(m, 200);
    el.em(195);
    await esvaziar();
    assert.equal(m.de('ceder').length, 1);
    m.tocador.iniciar();
    m.tocador.retomar();
    m.tocador.pular();
    const r = await m.tocador.retomarEm(faixa('b'), { segundos: 0, pausado: false });
    await esvaziar();
    assert.equal(r.ok, false);
    assert.equal(m.de('pedirProxima').length, 1);
    assert.deepEqual(m.de('comecar'), [['comecar', 'a']]);
  });

  test('reaberto depois de passar a vez, toca de novo e o vigia volta', async () => {
    const m = montar({ cessao: { quer: () => true, responder: async () => true } });
    const el = await comecar(m, 200);
    el.em(195);
    await esvaziar();
    m.relogio.andar(6000);
    assert.equal(m.tocador.tocando(), null);
    m.tocador.reabrir();
    m.tocador.reabrir();
    m.tocador.iniciar();
    await esvaziar();
    assert.deepEqual(
      m.de('comecar').map((c) => c[1]),
      ['a', 'b'],
    );
    // o vigia de volta, um só: o deck parado sem pausa é mandado tocar de novo uma vez
    const ativo = m.ativo();
    ativo.pause();
    const plays = ativo.plays;
    m.relogio.andar(2000);
    await esvaziar();
    assert.equal(ativo.plays, plays + 1);
  });

  test('enquanto a página pergunta, o ponto do cross-fade espera; a faixa que acabou nesse meio troca na hora', async () => {
    /** @type {(v: boolean) => void} */
    let responder = () => {};
    const m = montar({
      cessao: {
        quer: () => true,
        responder: () =>
          new Promise((r) => {
            responder = r;
          }),
      },
    });
    const el = await comecar(m, 200);
    el.em(194);
    await esvaziar();
    el.em(198.5);
    await esvaziar();
    assert.deepEqual(m.de('comecar'), [['comecar', 'a']], 'o cross-fade não corre por cima da pergunta');
    el.emitir('ended');
    await esvaziar();
    assert.equal(m.de('pedirProxima').length, 1);
    responder(false);
    await esvaziar();
    assert.deepEqual(
      m.de('comecar').map((c) => c[1]),
      ['a', 'b'],
    );
  });
});

describe('vigia', () => {
  test('silêncio de mais de 10 s troca a faixa; sinais de vida evitam', async () => {
    const m = montar();
    const el = await comecar(m);
    for (let s = 1; s <= 30; s++) {
      m.relogio.andar(1000);
      el.em(s);
    }
    await esvaziar();
    assert.equal(m.de('erro').length, 0);
    m.relogio.andar(10000);
    await esvaziar();
    assert.equal(m.de('erro').length, 0, '10 s exatos ainda não');
    m.relogio.andar(2000);
    await esvaziar();
    assert.deepEqual(m.de('erro'), [['erro', 'a', ERRO_TRAVADO]]);
    assert.equal(m.tocador.tocando()?.id, 'b');
  });

  test('mais de 8 s num trecho calado da faixa troca uma vez; pausada não, e na volta dela toca inteira', async () => {
    const trechos = new Map([['a', /** @type {[number, number][]} */ ([[2000, 14000]])]]);
    const m = montar({ faixas: ['a', 'b', 'a', 'lanca'].map((id) => faixa(id)), silencios: trechos });
    const el = await comecar(m);
    for (const s of [1, 5, 9.9]) el.em(s);
    await esvaziar();
    assert.deepEqual(m.de('silencio'), [], 'antes dos 8 s, nada');
    // pausando, o áudio ainda anda durante o fade: não conta
    m.tocador.pausar();
    el.em(10.1);
    m.relogio.andar(1000);
    await esvaziar();
    assert.deepEqual(m.de('silencio'), [], 'pausando, nada');
    m.tocador.retomar();
    m.relogio.andar(1000);
    await esvaziar();
    el.em(10.25);
    await esvaziar();
    assert.deepEqual(m.de('silencio'), [['silencio', 'a']]);
    assert.equal(m.tocador.tocando()?.id, 'b');
    const pularPara = async (/** @type {string} */ id) => {
      m.tocador.pular();
      m.relogio.andar(1000);
      await esvaziar();
      assert.equal(m.tocador.tocando()?.id, id);
    };
    // b não tem trechos; a de novo passa pelo silêncio inteiro
    await pularPara('a');
    for (const s of [10.5, 12, 13.9]) m.ativo().em(s);
    await esvaziar();
    assert.deepEqual(m.de('silencio'), [['silencio', 'a']]);
    assert.equal(m.tocador.tocando()?.id, 'a');
    // a pergunta pelos trechos que falha não impede a faixa de tocar
    await pularPara('lanca');
  });

  test('faixa ainda sem medida: perguntada de novo a cada passada do vigia, o silêncio troca já nesta vez', async () => {
    const trechos = new Map([['a', /** @type {[number, number][]} */ ([[4000, 20000]])]]);
    const m = montar({
      faixas: ['a', 'b', 'lanca'].map((id) => faixa(id)),
      silencios: trechos,
      semMedida: new Map([['a', 2]]),
    });
    const el = await comecar(m, 30);
    assert.equal(m.perguntas.get('a'), 1, 'a primeira pergunta, com a faixa');
    // um segundo de cada vez, com o áudio andando: o vigia passa a cada 2 s
    const andar = async (/** @type {AudioFalso} */ deck, /** @type {number} */ ate) => {
      for (let s = Math.floor(deck.currentTime) + 1; s <= ate; s++) {
        m.relogio.andar(1000);
        deck.em(s + 0.1);
        await esvaziar();
      }
    };
    await andar(el, 4);
    assert.equal(m.perguntas.get('a'), 3, 'sem medida, de novo a cada passada do vigia');
    await andar(el, 11);
    assert.deepEqual(m.de('silencio'), [], 'antes dos 8 s no trecho, nada');
    assert.equal(m.perguntas.get('a'), 3, 'com a medida, nenhuma pergunta a mais');
    await andar(el, 12);
    assert.deepEqual(m.de('silencio'), [['silencio', 'a']]);
    assert.equal(m.tocador.tocando()?.id, 'b');
    // b medida sem trechos e lanca com a pergunta falhando: uma pergunta só cada
    for (const id of ['b', 'lanca']) {
      await andar(m.ativo(), 6);
      assert.equal(m.perguntas.get(id), 1, id);
      assert.equal(m.tocador.tocando()?.id, id);
      m.tocador.pular();
      m.relogio.andar(1000);
      await esvaziar();
    }
    assert.equal(m.perguntas.get('a'), 4, 'de volta, a perguntada de novo uma vez');
  });

  test('pausado, sem faixa ou trocando, o vigia não faz nada', async () => {
    const m = montar();
    await comecar(m);
    m.tocador.pausar();
    m.relogio.andar(60000);
    await esvaziar();
    assert.equal(m.de('erro').length, 0);
    assert.equal(m.de('comecar').length, 1);
    const vazio = montar();
    vazio.relogio.andar(60000);
    await esvaziar();
    assert.equal(vazio.de('pedirProxima').length, 0);
  });

  test('deck ativo parado sem pausa: o vigia manda tocar; recusa troca a faixa', async () => {
    const m = montar();
    const el = await comecar(m);
    el.pause();
    const plays = el.plays;
    m.relogio.andar(2000);
    await esvaziar();
    assert.equal(el.plays, plays + 1);
    assert.equal(el.paused, false);
    assert.equal(m.de('comecar').length, 1);
    el.pause();
    el.recusa = 'NotAllowedError';
    m.relogio.andar(2000);
    await esvaziar();
    assert.deepEqual(m.de('comecar'), [
      ['comecar', 'a'],
      ['comecar', 'b'],
    ]);
  });
});

describe('endereços de objeto', () => {
  test('nunca mais de dois vivos, e um só quando nenhum fade corre', async () => {
    const m = montar();
    await comecar(m);
    for (let i = 0; i < 12; i++) {
      m.ativo().duration = 10;
      m.ativo().em(8.5);
      await esvaziar();
      assert.ok(m.enderecos.vivos.size <= 2, `troca ${i}`);
      m.relogio.andar(2000);
      assert.equal(m.enderecos.vivos.size, 1, `depois do fade ${i}`);
      assert.ok(m.enderecos.vivos.has(m.ativo().src));
    }
    assert.equal(m.enderecos.revogados.length, 12);
  });

  test('troca no meio de um cross-fade corta o deck que saía e revoga o endereço dele', async () => {
    const m = montar();
    const primeiro = await comecar(m);
    primeiro.em(198.5);
    await esvaziar();
    const url = primeiro.src;
    m.relogio.andar(500);
    assert.equal(m.tocador.pular(), true);
    await esvaziar();
    assert.ok(m.enderecos.revogados.includes(url));
    assert.equal(m.ativo(), primeiro, 'o deck foi reaproveitado');
    assert.equal(m.enderecos.vivos.size, 2);
  });

  test('pausa no meio de um cross-fade solta o deck que saía', async () => {
    const m = montar();
    const sai = await comecar(m);
    sai.em(198.5);
    await esvaziar();
    m.relogio.andar(500);
    m.tocador.pausar();
    m.relogio.andar(300);
    assert.equal(sai.src, '');
    assert.equal(m.enderecos.vivos.size, 1);
    assert.equal(m.ativo().paused, true);
  });
});

describe('faixa que acabou sem próxima', () => {
  /** Os jeitos de a troca não trazer nada. @type {[string, (m: ReturnType<typeof montar>) => void][]} */
  const SEM_PROXIMA = [
    ['sem escolha', (m) => void (m.tocador.eventos.pedirProxima = () => (m.chamadas.push(['pedirProxima']), null))],
    [
      'erro do AutoDJ',
      (m) =>
        void (m.tocador.eventos.pedirProxima = () => {
          m.chamadas.push(['pedirProxima']);
          throw new Error('zona desconhecida');
        }),
    ],
    [
      'cinco falhas',
      (m) => void (m.tocador.carregar = async (id) => Promise.reject(`erro de arquivo no cofre: ${id}`)),
    ],
  ];

  /**
   * Toca `tipo`, tira a próxima do jeito dado e leva a faixa ao fim (com ou sem o aviso de 2 s antes).
   * @param {string} tipo @param {(m: ReturnType<typeof montar>) => void} tirar @param {boolean} comAviso
   */
  async function acabarSemProxima(tipo, tirar, comAviso) {
    const m = montar({ faixas: [faixa('a', tipo), faixa('b')] });
    const el = await comecar(m);
    const pedir = m.tocador.eventos.pedirProxima;
    const carregar = m.tocador.carregar;
    tirar(m);
    if (comAviso) {
      el.em(198.5);
      await esvaziar();
    }
    el.emitir('ended');
    await esvaziar();
    /** Devolve as escolhas e os arquivos. */
    const devolver = () => {
      m.tocador.eventos.pedirProxima = pedir;
      m.tocador.carregar = carregar;
    };
    return { m, el, devolver };
  }

  test('o vigia nunca recomeça a faixa que acabou; nova troca a cada 3 s até uma escolha tocar', async () => {
    for (const [causa, tirar] of SEM_PROXIMA) {
      for (const tipo of ['musica', 'comercial']) {
        for (const comAviso of [false, true]) {
          const nome = `${causa}, ${tipo}, ${comAviso ? 'com' : 'sem'} aviso`;
          const { m, el, devolver } = await acabarSemProxima(tipo, tirar, comAviso);
          const plays = el.plays;
          const pedidos = () => m.de('pedirProxima').length;
          for (let i = 0; i < 4; i++) {
            const antes = pedidos();
            m.relogio.andar(2999);
            await esvaziar();
            assert.equal(pedidos(), antes, `${nome}: nada antes dos 3 s (${i})`);
            m.relogio.andar(1);
            await esvaziar();
            assert.ok(pedidos() > antes, `${nome}: nova troca aos 3 s (${i})`);
          }
          assert.equal(el.plays, plays, `${nome}: o deck que acabou não tocou de novo`);
          assert.deepEqual([el.paused, el.ended, el.currentTime], [true, true, 200], nome);
          assert.equal(m.tocador.tocando()?.id, 'a', `${nome}: a que acabou segue como atual`);
          assert.deepEqual(
            m.de('erro').filter((e) => e[2] === ERRO_TRAVADO),
            [],
            `${nome}: o vigia não chama de travado`,
          );

          devolver();
          m.relogio.andar(3000);
          await esvaziar();
          assert.equal(m.de('comecar').length, 2, `${nome}: a próxima escolha tocou`);
          assert.notEqual(m.ativo(), el, nome);
          assert.equal(m.relogio.pendentes(), 0, `${nome}: sem nova troca agendada depois`);
          assert.equal(el.plays, plays, nome);
        }
      }
    }
  });

  test('iniciar, retomar e a tecla de tocar com a faixa acabada trocam na hora; buscar recusa', async () => {
    /** @type {[string, (m: ReturnType<typeof montar>) => void][]} */
    const pedidos = [
      ['iniciar (recarga com manifesto válido)', (m) => m.tocador.iniciar()],
      ['retomar', (m) => m.tocador.retomar()],
      ['pausar e retomar', (m) => (m.tocador.pausar(), m.tocador.retomar())],
    ];
    for (const [nome, pedir] of pedidos) {
      const { m, el, devolver } = await acabarSemProxima('comercial', SEM_PROXIMA[0][1], false);
      const plays = el.plays;
      assert.equal(m.tocador.buscar(10), false, `${nome}: nada a buscar numa faixa acabada`);
      devolver();
      pedir(m);
      await esvaziar();
      assert.equal(m.tocador.tocando()?.id, 'b', nome);
      assert.equal(el.plays, plays, `${nome}: a que acabou não recomeçou`);
      assert.notEqual(m.ativo(), el, nome);
      assert.equal(m.tocador.pausado(), false, nome);
    }
  });
});
