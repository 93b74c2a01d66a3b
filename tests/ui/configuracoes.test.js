import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { DIAGNOSTICO_MS, criarConfiguracoes } from '../../ui/js/configuracoes.js';
import { Caderno, registroFalso } from './apoio-pagina.js';
import { RelogioFalso, esvaziar } from './apoio-tocador.js';

const PREFERENCIAS = { comecar_ao_ligar: true, continuar_com_janela_fechada: false, tema: 'escuro' };
const TELA = [
  'preencher',
  'ler',
  'mensagem',
  'diagnostico',
  'paraOTopo',
  'aoVoltar',
  'aoMudarPreferencia',
  'aoAtualizar',
  'aoVerPrimeirosPassos',
];

/** @param {{ mudancaFalha?: boolean, memoria?: number | null, visivel?: () => boolean }} [opcoes] */
function montar({ mudancaFalha = false, memoria = null, visivel = () => true } = {}) {
  const caderno = new Caderno();
  const relogio = new RelogioFalso();
  const registro = registroFalso();
  /** @type {Record<string, Function>} */
  const ligados = {};
  const tela = caderno.falso('tela', TELA, { ler: () => ({ ...PREFERENCIAS, tema: 'claro' }) });
  for (const nome of ['aoVoltar', 'aoMudarPreferencia', 'aoAtualizar', 'aoVerPrimeirosPassos']) {
    tela[nome] = (/** @type {Function} */ fn) => void (ligados[nome] = fn);
  }
  const preferencias = caderno.falso('preferencias', ['atuais', 'mudar'], {
    atuais: () => ({ ...PREFERENCIAS }),
    mudar: async () => {
      if (mudancaFalha) throw new Error('defeito');
      return true;
    },
  });
  const inicio = relogio.agora();
  const configuracoes = criarConfiguracoes({
    tela,
    mostrarTela: (id) => void caderno.chamadas.push(['mostrarTela', id]),
    preferencias,
    atualizarAgora: async () => void caderno.chamadas.push(['atualizarAgora']),
    diagnostico: () => ({ inicio, tocadas: 3, erros: 1, ultimoErro: 'Título x: falhou' }),
    abrirPrimeirosPassos: () => void caderno.chamadas.push(['primeirosPassos']),
    memoria: () => memoria,
    agora: relogio.agora,
    temporizadores: relogio,
    registro,
    visivel,
  });
  return { configuracoes, caderno, relogio, registro, ligados };
}

describe('configurações', () => {
  test('abrir preenche com as preferências em vigor, limpa a mensagem, renova o diagnóstico e sobe ao topo', () => {
    const casos = [
      [null, '0 h 0 min · 3 faixas tocadas · 1 erro · último erro: Título x: falhou'],
      [
        12 * 1024 * 1024,
        '0 h 0 min · 3 faixas tocadas · 1 erro · memória da tela 12 MB · último erro: Título x: falhou',
      ],
    ];
    for (const [memoria, linha] of casos) {
      const m = montar({ memoria });
      m.configuracoes.abrir();
      assert.deepEqual(m.caderno.chamadas, [
        ['preferencias.atuais'],
        ['tela.preencher', PREFERENCIAS],
        ['tela.mensagem', ''],
        ['tela.diagnostico', linha],
        ['mostrarTela', 'tela-configuracoes'],
        ['tela.paraOTopo'],
      ]);
    }
  });

  test('os controles ligados: voltar, mudar, atualizar, primeiros passos; diagnóstico a cada 5 s', async () => {
    const m = montar();
    m.configuracoes.ligar();
    const origem = { x: 1, y: 2 };
    m.ligados.aoVoltar();
    m.ligados.aoMudarPreferencia(origem);
    m.ligados.aoAtualizar();
    m.ligados.aoVerPrimeirosPassos();
    await esvaziar();
    assert.deepEqual(m.caderno.chamadas, [
      ['mostrarTela', 'tela-player'],
      ['tela.ler'],
      ['preferencias.mudar', { ...PREFERENCIAS, tema: 'claro' }, origem],
      ['atualizarAgora'],
      ['primeirosPassos'],
    ]);
    m.caderno.chamadas.length = 0;
    m.relogio.andar(2 * DIAGNOSTICO_MS);
    assert.deepEqual(m.caderno.nomes(), ['tela.diagnostico', 'tela.diagnostico']);
    assert.match(String(m.caderno.chamadas[1][1]), /^0 h 0 min · /);
  });

  test('com a tela fora da vista o diagnóstico não é renovado; de volta à vista, sim', () => {
    let aVista = false;
    const m = montar({ visivel: () => aVista });
    m.configuracoes.ligar();
    m.relogio.andar(3 * DIAGNOSTICO_MS);
    assert.deepEqual(m.caderno.nomes(), []);
    aVista = true;
    m.relogio.andar(DIAGNOSTICO_MS);
    assert.deepEqual(m.caderno.nomes(), ['tela.diagnostico']);
  });

  test('uma mudança que lança vai ao log sem escapar', async () => {
    const m = montar({ mudancaFalha: true });
    m.configuracoes.ligar();
    m.ligados.aoMudarPreferencia(null);
    await esvaziar();
    assert.deepEqual(
      m.registro.linhas.map((l) => l.slice(0, 2)),
      [['error', 'mudança de preferência falhou']],
    );
  });
});
