// A página das telas e a que toca, ligadas por um BroadcastChannel de verdade
// (o do node): o player real com áudio e relógio falsos de um lado, o espelho
// do outro.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import util from 'node:util';
import { criarPlayer } from '../../ui/js/reproducao.js';
import { criarEspelho, ligarDifusao, NOME_CANAL } from '../../ui/js/espelho.js';
import { papelDe, rotaDoFluxo } from '../../ui/js/papel.js';
import { criarProgramacaoPrevista, preverLinhas } from '../../ui/js/programacao.js';
import { REGRAS_DESLIGADAS, documentoBase, faixa } from './apoio.js';
import { AudioFalso, EnderecosFalsos, RelogioFalso, bytes, esvaziar } from './apoio-tocador.js';

/** @type {BroadcastChannel[]} */
const canais = [];
function novoCanal() {
  const canal = new BroadcastChannel(NOME_CANAL);
  canais.push(canal);
  return canal;
}
after(() => {
  for (const c of canais) c.close();
});

/** Espera a condição com o laço de eventos girando (as mensagens do canal chegam nele). */
async function ate(/** @type {() => boolean} */ condicao, descricao = 'a condição') {
  for (let i = 0; i < 2000; i++) {
    if (condicao()) return;
    await new Promise((r) => setImmediate(r));
  }
  assert.fail(`não aconteceu: ${descricao}`);
}

