import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ESTADO_MS,
  MENSAGEM_ATIVANDO,
  MENSAGEM_NAO_ATIVOU,
  MENSAGEM_PREENCHER,
  criarSessao,
  estadoDe,
  radiosDe,
} from '../../ui/js/sessao.js';
import { LINHA_PREPARANDO, MENSAGEM_DESLIGADO, TITULO_PREPARANDO } from '../../ui/js/status.js';
import { Caderno, nucleoFalso, registroFalso } from './apoio-pagina.js';
import { RelogioFalso, esvaziar } from './apoio-tocador.js';

const TELA_ATIVACAO = [
  'aoEnviar',
  'aoEscolherRadio',
  'campos',
  'mensagem',
  'ocupar',
  'mostrarRadios',
  'esconderRadios',
  'limparSenha',
  'focar',
];

/**
 * Sessão com núcleo, player, telas e relógio falsos.
 * @param {{
 *   estado?: unknown, ativar?: unknown, comManifesto?: boolean, comecar?: boolean, tocando?: boolean,
 *   visto?: boolean, campos?: { email: string, senha: string }, telaQuebrada?: boolean, retomou?: boolean
 * }} [opcoes]
 */
function montar({
  estado = { ativado: true, radio_nome: 'Café Aurora' },
  ativar = { tipo: 'ativado' },
  comManifesto = true,
  comecar = true,
  tocando = false,
  visto = false,
  campos = { email: '  loja@exemplo.com ', senha: 'segredo' },
  telaQuebrada = false,
  retomou = false,
} = {}) {
  const caderno = new Caderno();
  const relogio = new RelogioFalso();
  const registro = registroFalso();
  const respostas = { estado_ativacao: estado, ativar, sincronizar_agora: null };
  /** @type {{ ativado: () => boolean } | null} */
  let sessaoCriada = null;
  const player = caderno.falso('player', ['carregarManifesto', 'retomarGuardada', 'iniciar', 'tocando', 'parar'], {
    carregarManifesto: async () => comManifesto,
    retomarGuardada: async () => retomou,
    tocando: () => (tocando ? { id: 'm1' } : null),
    // a tocada é relatada com o computador ainda ativado
    parar: () => caderno.chamadas.push(['ativado ao parar', sessaoCriada?.ativado()]),
  });
  const telaAtivacao = caderno.falso('ativacao', TELA_ATIVACAO, { campos: () => ({ ...campos }) });
  const telaPlayer = caderno.falso('player-tela', ['nomeDaRadio', 'faixa', 'botaoTocar'], {
    nomeDaRadio: () => {
      if (telaQuebrada) throw new Error('tela quebrada');
    },
  });
  const mostrarTela = (/** @type {string} */ id) => void caderno.chamadas.push(['mostrarTela', id]);
  const primeirosPassos = caderno.falso('passos', ['visto', 'abrir'], { visto: () => visto });
  const registrarVersaoVista = async () => void caderno.chamadas.push(['versaoVista']);
  const sessao = criarSessao({
    invocar: nucleoFalso(caderno, respostas),
    player,
    comecarAoLigar: () => comecar,
    mostrarTela,
    telaAtivacao,
    telaPlayer,
    primeirosPassos,
    registrarVersaoVista,
    verificarNovidades: async () => void caderno.chamadas.push(['novidades']),
    temporizadores: relogio,
    registro,
  });
  sessaoCriada = sessao;
  sessao.aoEntrar(() => caderno.chamadas.push(['aoEntrar']));
  /** @type {Record<string, Function>} */
  const ligados = {};
  telaAtivacao.aoEnviar = (/** @type {Function} */ fn) => void (ligados.enviar = fn);
  telaAtivacao.aoEscolherRadio = (/** @type {Function} */ fn) => void (ligados.escolher = fn);
  sessao.ligar();
  return { sessao, caderno, relogio, registro, respostas, ligados };
}

/** As chamadas de tela, player e diálogo, sem as perguntas ao núcleo. @param {Caderno} caderno */
function semNucleo(caderno) {
  return caderno.chamadas.filter(([nome]) => !nome.startsWith('invocar.') && nome !== 'passos.visto');
}

