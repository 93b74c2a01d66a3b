import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ALBUM_SEM_MANIFESTO,
  CHAVE_VOLUME,
  MENSAGEM_DURACAO,
  MENSAGEM_FALHA,
  MENSAGEM_FIM_SOM,
  MENSAGEM_HISTORICO,
  MENSAGEM_MANIFESTO,
  MENSAGEM_TROCA_DE_MANIFESTO,
  criarPlayer,
  duracaoTocada,
  lerVolumeGuardado,
} from '../../ui/js/reproducao.js';
import { ERRO_TRAVADO } from '../../ui/js/tocador.js';
import { CHAVE_ESTADO } from '../../ui/js/estado-autodj.js';
import { formatarTempo } from '../../ui/js/formato.js';
import { REGRAS_DESLIGADAS, documentoBase, faixa, manifestoValido, utc } from './apoio.js';
import { AudioFalso, EnderecosFalsos, RelogioFalso, bytes, esvaziar } from './apoio-tocador.js';

const MINUTO = 60000;

/** @param {unknown[]} faixas @param {Record<string, unknown>} [regras] */
function documento(faixas, regras = {}) {
  return { ...documentoBase(), fuso: 'UTC', regras: { ...REGRAS_DESLIGADAS, ...regras }, faixas };
}

const MUSICAS = () => documento([faixa('m1'), faixa('m2', 'musica', { artista: 'Banda' }), faixa('m3'), faixa('m4')]);
const COMERCIAIS = () => documento([faixa('c1', 'comercial'), faixa('c2', 'comercial')]);

/**
 * Player com núcleo, relógio, áudio e armazenamento falsos.
 * @param {{ documento?: unknown, falhas?: Set<string>, guardado?: Record<string, string>, preferencias?: unknown, registrarFalha?: boolean, semSessao?: boolean, inicio?: number }} [opcoes]
 */
function montar({
  inicio = undefined,
  documento: doc = MUSICAS(),
  falhas = new Set(),
  guardado = {},
  preferencias = { comecar_ao_ligar: true },
  registrarFalha = false,
  semSessao = false,
  renovacao = /** @type {import('../../ui/js/renovacao.js').Renovacao | null} */ (null),
  fadeInicialMs = 0,
} = {}) {
  const relogio = new RelogioFalso(inicio);
  const enderecos = new EnderecosFalsos();
  /** @type {[string, any][]} */
  const chamadas = [];
  /** @type {Map<string, Set<(d: unknown) => void>>} */
  const ouvintes = new Map();
  const nucleo = {
    documento: doc,
    preferencias,
    registrarFalha,
    ativado: false,
    /** ler_faixa espera soltar() (uma troca que fica em andamento) */
    segurar: false,
    /** @type {(() => void)[]} */
    segurados: [],
  };
  /** @param {string} comando @param {any} [args] */
  const invocar = async (comando, args = {}) => {
    chamadas.push([comando, structuredClone(args)]);
    switch (comando) {
      case 'manifesto_local':
        if (nucleo.documento instanceof Error) throw nucleo.documento.message;
        return nucleo.documento;
      case 'ler_faixa':
        if (nucleo.segurar) await new Promise((r) => void nucleo.segurados.push(() => r(null)));
        if (falhas.has(args.id)) throw `erro de arquivo no cofre: ${args.id}`;
        return bytes();
      case 'registrar_reproducao':
        if (nucleo.registrarFalha) throw 'comando desconhecido: registrar_reproducao';
        return null;
      case 'informar_tocando':
      case 'atualizar_bandeja':
      case 'guardar_retomada':
        return null;
      case 'ler_retomada':
        return { radio_id: /** @type {any} */ (nucleo.documento)?.radio?.id ?? null, registro: null };
      case 'ler_preferencias':
        if (nucleo.preferencias instanceof Error) throw 'preferências ilegíveis';
        return nucleo.preferencias;
      default:
        throw `comando desconhecido: ${comando}`;
    }
  };
  /** @param {string} nome @param {(d: unknown) => void} fn */
  const ouvir = (nome, fn) => {
    if (!ouvintes.has(nome)) ouvintes.set(nome, new Set());
    ouvintes.get(nome)?.add(fn);
    return () => ouvintes.get(nome)?.delete(fn);
  };
  const armazem = new Map(Object.entries(guardado));
  /** @type {{ getItem: (k: string) => string | null, setItem: (k: string, v: string) => void, gravacoes: [string, string][] }} */
  const armazenamento = {
    gravacoes: [],
    getItem: (k) => armazem.get(k) ?? null,
    setItem: (k, v) => {
      armazenamento.gravacoes.push([k, v]);
      armazem.set(k, v);
    },
  };
  /** @type {unknown[][]} */
  const logs = [];
  const registro = {
    warn: (/** @type {unknown[]} */ ...d) => logs.push(['warn', ...d]),
    error: (/** @type {unknown[]} */ ...d) => logs.push(['error', ...d]),
  };
  /** @type {Map<string, ((d: any) => void) | null>} */
  const acoes = new Map();
  const sessao = {
    metadata: /** @type {unknown} */ (null),
    playbackState: 'none',
    /** @param {string} a @param {((d: any) => void) | null} fn */
    setActionHandler(a, fn) {
      acoes.set(a, fn);
    },
  };
  /** @type {AudioFalso[]} */
  const audios = [];
  const player = criarPlayer({
    invocar,
    ouvir,
    ativado: () => nucleo.ativado,
    armazenamento,
    agora: relogio.agora,
    relogio,
    criarAudio: () => {
      const a = new AudioFalso(relogio);
      audios.push(a);
      return a;
    },
    temporizadores: relogio,
    enderecos,
    aleatorio: () => 0,
    sessaoMidia: semSessao ? null : sessao,
    registro,
    renovacao,
    fadeInicialMs,
  });
  return {
    player,
    relogio,
    chamadas,
    nucleo,
    armazenamento,
    armazem,
    logs,
    sessao,
    acoes,
    audios,
    enderecos,
    falhas,
    /** Responde os ler_faixa que esperavam e para de segurar. */
    soltar: () => {
      nucleo.segurar = false;
      for (const r of nucleo.segurados.splice(0)) r();
    },
    /** @param {string} comando */
    de: (comando) => chamadas.filter((c) => c[0] === comando).map((c) => c[1]),
    /** @param {string} nome @param {unknown} [dados] */
    emitirEvento: (nome, dados = null) => {
      for (const fn of ouvintes.get(nome) ?? []) fn(dados);
    },
    ativo: () => {
      const tocando = audios.filter((a) => a.src !== '' && !a.paused);
      return tocando.at(-1) ?? audios[0];
    },
  };
}

