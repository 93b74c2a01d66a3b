import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ADIANTO_TOLERADO_MS,
  CHAVE_RETOMADA,
  LIMITE_RETOMADA_MS,
  PERIODO_REGISTRO_MS,
  SOBRA_MINIMA_MS,
  decidirRetomada,
  lerRegistro,
} from '../../ui/js/retomada.js';
import { criarPlayer } from '../../ui/js/reproducao.js';
import { abrirChavesDaPagina } from '../../ui/js/chaves-pagina.js';
import { CHAVE_ESTADO } from '../../ui/js/estado-autodj.js';
import { FADE_RETOMADA_MS, VOLUME_INICIAL } from '../../ui/js/tocador.js';
import { REGRAS_DESLIGADAS, documentoBase, faixa, manifestoValido } from './apoio.js';
import { AudioFalso, EnderecosFalsos, RelogioFalso, bytes, esvaziar } from './apoio-tocador.js';

const RADIO = 'radio-da-ativacao';
const T = Date.UTC(2026, 11, 8, 13, 0, 0);

const DOCUMENTO = () => ({
  ...documentoBase(),
  fuso: 'UTC',
  regras: { ...REGRAS_DESLIGADAS, intervalo_repeticao_min: 0 },
  faixas: [
    faixa('m1'),
    faixa('m2', 'musica', { fim_som_ms: 170000 }),
    faixa('c1', 'comercial', { duracao_ms: 30000, inicio_som_ms: 500 }),
    faixa('m3'),
  ],
});
const MANIFESTO = manifestoValido(DOCUMENTO());

/**
 * @param {Partial<import('../../ui/js/retomada.js').RegistroRetomada>} [mudar]
 * @returns {import('../../ui/js/retomada.js').RegistroRetomada}
 */
function registro(mudar = {}) {
  return {
    radio_id: RADIO,
    faixa_id: 'm1',
    tipo: 'musica',
    posicao_ms: 60000,
    em_ms: T - 1000,
    inicio_ms: T - 62000,
    tocada_ms: 59000,
    pausado: false,
    ...mudar,
  };
}

