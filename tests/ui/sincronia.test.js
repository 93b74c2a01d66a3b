import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { GIRO_MINIMO_MS, STATUS_MS, criarSincronia } from '../../ui/js/sincronia.js';
import { MINUTO_MS, STATUS_BUSCANDO, quandoFoiGerado } from '../../ui/js/status.js';
import { Caderno, nucleoFalso, registroFalso } from './apoio-pagina.js';
import { RelogioFalso, esvaziar } from './apoio-tocador.js';

const GERADO_EM = '2026-12-08T10:00:00Z';
const MANIFESTO = { radio: { id: 'r', nome: 'Rádio' }, gerado_em: GERADO_EM };

/**
 * Sincronia com player, sessão, tela, núcleo e relógio falsos.
 * @param {{
 *   ativado?: boolean, comManifesto?: boolean, manifestoDepois?: boolean, comecar?: boolean, tocando?: boolean,
 *   sincronizar?: unknown, recargaFalha?: boolean
 * }} [opcoes]
 */
function montar({
  ativado = true,
  comManifesto = true,
  manifestoDepois = true,
  comecar = true,
  tocando = false,
  sincronizar = null,
  recargaFalha = false,
} = {}) {
  const caderno = new Caderno();
  const relogio = new RelogioFalso();
  const registro = registroFalso();
  const estado = { ativado, manifesto: comManifesto ? MANIFESTO : null, cronometro: 0 };
  const player = caderno.falso('player', ['carregarManifesto', 'manifesto', 'iniciar', 'tocando'], {
    carregarManifesto: async () => {
      if (recargaFalha) throw 'cofre sumiu';
      estado.manifesto = manifestoDepois ? MANIFESTO : null;
      return manifestoDepois;
    },
    manifesto: () => estado.manifesto,
    tocando: () => (tocando ? { id: 'm1' } : null),
  });
  const sessao = caderno.falso('sessao', ['ativado', 'renovarNomeDaRadio', 'sair'], {
    ativado: () => estado.ativado,
    renovarNomeDaRadio: async () => {},
  });
  const tela = caderno.falso('tela', ['status', 'atualizando']);
  /** @type {Map<string, (d: unknown) => void>} */
  const ouvintes = new Map();
  const respostas = { sincronizar_agora: sincronizar };
  const sincronia = criarSincronia({
    invocar: nucleoFalso(caderno, respostas),
    ouvir: (nome, fn) => {
      ouvintes.set(nome, fn);
      return () => ouvintes.delete(nome);
    },
    player,
    sessao,
    comecarAoLigar: () => comecar,
    tela,
    agora: relogio.agora,
    cronometro: () => estado.cronometro,
    esperar: async (ms) => void caderno.chamadas.push(['esperar', ms]),
    temporizadores: relogio,
    registro,
  });
  return { sincronia, caderno, relogio, registro, estado, ouvintes, respostas };
}

/** @param {Caderno} caderno */
function statusMostrados(caderno) {
  return caderno.de('tela.status').map(([, s]) => s);
}