/** Carrega, ativa e começa a primeira faixa. @param {ReturnType<typeof montar>} m */
async function comecar(m, ativado = true) {
  assert.equal(await m.player.carregarManifesto(), true);
  m.nucleo.ativado = ativado;
  m.player.iniciar();
  await esvaziar();
  assert.ok(m.player.tocando(), 'uma faixa começou');
}

/**
 * Anda o relógio com o áudio dando sinal de vida a cada segundo, como no
 * navegador (sem isso o vigia vê um travamento e troca a faixa).
 * @param {ReturnType<typeof montar>} m @param {number} ms
 */
function tocarPor(m, ms) {
  for (let t = 0; t < ms; t += 1000) {
    m.relogio.andar(Math.min(1000, ms - t));
    for (const a of m.audios) if (a.src !== '' && !a.paused) a.emitir('timeupdate');
  }
}

/** Termina a faixa atual pelo evento natural do áudio. @param {ReturnType<typeof montar>} m */
async function terminar(m) {
  const id = m.player.tocando()?.id;
  for (const a of m.audios) if (a.src !== '' && !a.paused) a.emitir('ended');
  await esvaziar();
  assert.notEqual(m.player.tocando()?.id, id, 'a faixa trocou');
}

describe('manifesto', () => {
  test('nenhum, inválido, recusado ou válido', async () => {
    const casos = [
      { doc: null, ok: false, log: null },
      { doc: { formato: 2 }, ok: false, log: ['error', MENSAGEM_MANIFESTO] },
      { doc: new Error('cofre ilegível'), ok: false, log: ['warn', 'manifesto_local falhou', 'cofre ilegível'] },
      { doc: MUSICAS(), ok: true, log: null },
    ];
    for (const { doc, ok, log } of casos) {
      const m = montar({ documento: doc });
      /** @type {unknown[]} */
      const anunciados = [];
      m.player.ao('manifesto', (manifesto) => anunciados.push(manifesto));
      assert.equal(await m.player.carregarManifesto(), ok);
      assert.deepEqual(
        m.logs.map((l) => l.slice(0, log?.length ?? 0)),
        log ? [log] : [],
      );
      const manifesto = m.player.manifesto();
      assert.equal(manifesto !== null, ok);
      assert.deepEqual(anunciados, [manifesto], 'cada carga anuncia o manifesto validado, ou null');
      if (ok) assert.deepEqual(manifesto, manifestoValido(MUSICAS()), 'o mesmo que a validação dá');
    }
  });

  test('uma carga sem manifesto válido tira o que havia; a rádio e a próxima vêm do novo', async () => {
    const m = montar();
    await comecar(m);
    const primeiro = m.player.manifesto();
    assert.equal(primeiro?.radio.nome, 'Rádio Loja');
    m.nucleo.documento = { ...MUSICAS(), radio: { ...MUSICAS().radio, nome: 'Rádio Nova' } };
    await m.player.carregarManifesto();
    assert.equal(m.player.manifesto()?.radio.nome, 'Rádio Nova');
    assert.notEqual(m.player.manifesto(), primeiro);
    m.nucleo.documento = { formato: 2 };
    assert.equal(await m.player.carregarManifesto(), false);
    assert.equal(m.player.manifesto(), null);
  });

  test('sem manifesto, iniciar e o botão de tocar não fazem nada', async () => {
    const m = montar({ documento: null });
    await m.player.carregarManifesto();
    m.player.iniciar();
    m.player.alternarPausa();
    await esvaziar();
    assert.equal(m.player.tocando(), null);
    assert.deepEqual(m.de('ler_faixa'), []);
  });

  test('ids repetidos: toca a primeira faixa do id, a mesma que o AutoDJ escolheu', async () => {
    const casos = [
      ['música antes do comercial', [faixa('dup'), faixa('dup', 'comercial'), faixa('m2'), faixa('m3')]],
      ['comercial antes da música', [faixa('dup', 'comercial'), faixa('dup'), faixa('m2'), faixa('m3')]],
    ];
    for (const [nome, faixas] of casos) {
      const m = montar({ documento: documento(/** @type {unknown[]} */ (faixas)) });
      await comecar(m);
      for (let i = 0; i < 6; i++) {
        const atual = m.player.tocando();
        const primeira = /** @type {any[]} */ (faixas).find((f) => f.id === atual?.id);
        assert.deepEqual([atual?.tipo, atual?.travada], [primeira.tipo, primeira.tipo !== 'musica'], `${nome} (${i})`);
        const escolhida = JSON.parse(m.armazem.get(CHAVE_ESTADO) ?? '{}').historico.at(-1).faixa_id;
        assert.equal(atual?.id, escolhida, nome);
        await terminar(m);
      }
    }
  });

  test('cada carga descarta a escolha adiantada', async () => {
    const m = montar();
    await comecar(m);
    assert.ok(m.player.proxima());
    /** @type {unknown[]} */
    const vistas = [];
    m.player.ao('proxima', (f) => vistas.push(f));
    await m.player.carregarManifesto();
    assert.equal(m.player.proxima(), null);
    assert.deepEqual(vistas, [null]);
  });
});