describe('decisão da página nova', () => {
  test('continuar, relatar a tocada cortada ou nada', () => {
    const fim = 180000;
    /** @type {{ nome: string, doNucleo?: any, radioAtiva?: string | null, manifesto?: any, esperado: Record<string, unknown> }[]} */
    const casos = [
      { nome: 'nenhum registro', esperado: { tipo: 'nada', motivo: 'sem-registro' } },
      {
        nome: 'só de outra rádio (saiu e entrou em outra)',
        doNucleo: registro({ radio_id: 'outra' }),
        esperado: { tipo: 'nada', motivo: 'outra-radio' },
      },
      {
        nome: 'sem rádio ativada',
        doNucleo: registro(),
        radioAtiva: null,
        esperado: { tipo: 'nada', motivo: 'outra-radio' },
      },
      {
        nome: 'do núcleo, recente',
        doNucleo: registro(),
        esperado: { tipo: 'retomar', posicaoMs: 60000, tocadaMs: 59000, pausado: false },
      },
      {
        nome: 'no limite de idade ainda continua',
        doNucleo: registro({ em_ms: T - LIMITE_RETOMADA_MS }),
        esperado: { tipo: 'retomar', posicaoMs: 60000 },
      },
      {
        nome: 'além do limite: a tocada vai ao histórico e a rádio começa',
        doNucleo: registro({ em_ms: T - LIMITE_RETOMADA_MS - 1 }),
        esperado: { tipo: 'relatar', motivo: 'antigo' },
      },
      {
        nome: 'um pouco no futuro (relógio acertado) continua',
        doNucleo: registro({ em_ms: T + ADIANTO_TOLERADO_MS }),
        esperado: { tipo: 'retomar' },
      },
      {
        nome: 'muito no futuro',
        doNucleo: registro({ em_ms: T + ADIANTO_TOLERADO_MS + 1 }),
        esperado: { tipo: 'relatar', motivo: 'futuro' },
      },
      {
        nome: 'a faixa saiu do manifesto',
        doNucleo: registro({ faixa_id: 'sumiu' }),
        esperado: { tipo: 'relatar', motivo: 'fora-do-manifesto' },
      },
      {
        nome: 'sem manifesto',
        doNucleo: registro(),
        manifesto: null,
        esperado: { tipo: 'relatar', motivo: 'fora-do-manifesto' },
      },
      {
        nome: 'sobra exatamente o mínimo',
        doNucleo: registro({ posicao_ms: fim - SOBRA_MINIMA_MS }),
        esperado: { tipo: 'retomar', posicaoMs: fim - SOBRA_MINIMA_MS },
      },
      {
        nome: 'perto do fim: vem a próxima',
        doNucleo: registro({ posicao_ms: fim - SOBRA_MINIMA_MS + 1 }),
        esperado: { tipo: 'relatar', motivo: 'no-fim' },
      },
      {
        nome: 'posição além do fim',
        doNucleo: registro({ posicao_ms: fim + 30000 }),
        esperado: { tipo: 'relatar', motivo: 'no-fim' },
      },
      {
        nome: 'o fim é o do som marcado, não o do arquivo',
        doNucleo: registro({ faixa_id: 'm2', posicao_ms: 170000 - SOBRA_MINIMA_MS + 1 }),
        esperado: { tipo: 'relatar', motivo: 'no-fim' },
      },
      {
        nome: 'comercial no meio: de novo do começo do som, inteiro',
        doNucleo: registro({ faixa_id: 'c1', tipo: 'comercial', posicao_ms: 12000, tocada_ms: 11500 }),
        esperado: { tipo: 'retomar', posicaoMs: 500, tocadaMs: 0 },
      },
      {
        nome: 'comercial quase no fim: já foi ouvido',
        doNucleo: registro({ faixa_id: 'c1', tipo: 'comercial', posicao_ms: 27000 }),
        esperado: { tipo: 'relatar', motivo: 'no-fim' },
      },
      {
        nome: 'pausada volta pausada',
        doNucleo: registro({ pausado: true }),
        esperado: { tipo: 'retomar', pausado: true, posicaoMs: 60000 },
      },
    ];
    for (const { nome, doNucleo = null, radioAtiva = RADIO, manifesto = MANIFESTO, esperado } of casos) {
      const d = decidirRetomada({ doNucleo, radioAtiva, manifesto, agoraMs: T });
      const visto = Object.fromEntries(Object.keys(esperado).map((k) => [k, /** @type {any} */ (d)[k]]));
      assert.deepEqual(visto, esperado, nome);
      if (d.tipo !== 'nada') assert.equal(d.registro, doNucleo, `${nome}: o registro escolhido`);
    }
  });

  test('registro lido de fora: fora da forma é nada', () => {
    const valido = registro();
    /** @type {[string, unknown, boolean][]} */
    const casos = [
      ['válido', valido, true],
      ['não é objeto', [valido], false],
      ['falta a faixa', { ...valido, faixa_id: undefined }, false],
      ['faixa vazia', { ...valido, faixa_id: '' }, false],
      ['posição negativa', { ...valido, posicao_ms: -1 }, false],
      ['posição fracionária', { ...valido, posicao_ms: 1.5 }, false],
      ['instante que a data não aceita', { ...valido, inicio_ms: 9e15 }, false],
      ['pausado em texto', { ...valido, pausado: 'sim' }, false],
    ];
    for (const [nome, valor, ok] of casos) assert.equal(lerRegistro(valor) !== null, ok, nome);
    assert.deepEqual(lerRegistro({ ...valido, extra: 1 }), valido, 'chaves desconhecidas somem');
  });
});

/**
 * Um núcleo falso com os arquivos de retomada e das chaves da página de
 * verdade (o que a página manda fica, o que ela apaga sai), compartilhado
 * entre páginas.
 */
function nucleoComDisco() {
  return {
    radio: /** @type {string | null} */ (RADIO),
    /** @type {any} */ registro: null,
    /** @type {Record<string, string>} */ chaves: {},
    /** @type {string[]} */ quebradas: [],
    /** tudo o que as páginas mandaram ao histórico */
    /** @type {any[]} */ relatadas: [],
  };
}