describe('estado da ativação e rádios', () => {
  test('a resposta de estado_ativacao no que a página usa', () => {
    const casos = [
      [
        { ativado: true, radio_nome: 'Loja' },
        { ativado: true, radio_nome: 'Loja' },
      ],
      [
        { ativado: true, radio_nome: null, dispositivo_id: 'd' },
        { ativado: true, radio_nome: null },
      ],
      [
        { ativado: 'sim', radio_nome: 7 },
        { ativado: false, radio_nome: null },
      ],
      [null, { ativado: false, radio_nome: null }],
      ['ativado', { ativado: false, radio_nome: null }],
    ];
    for (const [resposta, estado] of casos) assert.deepEqual(estadoDe(resposta), estado, JSON.stringify(resposta));
  });

  test('rádios para escolher: só as que têm id e nome em texto', () => {
    const casos = [
      [
        [
          { id: 'r1', nome: 'Centro', extra: 1 },
          { id: 'r2', nome: 'Shopping' },
        ],
        [
          { id: 'r1', nome: 'Centro' },
          { id: 'r2', nome: 'Shopping' },
        ],
      ],
      [[{ id: 'r1' }, null, 'r2', { id: 3, nome: 'x' }, { id: 'r4', nome: 'Quatro' }], [{ id: 'r4', nome: 'Quatro' }]],
      [undefined, []],
      [{ id: 'r1', nome: 'Centro' }, []],
    ];
    for (const [radios, esperadas] of casos) assert.deepEqual(radiosDe(radios), esperadas, JSON.stringify(radios));
  });
});

describe('abertura da página', () => {
  test('ativado entra no player; sem ativação (ou sem resposta) mostra a ativação', async () => {
    const casos = [
      {
        nome: 'ativado, primeira vez',
        opcoes: { estado: { ativado: true, radio_nome: 'Café Aurora' }, visto: false },
        ativado: true,
        chamadas: [
          ['mostrarTela', 'tela-player'],
          ['player-tela.nomeDaRadio', 'Café Aurora'],
          ['player.carregarManifesto'],
          ['aoEntrar'],
          ['player.retomarGuardada'],
          ['player.iniciar'],
          ['versaoVista'],
          ['passos.abrir'],
        ],
      },
      {
        nome: 'ativado sem nome de rádio, primeiros passos já vistos',
        opcoes: { estado: { ativado: true, radio_nome: null }, visto: true },
        ativado: true,
        chamadas: [
          ['mostrarTela', 'tela-player'],
          ['player-tela.nomeDaRadio', 'Zafo Player'],
          ['player.carregarManifesto'],
          ['aoEntrar'],
          ['player.retomarGuardada'],
          ['player.iniciar'],
          ['novidades'],
        ],
      },
      {
        nome: 'não ativado',
        opcoes: { estado: { ativado: false, radio_nome: null } },
        ativado: false,
        chamadas: [['versaoVista'], ['mostrarTela', 'tela-ativacao'], ['ativacao.focar']],
      },
      {
        nome: 'estado ilegível',
        opcoes: { estado: { recusa: 'cofre ilegível' } },
        ativado: false,
        chamadas: [['versaoVista'], ['mostrarTela', 'tela-ativacao'], ['ativacao.focar']],
      },
    ];
    for (const { nome, opcoes, ativado, chamadas } of casos) {
      const m = montar(opcoes);
      await m.sessao.abrir();
      assert.deepEqual(semNucleo(m.caderno), chamadas, nome);
      assert.equal(m.sessao.ativado(), ativado, nome);
    }
  });

  test('na entrada: sem manifesto avisa que prepara; sem começar sozinho oferece o botão de tocar; a faixa continuada fica', async () => {
    const casos = [
      { comManifesto: true, comecar: true, tocando: false, retomou: true, depois: [] },
      { comManifesto: true, comecar: false, tocando: false, retomou: true, depois: [] },
      { comManifesto: true, comecar: true, tocando: false, depois: [['player.iniciar']] },
      {
        comManifesto: false,
        comecar: true,
        tocando: false,
        depois: [['player.iniciar']],
        antes: [['player-tela.faixa', TITULO_PREPARANDO, LINHA_PREPARANDO]],
      },
      {
        comManifesto: true,
        comecar: false,
        tocando: false,
        depois: [['player.tocando'], ['player-tela.botaoTocar', { habilitado: true, tocando: false }]],
      },
      { comManifesto: true, comecar: false, tocando: true, depois: [['player.tocando']] },
    ];
    for (const { comManifesto, comecar, tocando, retomou = false, depois, antes = [] } of casos) {
      const m = montar({ comManifesto, comecar, tocando, retomou, visto: true });
      await m.sessao.abrir();
      const apos = semNucleo(m.caderno).slice(3);
      assert.deepEqual(
        apos,
        [...antes, ['aoEntrar'], ['player.retomarGuardada'], ...depois, ['novidades']],
        JSON.stringify({ comManifesto, comecar, tocando, retomou }),
      );
    }
  });
});