describe('resultado da sincronização', () => {
  test('cada resultado dá a sua situação', () => {
    const desde = (/** @type {number} */ minutos) => new RelogioFalso().agora() - minutos * MINUTO_MS;
    const casos = [
      {
        evento: { tipo: 'ok', em_ms: desde(0), situacao: 'ok' },
        status: [{ tipo: 'ok', texto: 'Sincronizado agora' }],
      },
      { evento: { em_ms: desde(125) }, status: [{ tipo: 'ok', texto: 'Sincronizado há 125 min' }] },
      {
        evento: { situacao: 'ok' },
        status: [{ tipo: 'ok', texto: 'Sincronizado agora' }],
        nota: 'sem em_ms vale agora',
      },
      {
        evento: { situacao: 'ok' },
        comManifesto: false,
        status: [{ tipo: 'sync', texto: 'Baixando a rádio da Zafo...' }],
      },
      {
        evento: { situacao: 'baixando', faltam: 3 },
        status: [{ tipo: 'sync', texto: 'Atualizando a rádio: faltam 3 músicas' }],
      },
      {
        evento: { situacao: 'sem_publicacao' },
        status: [{ tipo: 'off', texto: 'A Zafo ainda não publicou esta rádio.' }],
      },
      {
        evento: { tipo: 'erro', codigo: 'sem_internet' },
        status: [{ tipo: 'off', texto: `Sem internet, tocando a versão de ${quandoFoiGerado(GERADO_EM)}` }],
      },
      {
        evento: { tipo: 'erro', codigo: 'sem_internet' },
        comManifesto: false,
        status: [{ tipo: 'off', texto: 'Sem internet. A rádio começa a tocar quando o computador se conectar.' }],
      },
      { evento: { tipo: 'erro', codigo: 'em_andamento' }, status: [] },
      { evento: { tipo: 'erro', codigo: 'nao_ativado' }, status: [] },
      {
        evento: { tipo: 'erro', codigo: 'http', mensagem: 'O servidor da Zafo falhou.' },
        status: [{ tipo: 'erro', texto: 'O servidor da Zafo falhou.' }],
      },
      { evento: null, status: [{ tipo: 'ok', texto: 'Sincronizado agora' }], nota: 'evento vazio é sucesso' },
    ];
    return Promise.all(
      casos.map(async ({ evento, comManifesto = true, status }) => {
        const m = montar({ comManifesto });
        await m.sincronia.aoResultado(evento);
        assert.deepEqual(statusMostrados(m.caderno), status, JSON.stringify(evento));
        assert.deepEqual(m.caderno.de('player.carregarManifesto', 'player.iniciar', 'sessao.sair'), []);
      }),
    );
  });

  test('sucesso guarda a hora e renova o nome da rádio; erro não', async () => {
    const casos = [
      { evento: { em_ms: 1234 }, hora: 1234, renova: 1 },
      { evento: { em_ms: 'ontem' }, hora: new RelogioFalso().agora(), renova: 1 },
      { evento: { tipo: 'erro', codigo: 'http', mensagem: 'x' }, hora: null, renova: 0 },
    ];
    for (const { evento, hora, renova } of casos) {
      const m = montar();
      await m.sincronia.aoResultado(evento);
      assert.equal(m.sincronia.ultimaSincronia(), hora, JSON.stringify(evento));
      assert.equal(m.caderno.de('sessao.renovarNomeDaRadio').length, renova);
    }
  });

  test('manifesto novo: recarrega e começa pela preferência ou porque já tocava', async () => {
    const casos = [
      { comecar: true, tocando: false, inicia: true },
      { comecar: false, tocando: false, inicia: false },
      { comecar: false, tocando: true, inicia: true },
      { comecar: true, tocando: true, inicia: true },
    ];
    for (const { comecar, tocando, inicia } of casos) {
      const m = montar({ comecar, tocando, comManifesto: false });
      await m.sincronia.aoResultado({ trocou: true, em_ms: m.relogio.agora() });
      const ordem = m.caderno.nomes().filter((n) => n.startsWith('player.carr') || n === 'player.iniciar');
      assert.deepEqual(ordem, inicia ? ['player.carregarManifesto', 'player.iniciar'] : ['player.carregarManifesto']);
      assert.deepEqual(
        statusMostrados(m.caderno),
        [{ tipo: 'ok', texto: 'Sincronizado agora' }],
        'a situação é do novo',
      );
    }
  });

  test('desligado no painel: sai da sessão e esquece a hora da sincronização', async () => {
    for (const codigo of ['token_invalido', 'revogado']) {
      const m = montar();
      await m.sincronia.aoResultado({ em_ms: 5 });
      await m.sincronia.aoResultado({ tipo: 'erro', codigo });
      assert.equal(m.caderno.de('sessao.sair').length, 1, codigo);
      assert.equal(m.sincronia.ultimaSincronia(), null);
    }
  });

  test('sem ativação, os eventos e a renovação não fazem nada', async () => {
    const m = montar({ ativado: false });
    await m.sincronia.aoResultado({ trocou: true, em_ms: 5 });
    await m.sincronia.aoResultado({ tipo: 'erro', codigo: 'revogado' });
    m.sincronia.aoProgresso({ feitas: 1, total: 2 });
    m.sincronia.renovarStatus();
    assert.deepEqual(
      m.caderno.chamadas.filter(([n]) => n !== 'sessao.ativado'),
      [],
    );
    assert.equal(m.sincronia.ultimaSincronia(), null);
  });

  test('eventos antes da abertura valem na entrada no player da abertura, e só nela', async () => {
    const mostrados = [
      { tipo: 'off', texto: 'A Zafo ainda não publicou esta rádio.' },
      { tipo: 'sync', texto: 'Baixando 1 de 4 músicas' },
    ];
    // a segunda entrada só renova a situação
    const renovada = { tipo: 'ok', texto: 'Sincronizado agora' };
    const casos = [
      { nome: 'abre no player', abreAtivado: true, status: [...mostrados, renovada] },
      { nome: 'abre na ativação e ativa depois', abreAtivado: false, status: [] },
    ];
    for (const { nome, abreAtivado, status } of casos) {
      const m = montar({ ativado: false });
      const emMs = m.relogio.agora();
      await m.sincronia.aoResultado({ tipo: 'ok', situacao: 'sem_publicacao', versao_atual: null, em_ms: emMs });
      m.sincronia.aoProgresso({ feitas: 1, total: 4 });
      assert.deepEqual(statusMostrados(m.caderno), [], nome);
      if (!abreAtivado) m.sincronia.abriu();
      m.estado.ativado = true;
      await m.sincronia.entrou();
      m.sincronia.abriu();
      await m.sincronia.entrou();
      assert.deepEqual(statusMostrados(m.caderno), status, nome);
      assert.equal(m.sincronia.ultimaSincronia(), abreAtivado ? emMs : null, nome);
    }
  });

  test('desligado enquanto renovava o nome: a situação não é mostrada', async () => {
    const m = montar();
    const reagindo = m.sincronia.aoResultado({ em_ms: 5, situacao: 'baixando', faltam: 2 });
    m.estado.ativado = false;
    await reagindo;
    assert.equal(m.caderno.de('sessao.renovarNomeDaRadio').length, 1);
    assert.deepEqual(statusMostrados(m.caderno), []);
  });
});