/**
 * Uma página: player com áudio e relógio falsos sobre o núcleo dado.
 * @param {ReturnType<typeof nucleoComDisco>} disco
 * @param {RelogioFalso} relogio
 * @param {Map<string, string> | null} armazem as chaves da página; null: as do núcleo, pelo módulo de verdade
 */
async function abrirPagina(disco, relogio, armazem) {
  /** @type {[string, any][]} */
  const chamadas = [];
  /** @param {string} comando @param {any} [args] */
  const invocar = async (comando, args = {}) => {
    chamadas.push([comando, structuredClone(args)]);
    switch (comando) {
      case 'manifesto_local':
        return DOCUMENTO();
      case 'ler_faixa':
        if (disco.quebradas.includes(args.id)) throw `erro de arquivo no cofre: ${args.id}`;
        return bytes();
      case 'ler_retomada': {
        const daRadio = (/** @type {any} */ r) => (r && r.radio_id === disco.radio ? r : null);
        return { radio_id: disco.radio, registro: daRadio(disco.registro) };
      }
      case 'guardar_retomada':
        disco.registro = args.retomada;
        return null;
      case 'ler_chaves_pagina':
        return { chaves: Object.keys(disco.chaves).length > 0 ? { ...disco.chaves } : null };
      case 'guardar_chaves_pagina':
        for (const [k, v] of Object.entries(args.chaves)) {
          if (v === null) delete disco.chaves[k];
          else disco.chaves[k] = v;
        }
        return null;
      case 'registrar_reproducao':
        disco.relatadas.push(args.reproducao);
        return null;
      case 'informar_tocando':
      case 'atualizar_bandeja':
        return null;
      default:
        throw `comando desconhecido: ${comando}`;
    }
  };
  const armazenamento = armazem
    ? {
        getItem: (/** @type {string} */ k) => armazem.get(k) ?? null,
        setItem: (/** @type {string} */ k, /** @type {string} */ v) => void armazem.set(k, v),
        removeItem: (/** @type {string} */ k) => void armazem.delete(k),
      }
    : await abrirChavesDaPagina({ invocar, registro: { warn: () => {} } });
  /** @type {AudioFalso[]} */
  const audios = [];
  const player = criarPlayer({
    invocar,
    ouvir: () => () => {},
    ativado: () => true,
    armazenamento,
    agora: relogio.agora,
    criarAudio: () => {
      const a = new AudioFalso(relogio);
      audios.push(a);
      return a;
    },
    temporizadores: relogio,
    enderecos: new EnderecosFalsos(),
    aleatorio: () => 0,
    sessaoMidia: null,
    registro: { warn: () => {}, error: () => {} },
  });
  assert.equal(await player.carregarManifesto(), true);
  /** @type {string[]} */
  const comecos = [];
  player.ao('comecar', (f) => comecos.push(f.id));
  return {
    player,
    chamadas,
    audios,
    comecos,
    /** @param {string} comando */
    de: (comando) => chamadas.filter((c) => c[0] === comando).map((c) => c[1]),
    ativo: () => audios.find((a) => a.src !== '' && !a.paused) ?? null,
  };
}

/** As chaves da página, com a lista das gravadas, na ordem. */
class ArmazemContado extends Map {
  /** @type {string[]} */
  gravadas = [];
  /** @param {string} chave @param {string} valor */
  set(chave, valor) {
    this.gravadas?.push(chave);
    return super.set(chave, valor);
  }
}

/** Anda o relógio com o áudio dando sinal de vida a cada segundo. */
function tocarPor(/** @type {RelogioFalso} */ relogio, /** @type {AudioFalso[]} */ audios, /** @type {number} */ ms) {
  for (let t = 0; t < ms; t += 1000) {
    relogio.andar(Math.min(1000, ms - t));
    for (const a of audios) if (a.src !== '' && !a.paused) a.emitir('timeupdate');
  }
}

/** Uma página que começa a rádio e toca `ms`; depois morre sem relatar nada (queda do processo). */
async function paginaQueCai(/** @type {ReturnType<typeof nucleoComDisco>} */ disco, relogio, armazem, ms = 30000) {
  const p = await abrirPagina(disco, relogio, armazem);
  assert.equal(await p.player.retomarGuardada(), false);
  p.player.iniciar();
  await esvaziar();
  tocarPor(relogio, p.audios, ms);
  await esvaziar();
  p.player.desligar();
  return p;
}