describe('ativação', () => {
  test('campos vazios pedem os dois sem chamar o núcleo', async () => {
    for (const campos of [
      { email: '   ', senha: 'x' },
      { email: 'loja@exemplo.com', senha: '' },
    ]) {
      const m = montar({ campos });
      await m.sessao.ativar(null);
      assert.deepEqual(m.caderno.chamadas, [['ativacao.campos'], ['ativacao.mensagem', MENSAGEM_PREENCHER, 'erro']]);
    }
  });

  test('recusa mostra a mensagem do núcleo ou a padrão, e reabilita', async () => {
    const casos = [
      [{ codigo: 'credenciais', mensagem: 'E-mail ou senha incorretos.' }, 'E-mail ou senha incorretos.'],
      ['ponte indisponível: falhou', MENSAGEM_NAO_ATIVOU],
      [{ codigo: 'x' }, MENSAGEM_NAO_ATIVOU],
    ];
    for (const [recusa, texto] of casos) {
      const m = montar({ ativar: { recusa } });
      await m.sessao.ativar('r1');
      assert.deepEqual(m.caderno.chamadas, [
        ['ativacao.campos'],
        ['ativacao.ocupar', true],
        ['ativacao.mensagem', MENSAGEM_ATIVANDO],
        ['invocar.ativar', { email: 'loja@exemplo.com', senha: 'segredo', radioId: 'r1' }],
        ['ativacao.mensagem', texto, 'erro'],
        ['ativacao.ocupar', false],
      ]);
      assert.equal(m.sessao.ativado(), false);
    }
  });

  test('conta com várias rádios: mostra a escolha; a escolha ativa com o id', async () => {
    const m = montar({
      ativar: (/** @type {any} */ args) =>
        args.radioId ? { tipo: 'ativado' } : { tipo: 'escolher_radio', radios: [{ id: 'r1', nome: 'Centro' }, null] },
      visto: true,
    });
    m.ligados.enviar();
    await esvaziar();
    assert.deepEqual(semNucleo(m.caderno), [
      ['ativacao.esconderRadios'],
      ['ativacao.campos'],
      ['ativacao.ocupar', true],
      ['ativacao.mensagem', MENSAGEM_ATIVANDO],
      ['ativacao.mostrarRadios', [{ id: 'r1', nome: 'Centro' }]],
      ['ativacao.mensagem', ''],
      ['ativacao.ocupar', false],
    ]);
    assert.equal(m.sessao.ativado(), false);
    m.caderno.chamadas.length = 0;
    m.ligados.escolher('r1');
    await esvaziar();
    assert.deepEqual(m.caderno.de('invocar.ativar'), [
      ['invocar.ativar', { email: 'loja@exemplo.com', senha: 'segredo', radioId: 'r1' }],
    ]);
    assert.equal(m.sessao.ativado(), true);
  });

  test('ativado: limpa, entra no player, pede sincronização e abre os primeiros passos uma vez', async () => {
    for (const visto of [false, true]) {
      const m = montar({ visto });
      await m.sessao.ativar(null);
      assert.deepEqual(m.caderno.nomes(), [
        'ativacao.campos',
        'ativacao.ocupar',
        'ativacao.mensagem',
        'invocar.ativar',
        'ativacao.limparSenha',
        'ativacao.esconderRadios',
        'ativacao.mensagem',
        'invocar.estado_ativacao',
        'mostrarTela',
        'player-tela.nomeDaRadio',
        'player.carregarManifesto',
        'aoEntrar',
        'player.retomarGuardada',
        'player.iniciar',
        'invocar.sincronizar_agora',
        'passos.visto',
        ...(visto ? [] : ['passos.abrir']),
        'ativacao.ocupar',
      ]);
      assert.deepEqual(m.caderno.chamadas.at(-1), ['ativacao.ocupar', false]);
      assert.equal(m.sessao.ativado(), true);
    }
  });

  test('defeito de uma tela no meio da ativação vai ao log, e os controles voltam', async () => {
    const m = montar({ telaQuebrada: true });
    await m.sessao.ativar(null);
    assert.deepEqual(m.caderno.chamadas.at(-1), ['ativacao.ocupar', false]);
    assert.deepEqual(
      m.registro.linhas.map((l) => l.slice(0, 2)),
      [['error', 'a ativação falhou na página']],
    );
  });
});