describe('AutoDJ um passo à frente', () => {
  test('a escolha adiantada é a que toca depois, e cada escolha é guardada', async () => {
    const m = montar();
    await comecar(m);
    const adiantada = m.player.proxima();
    assert.ok(adiantada);
    assert.notEqual(adiantada.id, m.player.tocando()?.id);
    let estado = JSON.parse(m.armazem.get(CHAVE_ESTADO) ?? 'null');
    assert.deepEqual(
      estado.historico.map((/** @type {any} */ h) => h.faixa_id),
      [m.player.tocando()?.id],
    );
    await terminar(m);
    assert.equal(m.player.tocando()?.id, adiantada.id);
    estado = JSON.parse(m.armazem.get(CHAVE_ESTADO) ?? 'null');
    assert.equal(estado.historico.length, 2);
    assert.equal(m.armazenamento.gravacoes.filter(([k]) => k === CHAVE_ESTADO).length, 2);
  });

  test('o estado guardado é lido na criação; um estado inválido vale o vazio', async () => {
    const agora = new RelogioFalso().agora();
    const casos = [
      { guardado: JSON.stringify({ historico: [{ faixa_id: 'm1', tocou_em_ms: agora - MINUTO }] }), naoToca: 'm1' },
      { guardado: '{quebrado', naoToca: null },
    ];
    for (const { guardado, naoToca } of casos) {
      const m = montar({ documento: documento([faixa('m1'), faixa('m2')]), guardado: { [CHAVE_ESTADO]: guardado } });
      await comecar(m);
      if (naoToca) assert.notEqual(m.player.tocando()?.id, naoToca);
      else assert.equal(m.player.tocando()?.id, 'm1', 'estado vazio: sorteio com 0 pega a primeira');
    }
  });

  test('só a faixa que soou conta: falha ao carregar e dispositivo perdido não entram na história', async () => {
    const m = montar({ documento: documento([faixa('m1'), faixa('m2')]), falhas: new Set(['m1']) });
    await comecar(m);
    assert.equal(m.player.tocando()?.id, 'm2');
    const historico = () =>
      JSON.parse(m.armazem.get(CHAVE_ESTADO) ?? 'null').historico.map((/** @type {any} */ h) => h.faixa_id);
    assert.deepEqual(historico(), ['m2']);
    const d = m.player.diagnostico();
    assert.deepEqual([d.erros, d.tocadas, d.ultimoErro], [1, 1, 'Título m1: erro de arquivo no cofre: m1']);
    assert.deepEqual(
      m.logs.filter((l) => l[1] === MENSAGEM_FALHA).map((l) => l[2]),
      [d.ultimoErro],
    );
    // o dispositivo some: cinco tentativas recusadas e nada gravado
    m.falhas.clear();
    for (const a of m.audios) a.recusa = 'NotAllowedError: sem dispositivo de áudio';
    m.ativo().emitir('ended');
    await esvaziar();
    assert.equal(m.player.diagnostico().erros, 6);
    assert.deepEqual(historico(), ['m2']);
    // a mesma recusa da mesma faixa vai ao log uma vez só
    const falhas = m.logs.filter((l) => l[1] === MENSAGEM_FALHA).map((l) => l[2]);
    assert.equal(new Set(falhas).size, falhas.length, JSON.stringify(falhas));
    for (const a of m.audios) a.recusa = null;
    m.relogio.andar(3000);
    await esvaziar();
    const voltou = m.player.diagnostico().tocadas;
    assert.equal(voltou, 2, 'o som voltou com o dispositivo');
    assert.deepEqual(historico(), ['m2', m.player.tocando()?.id]);
  });

  test('comercial que não tocou não gasta o limite diário nem zera a contagem de músicas', async () => {
    const campanha = {
      id: 'camp',
      faixa_id: 'c1',
      inicio_data: '2026-12-01',
      fim_data: '2026-12-31',
      limite_diario: 1,
      horario_inicio: null,
      horario_fim: null,
    };
    const doc = { ...documento([faixa('m1'), faixa('m2'), faixa('c1', 'comercial')]), comerciais: [campanha] };
    doc.regras.comercial_a_cada_musicas = 1;
    const m = montar({ documento: doc, falhas: new Set(['c1']) });
    await comecar(m);
    assert.equal(m.player.proxima()?.id, 'c1', 'o comercial está na vez');
    await terminar(m);
    assert.equal(m.player.tocando()?.tipo, 'musica', 'o comercial falhou e uma música entrou');
    const estado = () => JSON.parse(m.armazem.get(CHAVE_ESTADO) ?? 'null');
    assert.deepEqual([estado().execucoes_hoje, estado().musicas_desde_comercial], [{}, 2]);
    // a que falhou fica fora pelo intervalo de repetição da rádio (180 min)
    m.falhas.clear();
    tocarPor(m, 180 * MINUTO);
    await terminar(m);
    assert.equal(m.player.tocando()?.tipo, 'musica', 'a adiantada antes do prazo acabar');
    await terminar(m);
    assert.equal(m.player.tocando()?.id, 'c1');
    assert.deepEqual([estado().execucoes_hoje, estado().musicas_desde_comercial], [{ camp: 1 }, 0]);
  });

  test('a escolha adiantada que deixou de valer quando a faixa anterior acaba é refeita', async () => {
    // escolhida às 23:56 (ou 17:56, 12:56) e entregue às 00:01 (18:01, 13:01)
    const campanha = (/** @type {Record<string, unknown>} */ extra) => ({
      id: 'camp',
      faixa_id: 'c1',
      inicio_data: '2026-12-01',
      fim_data: '2026-12-31',
      limite_diario: null,
      horario_inicio: null,
      horario_fim: null,
      ...extra,
    });
    const grade = [
      { dia_semana: 2, inicio: '12:00', fim: '13:00', incluir: ['manha'] },
      { dia_semana: 2, inicio: '13:00', fim: '14:00', incluir: ['tarde'] },
    ];
    const casos = [
      { nome: 'campanha acabou', inicio: '2026-12-08T23:56', comerciais: [campanha({ fim_data: '2026-12-08' })] },
      {
        nome: 'janela do dia fechou',
        inicio: '2026-12-08T17:56',
        comerciais: [campanha({ horario_inicio: '09:00', horario_fim: '18:00' })],
      },
      { nome: 'bloco da grade mudou', inicio: '2026-12-08T12:56', comerciais: [], grade },
    ];
    for (const caso of casos) {
      const faixas = [
        faixa('m1', 'musica', { etiquetas: ['manha'] }),
        faixa('m2', 'musica', { etiquetas: ['manha'] }),
        faixa('t1', 'musica', { etiquetas: ['tarde'] }),
        faixa('c1', 'comercial'),
      ];
      const doc = { ...documento(faixas), comerciais: caso.comerciais, grade: caso.grade ?? [] };
      doc.regras.comercial_a_cada_musicas = 1;
      const m = montar({ documento: doc, inicio: utc(caso.inicio) });
      await comecar(m);
      const adiantada = m.player.proxima()?.id;
      assert.equal(adiantada, caso.grade ? 'm2' : 'c1', caso.nome);
      tocarPor(m, 5 * MINUTO);
      await terminar(m);
      const tocando = m.player.tocando()?.id;
      assert.notEqual(tocando, adiantada, caso.nome);
      if (caso.grade) assert.equal(tocando, 't1', caso.nome);
    }
  });

  test('o vigia conta o travamento no diagnóstico', async () => {
    const m = montar();
    await comecar(m);
    m.relogio.andar(12000);
    await esvaziar();
    assert.match(
      String(m.player.diagnostico().ultimoErro),
      new RegExp(`^Título m\\d: ${ERRO_TRAVADO.replace(/[()]/g, '\\$&')}$`),
    );
  });
});