describe('página nova depois de um reinício', () => {
  test('continua a faixa de onde parou com um fade curto, sem escolha nova, e o histórico vê uma tocada só', async () => {
    const nome = 'mesmas chaves da página';
    const disco = nucleoComDisco();
    const relogio = new RelogioFalso(T);
    const armazem = new ArmazemContado();
    const antes = await paginaQueCai(disco, relogio, armazem);
    const comecou = T;
    assert.deepEqual(antes.comecos, ['m1'], nome);
    // uma gravação por segundo, nunca com o estado do AutoDJ (ele vai só às chaves da página)
    const guardados = antes.de('guardar_retomada');
    assert.ok(guardados.length >= 30 && guardados.length <= 32, `${nome}: ${guardados.length} gravações`);
    assert.equal(guardados.filter((g) => 'estado' in g.retomada).length, 0, nome);
    // o registro vai só ao núcleo; nas chaves da página, só o estado do AutoDJ da faixa que começou
    assert.deepEqual(armazem.gravadas, [CHAVE_ESTADO], nome);
    assert.equal(armazem.has(CHAVE_RETOMADA), false, nome);
    const estadoAntes = armazem.get(CHAVE_ESTADO);

    relogio.andar(3000); // o reinício
    const depois = await abrirPagina(disco, relogio, armazem);
    assert.equal(await depois.player.retomarGuardada(), true, nome);
    assert.deepEqual(depois.comecos, ['m1'], nome);
    assert.deepEqual(
      depois.de('ler_faixa').map((a) => a.id),
      ['m1'],
      `${nome}: só a faixa continuada foi lida`,
    );
    const deck = depois.ativo();
    assert.ok(deck, nome);
    assert.equal(deck.currentTime, 30, `${nome}: da posição guardada`);
    assert.equal(deck.volume, 0, `${nome}: entra do silêncio`);
    relogio.andar(FADE_RETOMADA_MS / 2);
    assert.ok(deck.volume > 0.3 && deck.volume < 0.5, `${nome}: no meio do fade: ${deck.volume}`);
    relogio.andar(FADE_RETOMADA_MS / 2);
    assert.equal(deck.volume, VOLUME_INICIAL / 100, nome);
    // o estado do AutoDJ é o da página de antes, com a faixa uma vez na história
    const estado = JSON.parse(/** @type {string} */ (estadoAntes));
    assert.deepEqual(
      estado.historico.map((/** @type {any} */ h) => h.faixa_id),
      ['m1'],
      nome,
    );
    assert.equal(depois.player.instantaneo().estado.historico.length, 1, nome);
    assert.equal(depois.player.proxima()?.id, 'm2', `${nome}: a próxima escolhida a partir dele`);

    tocarPor(relogio, depois.audios, 20000 - FADE_RETOMADA_MS);
    depois.ativo()?.emitir('ended');
    await esvaziar();
    assert.deepEqual(depois.comecos, ['m1', 'm2'], nome);
    assert.deepEqual(
      disco.relatadas.map((r) => [r.faixa_id, r.tocou_em, r.duracao_tocada_ms, r.pulada]),
      [['m1', new Date(comecou).toISOString(), 30000 + 20000, false]],
      `${nome}: uma tocada, do começo de antes, sem o tempo do reinício`,
    );
    depois.player.desligar();
  });

  test('um começo pedido enquanto a página nova decide (a sincronização repassada na entrada) não passa por cima', async () => {
    const disco = nucleoComDisco();
    const relogio = new RelogioFalso(T);
    await paginaQueCai(disco, relogio, new Map(), 10000);
    relogio.andar(1000);
    const depois = await abrirPagina(disco, relogio, new Map());
    const decidindo = depois.player.retomarGuardada();
    depois.player.iniciar();
    assert.equal(await decidindo, true);
    await esvaziar();
    assert.deepEqual(depois.comecos, ['m1']);
    assert.deepEqual(
      depois.de('ler_faixa').map((a) => a.id),
      ['m1'],
    );
    depois.player.iniciar();
    await esvaziar();
    assert.deepEqual(depois.comecos, ['m1'], 'tocando, iniciar não faz nada');
    depois.player.desligar();
  });

  test('pausada volta pausada na posição; tocar continua dali', async () => {
    const disco = nucleoComDisco();
    const relogio = new RelogioFalso(T);
    const armazem = new Map();
    const antes = await abrirPagina(disco, relogio, armazem);
    await antes.player.retomarGuardada();
    antes.player.iniciar();
    await esvaziar();
    tocarPor(relogio, antes.audios, 10000);
    antes.player.pausar();
    // pausada por um bom tempo: o registro segue novo, a tocada não cresce
    tocarPor(relogio, antes.audios, 600_000);
    antes.player.desligar();
    assert.equal(disco.registro.pausado, true);
    assert.equal(disco.registro.em_ms, relogio.agora());
    // o áudio parou no fim do fade da pausa
    assert.equal(disco.registro.posicao_ms, 10300);

    relogio.andar(2000);
    const depois = await abrirPagina(disco, relogio, new Map());
    assert.equal(await depois.player.retomarGuardada(), true);
    assert.equal(depois.player.pausado(), true);
    assert.equal(depois.ativo(), null, 'nada soa');
    assert.equal(depois.de('informar_tocando').at(-1)?.faixaId, null);
    depois.player.retomar();
    await esvaziar();
    assert.equal(depois.ativo()?.currentTime, 10.3);
    tocarPor(relogio, depois.audios, 5000);
    depois.player.parar();
    await esvaziar();
    assert.deepEqual(
      disco.relatadas.map((r) => [r.faixa_id, r.duracao_tocada_ms]),
      [['m1', 15000]],
    );
    assert.equal(disco.registro, null, 'relatada ao parar: ninguém a relata de novo');
  });

  test('sem continuar: a tocada cortada vai ao histórico uma vez (da rádio ativada) e a rádio começa como sempre', async () => {
    const casos = [
      { nome: 'registro velho', depoisMs: LIMITE_RETOMADA_MS + 1, relatada: true },
      { nome: 'a faixa não carrega', depoisMs: 1000, quebrada: 'm1', relatada: true, erros: 1 },
      { nome: 'outra rádio ativada', depoisMs: 1000, outraRadio: true, relatada: false },
    ];
    for (const { nome, depoisMs, quebrada, relatada, outraRadio, erros = 0 } of casos) {
      const disco = nucleoComDisco();
      const relogio = new RelogioFalso(T);
      const armazem = new Map();
      await paginaQueCai(disco, relogio, armazem, 20000);
      relogio.andar(depoisMs);
      if (quebrada) disco.quebradas.push(quebrada);
      if (outraRadio) disco.radio = 'outra';
      const depois = await abrirPagina(disco, relogio, armazem);
      assert.equal(await depois.player.retomarGuardada(), false, nome);
      assert.equal(depois.player.diagnostico().erros, erros, nome);
      assert.deepEqual(
        disco.relatadas.map((r) => [r.faixa_id, r.duracao_tocada_ms]),
        relatada ? [['m1', 20000]] : [],
        nome,
      );
      assert.equal(armazem.has(CHAVE_RETOMADA), false, `${nome}: o registro local foi esquecido`);
      // a página recarregada de novo antes de tocar nada não relata outra vez
      const deNovo = await abrirPagina(disco, relogio, armazem);
      assert.equal(await deNovo.player.retomarGuardada(), false, nome);
      assert.equal(disco.relatadas.length, relatada ? 1 : 0, nome);
      // e a rádio começa como sempre, com uma escolha nova
      deNovo.player.iniciar();
      await esvaziar();
      assert.equal(deNovo.comecos.length, 1, nome);
      deNovo.player.desligar();
      depois.player.desligar();
    }
  });

  test('grava a cada segundo só com uma faixa e a rádio da ativação; para de gravar ao parar', async () => {
    const disco = nucleoComDisco();
    const relogio = new RelogioFalso(T);
    const semAtivacao = await abrirPagina({ ...disco, radio: null }, relogio, new Map());
    assert.equal(await semAtivacao.player.retomarGuardada(), false);
    semAtivacao.player.iniciar();
    await esvaziar();
    tocarPor(relogio, semAtivacao.audios, 5000);
    assert.equal(semAtivacao.de('guardar_retomada').length, 0, 'sem rádio ativada nada se guarda');
    semAtivacao.player.desligar();

    const p = await abrirPagina(disco, relogio, new Map());
    await p.player.retomarGuardada();
    tocarPor(relogio, p.audios, 5000);
    assert.equal(p.de('guardar_retomada').length, 0, 'nada tocando, nada guardado');
    p.player.iniciar();
    await esvaziar();
    tocarPor(relogio, p.audios, 5 * PERIODO_REGISTRO_MS);
    const n = p.de('guardar_retomada').length;
    assert.equal(n, 6, 'no começo e a cada segundo');
    p.player.parar();
    await esvaziar();
    tocarPor(relogio, p.audios, 5000);
    assert.deepEqual(p.de('guardar_retomada').slice(n), [{ retomada: null }]);
  });
});