describe('progresso e renovação', () => {
  test('progresso do download', () => {
    const casos = [
      [{ feitas: 2, total: 5 }, [{ tipo: 'sync', texto: 'Baixando 2 de 5 músicas' }]],
      [{ feitas: 0, total: 0 }, []],
      [{}, []],
      [null, []],
    ];
    for (const [progresso, status] of casos) {
      const m = montar();
      m.sincronia.aoProgresso(progresso);
      assert.deepEqual(statusMostrados(m.caderno), status, JSON.stringify(progresso));
    }
  });

  test('a situação é renovada a cada minuto depois de ligar', async () => {
    const m = montar();
    m.sincronia.ligar();
    await m.sincronia.aoResultado({ em_ms: m.relogio.agora() });
    m.caderno.chamadas.length = 0;
    m.relogio.andar(STATUS_MS - 1);
    assert.deepEqual(statusMostrados(m.caderno), []);
    m.relogio.andar(1);
    m.relogio.andar(STATUS_MS);
    assert.deepEqual(statusMostrados(m.caderno), [
      { tipo: 'ok', texto: 'Sincronizado há 1 min' },
      { tipo: 'ok', texto: 'Sincronizado há 2 min' },
    ]);
  });

  test('sem sincronização ainda e com faixas, a renovação deixa a situação como está', () => {
    const m = montar();
    m.sincronia.renovarStatus();
    assert.deepEqual(statusMostrados(m.caderno), []);
  });

  test('os eventos chegam pelos ouvintes; uma reação que falha vai ao log', async () => {
    const m = montar({ recargaFalha: true });
    m.sincronia.ligar();
    m.ouvintes.get('sync-progresso')?.({ feitas: 1, total: 3 });
    assert.deepEqual(statusMostrados(m.caderno), [{ tipo: 'sync', texto: 'Baixando 1 de 3 músicas' }]);
    m.ouvintes.get('sync-resultado')?.({ trocou: true });
    await esvaziar();
    assert.deepEqual(
      m.registro.linhas.map((l) => l.slice(0, 3)),
      [['error', 'reação à sincronização falhou', 'cofre sumiu']],
    );
  });
});

describe('botão Atualizar', () => {
  test('gira pelo menos 900 ms, com ou sem resposta do núcleo', async () => {
    const casos = [
      { demora: 200, sincronizar: null, espera: [['esperar', GIRO_MINIMO_MS - 200]] },
      { demora: 1200, sincronizar: null, espera: [] },
      { demora: 0, sincronizar: { recusa: { codigo: 'em_andamento' } }, espera: [['esperar', GIRO_MINIMO_MS]] },
    ];
    for (const { demora, sincronizar, espera } of casos) {
      const m = montar({ sincronizar });
      m.respostas.sincronizar_agora = () => {
        m.estado.cronometro += demora;
        return sincronizar;
      };
      await m.sincronia.atualizarAgora();
      assert.deepEqual(m.caderno.chamadas, [
        ['tela.atualizando', true],
        ['tela.status', STATUS_BUSCANDO],
        ['invocar.sincronizar_agora'],
        ...espera,
        ['tela.atualizando', false],
      ]);
    }
  });
});