describe('entrada ruim', () => {
  test('duração longe da do manifesto e fim do som além do fim: toca pela real, um aviso por faixa', async () => {
    const m = montar({
      documento: documento([faixa('m1', 'musica', { fim_som_ms: 170000 }), faixa('m2')]),
    });
    await comecar(m);
    assert.equal(m.player.tocando()?.id, 'm1');
    const avisos = () => m.logs.filter((l) => l[1] === MENSAGEM_DURACAO || l[1] === MENSAGEM_FIM_SOM);
    /** @param {number} segundos */
    const duracaoReal = (segundos) => void (m.ativo().duration = segundos);
    for (let volta = 0; volta < 2; volta++) {
      duracaoReal(60);
      // 60 s de arquivo: a troca vem aos 58 s, não aos 168 s do fim marcado
      tocarPor(m, 59_000);
      await esvaziar();
      assert.equal(m.player.tocando()?.id, 'm2', `volta ${volta}`);
      duracaoReal(180);
      tocarPor(m, 3000);
      await terminar(m);
      assert.equal(m.player.tocando()?.id, 'm1');
    }
    assert.deepEqual(avisos(), [
      ['warn', MENSAGEM_DURACAO, 'Título m1: 180000 ms no manifesto, 60000 ms no arquivo'],
      ['warn', MENSAGEM_FIM_SOM, 'Título m1: fim do som em 170000 ms, arquivo de 60000 ms'],
    ]);
    assert.equal(m.player.diagnostico().erros, 0);
  });

  test('manifesto trocado com uma troca em andamento: a faixa escolhida toca, vai ao log, e a próxima é do novo', async () => {
    const m = montar();
    await comecar(m);
    const escolhida = m.player.proxima()?.id;
    m.nucleo.segurar = true;
    m.ativo().emitir('ended');
    await esvaziar();
    assert.equal(m.nucleo.segurados.length, 1, 'a troca espera os bytes');
    m.nucleo.documento = documento([faixa('n1'), faixa('n2')]);
    assert.equal(await m.player.carregarManifesto(), true);
    m.soltar();
    await esvaziar();
    assert.equal(m.player.tocando()?.id, escolhida);
    assert.match(String(m.player.proxima()?.id), /^n[12]$/);
    await terminar(m);
    assert.match(String(m.player.tocando()?.id), /^n[12]$/);
    assert.deepEqual(
      m.logs.filter((l) => l[1] === MENSAGEM_TROCA_DE_MANIFESTO),
      [['warn', MENSAGEM_TROCA_DE_MANIFESTO, escolhida]],
    );
  });
});