describe('o estado do AutoDJ vai ao núcleo só pelas chaves da página', () => {
  /**
   * Uma página sobre as chaves do núcleo que troca de faixa `trocas` vezes,
   * alguns segundos cada, e cai.
   * @param {ReturnType<typeof nucleoComDisco>} disco @param {RelogioFalso} relogio @param {number} trocas
   */
  async function trocarFaixas(disco, relogio, trocas) {
    const p = await abrirPagina(disco, relogio, null);
    assert.equal(await p.player.retomarGuardada(), false);
    p.player.iniciar();
    await esvaziar();
    for (let i = 1; i < trocas; i++) {
      tocarPor(relogio, p.audios, 5000);
      p.ativo()?.emitir('ended');
      await esvaziar();
    }
    tocarPor(relogio, p.audios, 5000);
    await esvaziar();
    p.player.desligar();
    return p;
  }

  test('uma gravação do estado por troca, e nenhuma junto com o registro de retomada', async () => {
    const disco = nucleoComDisco();
    const relogio = new RelogioFalso(T);
    const trocas = 6;
    const p = await trocarFaixas(disco, relogio, trocas);
    assert.equal(p.comecos.length, trocas);
    const retomadas = p.de('guardar_retomada');
    assert.ok(retomadas.length >= trocas * 5, `${retomadas.length} registros`);
    assert.equal(retomadas.filter((g) => g.retomada !== null && 'estado' in g.retomada).length, 0);
    // cada gravação do estado leva a faixa que acabou de começar, na ordem
    const doEstado = p
      .de('guardar_chaves_pagina')
      .filter((g) => CHAVE_ESTADO in g.chaves)
      .map((g) => JSON.parse(g.chaves[CHAVE_ESTADO]));
    assert.deepEqual(
      doEstado.map((e) => e.historico.at(-1).faixa_id),
      p.comecos,
    );
    assert.deepEqual(JSON.parse(disco.chaves[CHAVE_ESTADO]), p.player.instantaneo().estado);
  });

  test('a página nova tira o estado das chaves da página; a resposta da retomada não tem estado', async () => {
    const disco = nucleoComDisco();
    const relogio = new RelogioFalso(T);
    const antes = await trocarFaixas(disco, relogio, 4);
    assert.equal(antes.comecos.length, 4);
    const estadoAntes = antes.player.instantaneo().estado;
    assert.ok(estadoAntes.historico.length > 1, 'um estado com mais de uma faixa');

    relogio.andar(2000);
    const depois = await abrirPagina(disco, relogio, null);
    assert.deepEqual(depois.player.instantaneo().estado, estadoAntes, 'lido das chaves ao abrir');
    assert.equal(await depois.player.retomarGuardada(), true);
    const [resposta] = depois.chamadas.filter((c) => c[0] === 'ler_retomada');
    assert.ok(resposta, 'a retomada foi lida');
    assert.deepEqual(depois.comecos, [antes.comecos.at(-1)], 'continua a última faixa');
    assert.deepEqual(depois.player.instantaneo().estado, estadoAntes, 'a continuada não muda o estado');
    assert.equal(
      depois.de('guardar_chaves_pagina').filter((g) => CHAVE_ESTADO in g.chaves).length,
      0,
      'nada a gravar de novo',
    );
    depois.player.desligar();
  });
});