describe('sessão', () => {
  test('o player começa uma vez por ativação; desligado no painel, a próxima ativação começa de novo', async () => {
    const m = montar({ visto: true });
    await m.sessao.abrir();
    await m.sessao.ativar(null);
    assert.equal(m.caderno.de('player.carregarManifesto').length, 1, 'a segunda entrada só mostra o player');
    assert.equal(m.caderno.de('player.iniciar').length, 1);
    assert.deepEqual(m.caderno.de('mostrarTela'), [
      ['mostrarTela', 'tela-player'],
      ['mostrarTela', 'tela-player'],
    ]);

    m.caderno.chamadas.length = 0;
    m.sessao.sair();
    assert.deepEqual(m.caderno.chamadas, [
      ['player.parar'],
      ['ativado ao parar', true],
      ['ativacao.mensagem', MENSAGEM_DESLIGADO, 'erro'],
      ['mostrarTela', 'tela-ativacao'],
      ['ativacao.focar'],
    ]);
    assert.equal(m.sessao.ativado(), false);

    await m.sessao.ativar(null);
    assert.equal(m.caderno.de('player.carregarManifesto').length, 1, 'nova ativação, novo começo');
    assert.equal(m.sessao.ativado(), true);
  });

  test('o nome da rádio é renovado a cada 300 s só enquanto ativado, com um relógio só', async () => {
    const m = montar({ visto: true });
    await m.sessao.abrir();
    m.respostas.estado_ativacao = { ativado: true, radio_nome: 'Café Novo' };
    m.relogio.andar(ESTADO_MS - 1);
    await esvaziar();
    assert.deepEqual(m.caderno.de('player-tela.nomeDaRadio').at(-1), ['player-tela.nomeDaRadio', 'Café Aurora']);
    m.relogio.andar(1);
    await esvaziar();
    assert.deepEqual(m.caderno.de('player-tela.nomeDaRadio').at(-1), ['player-tela.nomeDaRadio', 'Café Novo']);

    // a resposta que diz "não ativado" não apaga o nome
    m.respostas.estado_ativacao = { ativado: false, radio_nome: null };
    const nomes = m.caderno.de('player-tela.nomeDaRadio').length;
    m.relogio.andar(ESTADO_MS);
    await esvaziar();
    assert.equal(m.caderno.de('player-tela.nomeDaRadio').length, nomes);

    m.sessao.sair();
    const perguntas = m.caderno.de('invocar.estado_ativacao').length;
    m.relogio.andar(3 * ESTADO_MS);
    await esvaziar();
    assert.equal(m.caderno.de('invocar.estado_ativacao').length, perguntas, 'desligado, não pergunta');

    m.respostas.estado_ativacao = { ativado: true, radio_nome: 'Café Aurora' };
    await m.sessao.ativar(null);
    const depois = m.caderno.de('invocar.estado_ativacao').length;
    m.relogio.andar(ESTADO_MS);
    await esvaziar();
    assert.equal(m.caderno.de('invocar.estado_ativacao').length, depois + 1, 'um relógio só depois de reativar');
  });

  test('desligado enquanto a pergunta do nome estava no ar: o nome não volta ao cabeçalho', async () => {
    const m = montar({ visto: true });
    await m.sessao.abrir();
    /** @type {(v: unknown) => void} */
    let responder = () => {};
    m.respostas.estado_ativacao = () => new Promise((r) => (responder = r));
    const renovando = m.sessao.renovarNomeDaRadio();
    await esvaziar();
    m.sessao.sair();
    responder({ ativado: true, radio_nome: 'Café Novo' });
    await renovando;
    assert.deepEqual(m.caderno.de('player-tela.nomeDaRadio'), [['player-tela.nomeDaRadio', 'Café Aurora']]);
  });
});