function montarTocador({
  regras = {},
  faixas = [faixa('m1'), faixa('m2', 'musica', { artista: 'Banda' }), faixa('m3')],
} = {}) {
  const relogio = new RelogioFalso();
  /** @type {AudioFalso[]} */
  const audios = [];
  const documento = {
    ...documentoBase(),
    fuso: 'UTC',
    regras: { ...REGRAS_DESLIGADAS, ...regras },
    faixas,
  };
  /** @param {string} comando */
  const invocar = async (comando) => {
    if (comando === 'manifesto_local') return documento;
    if (comando === 'ler_faixa') return bytes();
    if (comando === 'ler_preferencias') return { comecar_ao_ligar: true };
    return null;
  };
  const armazem = new Map();
  const player = criarPlayer({
    invocar,
    ouvir: () => () => {},
    ativado: () => true,
    armazenamento: {
      getItem: (k) => armazem.get(k) ?? null,
      setItem: (k, v) => void armazem.set(k, v),
      removeItem: (k) => void armazem.delete(k),
    },
    agora: relogio.agora,
    relogio,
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
  return { player, relogio, audios };
}

describe('espelho das telas', () => {
  test('as ações das telas chegam a quem toca e o estado volta; telas novas veem a faixa e a posição', async () => {
    const t = montarTocador();
    assert.equal(await t.player.carregarManifesto(), true);
    t.player.iniciar();
    await esvaziar();
    const faixa = t.player.tocando();
    assert.ok(faixa, 'uma faixa tocando');
    let entradas = 0;
    const desligar = ligarDifusao({ canal: novoCanal(), player: t.player, entrar: () => entradas++ });

    const espelho = criarEspelho({ canal: novoCanal() });
    /** @type {string[]} */
    const comecos = [];
    espelho.ao('comecar', (f) => comecos.push(f.id));
    /** @type {number[]} */
    const volumes = [];
    espelho.ao('volume', (v) => volumes.push(v));
    await ate(() => espelho.tocando()?.id === faixa.id, 'a faixa atual no espelho');
    assert.deepEqual(comecos, [faixa.id]);
    assert.deepEqual(volumes, [t.player.volume()]);

    // pausa, volume e pulo pedidos nas telas acontecem no player de verdade
    espelho.alternarPausa();
    await ate(() => t.player.pausado(), 'a pausa no player');
    await ate(() => espelho.pausado(), 'a pausa de volta no espelho');
    espelho.definirVolume(35);
    assert.equal(espelho.volume(), 35, 'a barra fica onde a pessoa a pôs');
    await ate(() => t.player.volume() === 35, 'o volume no player');
    // o botão de som decide do lado de quem toca; o nível novo volta às telas
    espelho.alternarSom();
    await ate(() => t.player.volume() === 0, 'sem som no player');
    await ate(() => volumes.at(-1) === 0, 'sem som de volta no espelho');
    espelho.alternarSom();
    await ate(() => volumes.at(-1) === 35, 'o nível lembrado de volta no espelho');
    espelho.alternarPausa();
    await ate(() => !t.player.pausado(), 'tocando de novo');
    await espelho.pular();
    await ate(() => t.player.tocando()?.id !== faixa.id, 'a faixa trocada no player');
    await esvaziar();
    const segunda = t.player.tocando();
    await ate(() => espelho.tocando()?.id === segunda?.id, 'a faixa nova no espelho');
    assert.equal(comecos.at(-1), segunda?.id);
    assert.equal(await espelho.carregarManifesto(), true);
    await ate(() => entradas === 1, 'o pedido de entrar');

    // telas fechadas e abertas de novo: o espelho novo vê a faixa e a posição de agora
    espelho.desligar();
    for (let s = 0; s < 4; s++) {
      t.relogio.andar(1000);
      for (const a of t.audios) if (a.src !== '' && !a.paused) a.emitir('timeupdate');
    }
    const posicao = t.player.posicao().segundos;
    const reaberto = criarEspelho({ canal: novoCanal() });
    /** @type {[number, number][]} */
    const progressos = [];
    reaberto.ao('progresso', (s, d) => progressos.push([s, d]));
    await ate(() => reaberto.tocando()?.id === segunda?.id, 'a faixa no espelho reaberto');
    assert.equal(reaberto.posicao().segundos, posicao);
    assert.deepEqual(progressos.at(0), [posicao, t.player.posicao().duracao]);
    assert.equal(reaberto.volume(), 35);
    reaberto.desligar();
    desligar();
    t.player.desligar();
  });

  test('quem passa a ouvir depois do primeiro estado recebe a faixa e o manifesto ao pedir o estado de novo', async () => {
    const t = montarTocador();
    assert.equal(await t.player.carregarManifesto(), true);
    t.player.iniciar();
    await esvaziar();
    const desligar = ligarDifusao({ canal: novoCanal(), player: t.player, entrar: () => {}, prever: () => {} });
    const espelho = criarEspelho({ canal: novoCanal() });
    await ate(() => espelho.tocando() !== null, 'o primeiro estado, sem ninguém ouvindo');
    /** @type {string[]} */
    const vistos = [];
    espelho.ao('comecar', (f) => vistos.push(`comecar ${f.id}`));
    espelho.ao('manifesto', (m) => vistos.push(`manifesto ${m?.versao}`));
    espelho.pedirEstado();
    await ate(() => vistos.length >= 2, 'o estado de novo');
    assert.deepEqual(vistos, [`manifesto ${t.player.manifesto()?.versao}`, `comecar ${t.player.tocando()?.id}`]);
    espelho.desligar();
    desligar();
    t.player.desligar();
  });

  test('mensagens estranhas no canal não mudam nada', async () => {
    const t = montarTocador();
    assert.equal(await t.player.carregarManifesto(), true);
    const desligar = ligarDifusao({ canal: novoCanal(), player: t.player, entrar: () => assert.fail('entrou') });
    const intruso = novoCanal();
    const volume = t.player.volume();
    for (const m of [null, 7, { tipo: 'acao', nome: 'desligar' }, { tipo: 'acao', nome: 'constructor' }]) {
      intruso.postMessage(m);
    }
    intruso.postMessage({ tipo: 'acao', nome: 'definirVolume', args: [12] });
    await ate(() => t.player.volume() === 12, 'a ação válida depois das estranhas');
    assert.notEqual(volume, 12);
    assert.equal(t.player.tocando(), null);
    desligar();
    t.player.desligar();
  });
});

describe('programação prevista nas telas', () => {
  /** Tempo ocioso que roda a fatia na hora, com folga de sobra. */
  const ociosoNaHora = (/** @type {(p: { timeRemaining: () => number }) => void} */ fn) =>
    fn({ timeRemaining: () => 50 });

  function montarComPrevisao() {
    const t = montarTocador({
      regras: { vinheta_a_cada_musicas: 2 },
      faixas: [faixa('m1'), faixa('m2'), faixa('m3'), faixa('m4'), faixa('v1', 'vinheta', { duracao_ms: 8000 })],
    });
    const opcoes = { agora: t.relogio.agora, ocioso: ociosoNaHora };
    /** @type {import('../../ui/js/programacao.js').FonteDeLinhas} */
    let prever = (valendo, entregar) => preverLinhas(t.player.instantaneo(), valendo, entregar, opcoes);
    const desligar = ligarDifusao({
      canal: novoCanal(),
      player: t.player,
      entrar: () => {},
      prever: (valendo, entregar) => prever(valendo, entregar),
    });
    return {
      t,
      opcoes,
      /** @param {import('../../ui/js/programacao.js').FonteDeLinhas} outro */
      trocarPrever: (outro) => void (prever = outro),
      desligar,
    };
  }

  /** A seção ligada a um player (o de verdade ou o espelho); guarda o que a tela recebe. */
  function secao(/** @type {any} */ player, /** @type {Record<string, unknown>} */ extra = {}) {
    /** @type {(import('../../ui/js/programacao.js').LinhaProgramacao[] | null)[]} */
    const entregues = [];
    const p = criarProgramacaoPrevista({
      player,
      tela: { calculando: () => {}, programacao: (l) => entregues.push(l) },
      ...extra,
    });
    p.ligar();
    return { p, entregues };
  }

  test('as telas mostram as mesmas linhas que a página que toca calcula e renovam quando a faixa muda', async () => {
    const m = montarComPrevisao();
    assert.equal(await m.t.player.carregarManifesto(), true);
    m.t.player.iniciar();
    await esvaziar();
    const tocando = secao(m.t.player, m.opcoes);
    tocando.p.renovar();
    const antes = tocando.entregues.at(-1);
    assert.ok(antes && antes.some((l) => 'hora' in l && l.tipo === 'Vinheta'), 'a vinheta prevista com hora');

    const espelho = criarEspelho({ canal: novoCanal() });
    const telas = secao(espelho, { pedirLinhas: espelho.pedirPrevisao });
    // antes do estado de quem toca não há manifesto: a seção diz que não há previsão
    telas.p.renovar();
    assert.deepEqual(telas.entregues, [null]);
    await ate(() => telas.entregues.length > 1, 'as linhas da página que toca nas telas');
    assert.deepEqual(telas.entregues.at(-1), antes);

    // a faixa seguinte, um minuto depois: as horas andam, nas duas páginas
    m.t.relogio.andar(60000);
    const recebidas = telas.entregues.length;
    await espelho.pular();
    await ate(() => m.t.player.tocando() !== null && tocando.entregues.at(-1) !== antes, 'a faixa nova no player');
    await esvaziar();
    const depois = tocando.entregues.at(-1);
    assert.notDeepEqual(depois, antes);
    await ate(() => telas.entregues.length > recebidas, 'a renovação nas telas');
    await ate(() => util.isDeepStrictEqual(telas.entregues.at(-1), depois), 'as linhas novas nas telas');
    espelho.desligar();
    m.desligar();
    m.t.player.desligar();
  });

  test('um pedido novo cancela o cálculo que corria; a resposta única serve aos dois', async () => {
    const m = montarComPrevisao();
    assert.equal(await m.t.player.carregarManifesto(), true);
    m.t.player.iniciar();
    await esvaziar();
    /** @type {((p: { timeRemaining: () => number }) => void)[]} */
    const fila = [];
    m.trocarPrever((valendo, entregar) =>
      preverLinhas(m.t.player.instantaneo(), valendo, entregar, { ...m.opcoes, ocioso: (fn) => fila.push(fn) }),
    );
    /** @type {any[]} */
    const respostas = [];
    novoCanal().addEventListener('message', ({ data }) => {
      if (data?.tipo === 'previsao') respostas.push(data);
    });
    const espelho = criarEspelho({ canal: novoCanal() });
    await ate(() => espelho.manifesto() !== null, 'o estado no espelho');
    const telas = secao(espelho, { pedirLinhas: espelho.pedirPrevisao });
    telas.p.renovar();
    telas.p.renovar();
    await ate(() => fila.length === 2, 'os dois pedidos na página que toca');
    while (fila.length) fila.shift()?.({ timeRemaining: () => 50 });
    await ate(() => telas.entregues.length > 0 && respostas.length > 0, 'a resposta nas telas');
    assert.equal(telas.entregues.length, 1);
    assert.equal(respostas.length, 1);
    assert.equal(respostas[0].pedidos.length, 2);
    assert.ok(Array.isArray(telas.entregues[0]) && telas.entregues[0].length > 0);

    // a resposta de um pedido já atendido, repetida por outra ponta, não muda a seção
    telas.p.renovar();
    novoCanal().postMessage({ tipo: 'previsao', pedidos: respostas[0].pedidos, linhas: [{ musicas: 'outra' }] });
    await ate(() => fila.length === 1, 'o pedido novo na página que toca');
    while (fila.length) fila.shift()?.({ timeRemaining: () => 50 });
    await ate(() => respostas.length === 3 && telas.entregues.length > 1, 'a resposta do pedido novo');
    assert.deepEqual(telas.entregues, [telas.entregues[0], telas.entregues[0]]);
    espelho.desligar();
    m.desligar();
    m.t.player.desligar();
  });
});

describe('papel da página', () => {
  test('do endereço ao fluxo de eventos', () => {
    const casos = [
      ['', 'unica', '/eventos/tocar'],
      ['?papel=tocador', 'tocador', '/eventos/tocar'],
      ['?papel=telas', 'telas', '/eventos/reserva'],
      ['?papel=outro', 'unica', '/eventos/tocar'],
      ['?x=1&papel=telas', 'telas', '/eventos/reserva'],
    ];
    for (const [busca, papel, rota] of casos) {
      assert.equal(papelDe(busca), papel, busca);
      assert.equal(rotaDoFluxo(papelDe(busca)), rota, busca);
    }
  });
});