describe('histórico das tocadas', () => {
  test('duração tocada: pausas fora, pausa corrente fora, nunca negativa', () => {
    const f = /** @type {any} */ ({ id: 'x', tipo: 'musica' });
    const casos = [
      [{ faixa: f, inicio: 0, pulada: false, pausadoMs: 0, pausouEm: null }, 180000, 180000],
      [{ faixa: f, inicio: 0, pulada: false, pausadoMs: 60000, pausouEm: null }, 180000, 120000],
      [{ faixa: f, inicio: 0, pulada: false, pausadoMs: 30000, pausouEm: 150000 }, 180000, 120000],
      [{ faixa: f, inicio: 1000, pulada: false, pausadoMs: 0, pausouEm: null }, 0, 0],
    ];
    for (const [tocada, agora, esperado] of casos)
      assert.equal(duracaoTocada(/** @type {any} */ (tocada), Number(agora)), esperado);
  });

  test('tocada com 1 min de pausa e pulada aos 3 min: 120000 ms e pulada', async () => {
    const m = montar();
    await comecar(m);
    const primeira = m.player.tocando();
    const inicio = m.relogio.agora();
    tocarPor(m, MINUTO);
    m.player.pausar();
    tocarPor(m, MINUTO);
    m.player.retomar();
    tocarPor(m, MINUTO);
    assert.equal(m.player.diagnostico().erros, 0, 'o vigia não trocou a faixa no meio');
    assert.equal(m.player.pular(), true);
    await esvaziar();
    assert.deepEqual(m.de('registrar_reproducao'), [
      {
        reproducao: {
          faixa_id: primeira?.id,
          radio_id: 'radio-1',
          tipo: 'musica',
          tocou_em: new Date(inicio).toISOString(),
          duracao_tocada_ms: 120000,
          pulada: true,
        },
      },
    ]);
    assert.match(m.de('registrar_reproducao')[0].reproducao.tocou_em, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  test('fim natural, parar com pausa correndo, e manifesto que sumiu', async () => {
    const m = montar();
    await comecar(m);
    m.relogio.andar(3 * MINUTO);
    await terminar(m);
    m.relogio.andar(MINUTO);
    m.player.pausar();
    m.relogio.andar(MINUTO);
    m.nucleo.documento = null;
    await m.player.carregarManifesto();
    m.player.parar();
    const enviados = m.de('registrar_reproducao').map((a) => a.reproducao);
    assert.deepEqual(
      enviados.map((r) => [r.radio_id, r.duracao_tocada_ms, r.pulada]),
      [
        ['radio-1', 3 * MINUTO, false],
        [null, MINUTO, false],
      ],
    );
  });

  test('pulo com uma troca em andamento é recusado; pulada só a faixa que um pulo tirou', async () => {
    /** [como a troca do pulo acaba, sem faixa nova?, tocadas relatadas] */
    const casos = [
      [
        'com a próxima tocando',
        false,
        [
          ['m1', true],
          ['m2', false],
        ],
      ],
      ['sem faixa nova (cinco falhas)', true, [['m1', false]]],
    ];
    for (const [nome, semFaixa, relatadas] of casos) {
      const m = montar({ falhas: new Set() });
      await comecar(m);
      assert.equal(m.player.tocando()?.id, 'm1');
      m.nucleo.segurar = true;
      assert.equal(m.player.pular(), true, `${nome}: o primeiro pulo começa a troca`);
      await esvaziar();
      assert.equal(m.player.pular(), false, `${nome}: pulo com a troca em andamento`);
      m.emitirEvento('bandeja-pular');
      if (semFaixa) for (const id of ['m1', 'm2', 'm3', 'm4']) m.falhas.add(id);
      m.soltar();
      await esvaziar();
      assert.equal(m.player.tocando()?.id, semFaixa ? 'm1' : 'm2', nome);
      assert.equal(m.de('ler_faixa').length, semFaixa ? 6 : 2, `${nome}: nenhum pulo guardado para depois`);
      m.player.parar();
      assert.deepEqual(
        m.de('registrar_reproducao').map((a) => [a.reproducao.faixa_id, a.reproducao.pulada]),
        relatadas,
        nome,
      );
    }
  });

  test('pulo recusado em faixa travada não marca a tocada', async () => {
    const m = montar({ documento: COMERCIAIS() });
    await comecar(m);
    assert.equal(m.player.pular(), false);
    m.emitirEvento('bandeja-pular');
    assert.equal(m.player.buscar(1), false);
    await terminar(m);
    assert.deepEqual(
      m.de('registrar_reproducao').map((a) => [a.reproducao.tipo, a.reproducao.pulada]),
      [['comercial', false]],
    );
  });

  test('desativado: nada de histórico nem de tocando agora; a bandeja segue', async () => {
    const m = montar();
    await comecar(m, false);
    await terminar(m);
    m.player.pausar();
    m.player.parar();
    assert.deepEqual(m.de('registrar_reproducao'), []);
    assert.deepEqual(m.de('informar_tocando'), []);
    assert.ok(m.de('atualizar_bandeja').length >= 3);
  });

  test('a ativação é lida na hora de relatar; uma pergunta que lança vale desativado', async () => {
    const m = montar();
    await comecar(m, false);
    m.nucleo.ativado = true;
    await terminar(m);
    assert.equal(m.de('registrar_reproducao').length, 1, 'ativado no meio: a tocada que acabou vai ao histórico');
    assert.equal(m.de('informar_tocando').length, 1);

    const quebrado = montar();
    Object.defineProperty(quebrado.nucleo, 'ativado', {
      get() {
        throw new Error('sessão quebrada');
      },
    });
    assert.equal(await quebrado.player.carregarManifesto(), true);
    quebrado.player.iniciar();
    await esvaziar();
    await terminar(quebrado);
    assert.deepEqual(quebrado.de('registrar_reproducao'), []);
    assert.deepEqual(quebrado.de('informar_tocando'), []);
    assert.ok(quebrado.player.tocando());
  });

  test('histórico recusado pelo núcleo vai ao log e a rádio segue', async () => {
    const m = montar({ registrarFalha: true });
    await comecar(m);
    await terminar(m);
    await esvaziar();
    assert.deepEqual(
      m.logs.filter((l) => l[1] === MENSAGEM_HISTORICO),
      [['warn', MENSAGEM_HISTORICO, 'comando desconhecido: registrar_reproducao']],
    );
    assert.ok(m.player.tocando());
  });
});

describe('núcleo, bandeja e controles do sistema', () => {
  test('tocando agora e bandeja a cada começo, pausa e parada', async () => {
    const campanha = { id: 'camp', faixa_id: 'c1', inicio_data: '2026-01-01', fim_data: '2027-12-31' };
    const m = montar({
      documento: {
        ...documento([faixa('m1'), faixa('c1', 'comercial')], { comercial_a_cada_musicas: 1 }),
        comerciais: [campanha],
      },
    });
    await comecar(m);
    const primeira = m.player.tocando()?.id;
    m.player.pausar();
    m.player.retomar();
    await terminar(m);
    const segunda = m.player.tocando()?.id;
    m.player.parar();
    assert.deepEqual([primeira, segunda], ['m1', 'c1']);
    assert.deepEqual(
      m.de('informar_tocando').map((a) => a.faixaId),
      ['m1', null, 'm1', 'c1', null],
    );
    assert.deepEqual(
      m.de('atualizar_bandeja').map((a) => [a.pausado, a.podePular]),
      [
        [false, true],
        [true, true],
        [false, true],
        [false, false],
        [false, false],
      ],
    );
  });

  test('bandeja-pausar: sem faixa começa, com faixa alterna a pausa', async () => {
    const m = montar();
    await m.player.carregarManifesto();
    m.emitirEvento('bandeja-pausar');
    await esvaziar();
    assert.ok(m.player.tocando());
    m.emitirEvento('bandeja-pausar');
    assert.equal(m.player.pausado(), true);
    m.emitirEvento('bandeja-pausar');
    assert.equal(m.player.pausado(), false);
  });

  test('bandeja-pular pula música e marca a tocada', async () => {
    const m = montar();
    await comecar(m);
    const antes = m.player.tocando()?.id;
    m.emitirEvento('bandeja-pular');
    await esvaziar();
    assert.notEqual(m.player.tocando()?.id, antes);
    assert.equal(m.de('registrar_reproducao')[0].reproducao.pulada, true);
  });

  test('controles de mídia: dados da faixa, estado e ações', async () => {
    const m = montar();
    assert.deepEqual([...m.acoes.keys()].sort(), ['nexttrack', 'pause', 'play', 'previoustrack', 'seekto']);
    assert.equal(m.acoes.get('previoustrack'), null);
    await comecar(m);
    assert.deepEqual(m.sessao.metadata, { title: 'Título m1', artist: '', album: 'Rádio Loja' });
    assert.equal(m.sessao.playbackState, 'playing');
    m.acoes.get('pause')?.({});
    assert.equal(m.player.pausado(), true);
    assert.equal(m.sessao.playbackState, 'paused');
    m.acoes.get('play')?.({});
    assert.equal(m.player.pausado(), false);
    m.ativo().duration = 200;
    m.acoes.get('seekto')?.({ seekTime: 42 });
    assert.equal(m.player.posicao().segundos, 42);
    m.acoes.get('nexttrack')?.({});
    await esvaziar();
    assert.equal(m.player.tocando()?.id, 'm2');
    assert.deepEqual(m.sessao.metadata, { title: 'Título m2', artist: 'Banda', album: 'Rádio Loja' });
  });

  test('sem controles de mídia no navegador, nada quebra', async () => {
    const m = montar({ semSessao: true });
    await comecar(m);
    assert.equal(m.sessao.metadata, null);
  });
});

describe('passar a vez à sucessora', () => {
  /** Uma renovação que já pediu a sucessora e responde `cede`; anota o que o núcleo tinha visto. */
  function renovacaoFalsa(/** @type {boolean} */ cede) {
    const r = {
      trocas: 0,
      /** @type {[string, any][][]} */
      vistoAoCeder: [],
      /** @type {[string, any][]} */
      chamadas: [],
      aoTrocar() {
        r.trocas += 1;
      },
      querCeder: (/** @type {{ tipo: string }} */ f) => f.tipo === 'musica',
      async ceder() {
        r.vistoAoCeder.push(r.chamadas.slice());
        return cede;
      },
      cedida: () => false,
      cedendo: () => false,
    };
    return r;
  }

  test('o registro vai a nada antes de a vez passar; passou, a tocada fecha e nada mais toca; não passou, tudo segue', async () => {
    for (const cede of [true, false]) {
      const renovacao = renovacaoFalsa(cede);
      const m = montar({ renovacao });
      renovacao.chamadas = m.chamadas;
      /** @type {string[]} */
      const eventos = [];
      m.player.ao('cedida', () => eventos.push('cedida'));
      assert.equal(await m.player.carregarManifesto(), true);
      m.nucleo.ativado = true;
      // a rádio ativada vem do núcleo: sem ela nada se guarda
      assert.equal(await m.player.retomarGuardada(), false);
      m.player.iniciar();
      await esvaziar();
      const primeira = m.player.tocando()?.id;
      assert.equal(renovacao.trocas, 1, 'cada começo conta uma troca');
      m.ativo().duration = 20;
      tocarPor(m, 15_000);
      await esvaziar();
      assert.equal(renovacao.vistoAoCeder.length, 1, `cede=${cede}: uma tentativa`);
      const antes = renovacao.vistoAoCeder[0].filter(([c]) => c === 'guardar_retomada');
      assert.deepEqual(antes.at(-1)?.[1], { retomada: null }, 'a sucessora não acha registro para continuar');
      const depois = m.chamadas.slice(renovacao.vistoAoCeder[0].length);
      if (cede) {
        assert.deepEqual(
          depois.filter(([c]) => c === 'registrar_reproducao').map(([, a]) => a.reproducao.faixa_id),
          [primeira],
        );
        assert.deepEqual(eventos, ['cedida']);
        // a bandeja e o fim da faixa não tocam mais nada aqui
        const leituras = m.de('ler_faixa').length;
        m.emitirEvento('bandeja-pausar');
        m.emitirEvento('bandeja-pular');
        tocarPor(m, 10_000);
        await esvaziar();
        assert.equal(m.de('ler_faixa').length, leituras);
        assert.equal(m.player.tocando(), null);
        assert.equal(depois.filter(([c, a]) => c === 'guardar_retomada' && a.retomada !== null).length, 0);
      } else {
        assert.equal(depois.filter(([c]) => c === 'registrar_reproducao').length, 0);
        assert.ok(
          depois.some(([c, a]) => c === 'guardar_retomada' && a.retomada?.faixa_id === primeira),
          'o registro volta',
        );
        tocarPor(m, 4000);
        await esvaziar();
        assert.notEqual(m.player.tocando()?.id, primeira, 'a troca de sempre no fim');
        assert.deepEqual(eventos, []);
      }
    }
  });

  test('a vez de volta depois de passada: a rádio recomeça na mesma página, com a bandeja de volta', async () => {
    const renovacao = renovacaoFalsa(true);
    const m = montar({ renovacao });
    renovacao.chamadas = m.chamadas;
    /** @type {string[]} */
    const eventos = [];
    m.player.ao('revivida', () => eventos.push('revivida'));
    await comecar(m);
    m.ativo().duration = 20;
    tocarPor(m, 15_000);
    await esvaziar();
    assert.equal(m.player.tocando(), null, 'cedida, nada toca');
    const leituras = m.de('ler_faixa').length;
    m.player.reviver();
    await esvaziar();
    assert.deepEqual(eventos, ['revivida']);
    assert.ok(m.player.tocando(), 'uma escolha nova começou');
    assert.equal(m.de('ler_faixa').length, leituras + 1);
    m.player.reviver();
    await esvaziar();
    assert.deepEqual(eventos, ['revivida'], 'só depois de cedida');
    // a bandeja volta a mandar no player
    m.emitirEvento('bandeja-pausar');
    await esvaziar();
    assert.equal(m.player.pausado(), true);
  });

  test('a primeira faixa entra com o fade pedido; as outras iniciadas depois, sem', async () => {
    const m = montar({ fadeInicialMs: 2000 });
    await comecar(m);
    assert.equal(m.ativo().volume, 0, 'começa do zero');
    m.relogio.andar(1000);
    assert.ok(m.ativo().volume > 0.3 && m.ativo().volume < 0.5, `metade do fade: ${m.ativo().volume}`);
    m.relogio.andar(1000);
    assert.equal(m.ativo().volume, 0.8);
  });
});

describe('volume', () => {
  test('texto guardado para nível', () => {
    const casos = [
      [null, 80],
      ['0', 0],
      ['abc', 80],
      ['', 80],
      ['  ', 80],
      ['150', 100],
      ['-3', 0],
      ['42.5', 42.5],
      ['55', 55],
    ];
    for (const [texto, nivel] of casos)
      assert.equal(lerVolumeGuardado(/** @type {string | null} */ (texto)), nivel, String(texto));
  });

  test('restaurar não grava; mudar grava texto e aplica aos decks', async () => {
    const m = montar({ guardado: { [CHAVE_VOLUME]: '0' } });
    assert.equal(m.player.volume(), 0);
    assert.deepEqual(m.armazenamento.gravacoes, []);
    await comecar(m);
    assert.equal(m.ativo().volume, 0);
    m.player.definirVolume(55);
    assert.equal(m.armazem.get(CHAVE_VOLUME), '55');
    assert.equal(m.ativo().volume, 0.55);
    m.player.definirVolume(140);
    assert.equal(m.player.volume(), 100);
    assert.equal(m.armazem.get(CHAVE_VOLUME), '100');
  });

  test('botão de som: tira lembrando o nível e devolve o lembrado, ou 80 sem lembrança', async () => {
    /** @type {{ guardado: string, passos: (number | 'som')[], niveis: number[] }[]} */
    const casos = [
      { guardado: '55', passos: ['som', 'som'], niveis: [0, 55] },
      { guardado: '0', passos: ['som', 'som'], niveis: [80, 0] },
      { guardado: '40', passos: ['som', 20, 'som', 'som'], niveis: [0, 20, 0, 20] },
      { guardado: '40', passos: ['som', 0, 'som'], niveis: [0, 0, 40] },
    ];
    for (const { guardado, passos, niveis } of casos) {
      const m = montar({ guardado: { [CHAVE_VOLUME]: guardado } });
      await comecar(m);
      const vistos = passos.map((passo) => {
        const devolvido = passo === 'som' ? m.player.alternarSom() : (m.player.definirVolume(passo), m.player.volume());
        assert.equal(devolvido, m.player.volume());
        assert.equal(m.armazem.get(CHAVE_VOLUME), String(devolvido), 'o nível é guardado');
        assert.equal(m.ativo().volume, devolvido / 100, 'e aplicado ao deck');
        return devolvido;
      });
      assert.deepEqual(vistos, niveis, `${guardado} ${passos.join(' ')}`);
    }
  });
});

describe('eventos', () => {
  test('eventos para as telas e o cancelamento', async () => {
    const m = montar();
    /** @type {unknown[][]} */
    const vistos = [];
    for (const nome of /** @type {const} */ (['comecar', 'pausa', 'erro', 'parado', 'progresso'])) {
      m.player.ao(nome, (/** @type {unknown[]} */ ...args) =>
        vistos.push([nome, ...args.map((a) => (a && typeof a === 'object' && 'id' in a ? a.id : a))]),
      );
    }
    const cancelar = m.player.ao('proxima', () => vistos.push(['proxima']));
    cancelar();
    await comecar(m);
    m.ativo().duration = 200;
    m.ativo().em(12);
    m.player.pausar();
    m.ativo().emitir('error');
    m.player.parar();
    assert.deepEqual(vistos, [
      ['comecar', 'm1'],
      ['progresso', 12, 200],
      ['pausa', true],
      ['erro', 'm1', 'o áudio falhou durante a reprodução'],
      ['pausa', false],
      ['parado'],
    ]);
    assert.equal(m.player.tocando(), null);
    assert.deepEqual(m.player.posicao(), { segundos: 0, duracao: 0 });
  });

  test('ouvinte que lança não derruba os outros', async () => {
    const m = montar();
    let chamado = false;
    m.player.ao('comecar', () => {
      throw new Error('tela quebrada');
    });
    m.player.ao('comecar', () => {
      chamado = true;
    });
    await comecar(m);
    assert.equal(chamado, true);
    assert.equal(m.logs.filter((l) => l[0] === 'error').length, 1);
  });
});

describe('formato de tempo', () => {
  test('M:SS', () => {
    const casos = [
      [0, '0:00'],
      [5.9, '0:05'],
      [65, '1:05'],
      [600, '10:00'],
      [3725, '62:05'],
      [-1, '0:00'],
      [NaN, '0:00'],
      [Infinity, '0:00'],
    ];
    for (const [s, texto] of casos) assert.equal(formatarTempo(Number(s)), texto, String(s));
  });
});

test('ALBUM_SEM_MANIFESTO é o nome do produto', () => {
  assert.equal(ALBUM_SEM_MANIFESTO, 'Zafo Player');
});

describe('instantâneo para a programação prevista', () => {
  test('cópias do estado, da escolha adiantada e da fonte: mexer nelas não muda o player', async () => {
    const m = montar();
    await comecar(m);
    const inst = m.player.instantaneo();
    assert.equal(inst.atual?.id, 'm1');
    assert.equal(inst.adiante?.faixa.id, m.player.proxima()?.id);
    assert.deepEqual(
      inst.estado.historico.map((h) => h.faixa_id),
      ['m1'],
    );
    inst.estado.historico.push({ faixa_id: 'x', tocou_em_ms: 0 });
    inst.adiante?.estado.historico.push({ faixa_id: 'x', tocou_em_ms: 0 });
    assert.equal(typeof inst.aleatorio(), 'number');
    const depois = m.player.instantaneo();
    assert.deepEqual(
      depois.estado.historico.map((h) => h.faixa_id),
      ['m1'],
    );
    assert.equal(depois.adiante?.estado.historico.length, 2);
    // o que o player guarda não mudou com a cópia
    assert.deepEqual(
      JSON.parse(m.armazem.get(CHAVE_ESTADO) ?? '{}').historico.map((/** @type {any} */ h) => h.faixa_id),
      ['m1'],
    );
  });
});

describe('centenas de trocas', () => {
  // Cada jeito de uma faixa sair, repetido: nada que a página segura cresce
  // com o número de faixas (elementos, ouvintes, endereços, temporizadores).
  const SAIDAS = [
    { nome: 'fim natural', sair: (/** @type {ReturnType<typeof montar>} */ m) => terminar(m) },
    {
      nome: 'aviso de fim com cross-fade',
      sair: async (/** @type {ReturnType<typeof montar>} */ m) => {
        const a = m.ativo();
        a.duration = 180;
        a.em(179);
        await esvaziar();
        tocarPor(m, 3000);
        await esvaziar();
      },
    },
    {
      nome: 'pulo',
      sair: async (/** @type {ReturnType<typeof montar>} */ m) => {
        assert.equal(m.player.pular(), true);
        await esvaziar();
        tocarPor(m, 1000);
        await esvaziar();
      },
    },
    {
      nome: 'erro do áudio',
      sair: async (/** @type {ReturnType<typeof montar>} */ m) => {
        m.ativo().emitir('error');
        await esvaziar();
      },
    },
  ];

  for (const { nome, sair } of SAIDAS) {
    test(`${nome}: 300 vezes sem crescer`, async () => {
      const m = montar();
      await comecar(m);
      tocarPor(m, 1000);
      await esvaziar();
      const ouvintesDoAudio = () => m.audios.map((a) => [...a.ouvintes.values()].reduce((t, s) => t + s.size, 0));
      const antes = {
        audios: m.audios.length,
        ouvintesDoAudio: ouvintesDoAudio(),
        ouvintesDoPlayer: m.player.contarOuvintes(),
      };
      let maiorTemporizadores = 0;
      let maiorEnderecos = 0;
      const tocadas = m.player.diagnostico().tocadas;
      for (let i = 0; i < 300; i++) {
        await sair(m);
        maiorTemporizadores = Math.max(maiorTemporizadores, m.relogio.timers.size);
        maiorEnderecos = Math.max(maiorEnderecos, m.enderecos.vivos.size);
      }
      assert.ok(m.player.diagnostico().tocadas >= tocadas + 300, 'cada volta trocou de faixa');
      assert.equal(m.audios.length, antes.audios, 'elementos de áudio criados');
      assert.deepEqual(ouvintesDoAudio(), antes.ouvintesDoAudio, 'ouvintes nos elementos');
      assert.equal(m.player.contarOuvintes(), antes.ouvintesDoPlayer, 'ouvintes do player');
      assert.ok(maiorEnderecos <= 2, `endereços de objeto vivos: ${maiorEnderecos}`);
      // o vigia, o fade de cada deck e a nova troca agendada
      assert.ok(maiorTemporizadores <= 4, `temporizadores pendentes: ${maiorTemporizadores}`);
    });
  }
});
