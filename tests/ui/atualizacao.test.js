import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ESTADO_INICIAL,
  FECHAR_ADIADO_MS,
  criarAtualizacao,
  detalheDaOferta,
  progressoDe,
  textoDoEstado,
} from '../../ui/js/atualizacao.js';
import { Caderno, nucleoFalso } from './apoio-pagina.js';
import { RelogioFalso, esvaziar } from './apoio-tocador.js';

/**
 * Atualização com núcleo, aviso, camada e relógio falsos.
 * @param {Record<string, unknown>} [respostas]
 */
function montar(respostas = {}) {
  const caderno = new Caderno();
  const relogio = new RelogioFalso();
  let aberto = false;
  const aviso = caderno.falso('aviso', ['aberto', 'abrir', 'fechar', 'detalhe', 'botaoAtivo'], {
    aberto: () => aberto,
    abrir: () => void (aberto = true),
    fechar: () => void (aberto = false),
  });
  const camada = caderno.falso('camada', ['mostrar', 'esconder']);
  /** @type {Map<string, (dados: unknown) => void>} */
  const eventos = new Map();
  const a = criarAtualizacao({
    invocar: nucleoFalso(caderno, {
      atualizacao_pendente: null,
      adiar_atualizacao: 'Tudo bem, lembramos amanhã.',
      atualizar_agora: null,
      ...respostas,
    }),
    ouvir: (evento, fn) => void eventos.set(evento, fn),
    aviso,
    camada,
    agendar: relogio.setTimeout,
  });
  /** @param {string} evento @param {unknown} [dados] */
  const emitir = (evento, dados = null) => /** @type {Function} */ (eventos.get(evento))(dados);
  const visiveis = () => caderno.chamadas.filter(([nome]) => nome !== 'aviso.aberto');
  return { a, caderno, relogio, emitir, visiveis, aberto: () => aberto };
}

const OFERTA_2 = [['aviso.detalhe', detalheDaOferta('2.0.0'), 'normal'], ['aviso.botaoAtivo', true], ['aviso.abrir']];

describe('estado da camada', () => {
  test('linha de estado por etapa e porcentagem', () => {
    const casos = /** @type {[unknown, string][]} */ ([
      [{ versao: '2.0.0', etapa: 'baixando', porcentagem: 42 }, 'Atualizando... 42%'],
      [{ versao: '2.0.0', etapa: 'instalando', porcentagem: null }, 'Instalando...'],
      [{ versao: '2.0.0', etapa: 'instalando', porcentagem: 100 }, 'Instalando...'],
      [{ versao: '2.0.0', etapa: 'baixando', porcentagem: null }, 'Atualizando...'],
      [{ versao: '2.0.0', etapa: 'baixando', porcentagem: 0 }, 'Atualizando... 0%'],
      [{ etapa: 'baixando', porcentagem: '42' }, 'Atualizando...'],
      [null, 'Atualizando...'],
    ]);
    for (const [dados, texto] of casos) assert.equal(textoDoEstado(progressoDe(dados)), texto, JSON.stringify(dados));
    assert.equal(ESTADO_INICIAL, 'Atualizando...');
  });

  test('porcentagem fora da faixa fica entre 0 e 100', () => {
    assert.equal(progressoDe({ porcentagem: 130 }).porcentagem, 100);
    assert.equal(progressoDe({ porcentagem: -3 }).porcentagem, 0);
    assert.equal(progressoDe({ porcentagem: Number.NaN }).porcentagem, null);
  });
});

describe('aviso de atualização', () => {
  test('detalhe da oferta', () => {
    assert.equal(detalheDaOferta('2.0.0'), 'Versão 2.0.0. Leva cerca de um minuto e a rádio volta sozinha.');
  });

  test('no início, a versão pendente é oferecida; nada pendente ou falha não abre', async () => {
    const casos = /** @type {[unknown, unknown[]][]} */ ([
      ['2.0.0', OFERTA_2],
      [null, []],
      [{ recusa: 'sem ponte' }, []],
    ]);
    for (const [pendente, esperado] of casos) {
      const m = montar({ atualizacao_pendente: pendente });
      m.a.ligar();
      await esvaziar();
      assert.deepEqual(m.caderno.de('aviso.detalhe', 'aviso.botao', 'aviso.abrir'), esperado, String(pendente));
    }
  });

  test('atualizacao-disponivel oferece; com o aviso aberto só troca o texto', () => {
    const m = montar();
    m.a.ligar();
    m.emitir('atualizacao-disponivel', '2.0.0');
    m.emitir('atualizacao-disponivel', '2.0.1');
    assert.deepEqual(m.caderno.de('aviso.detalhe', 'aviso.botao', 'aviso.abrir'), [
      ...OFERTA_2,
      ['aviso.detalhe', detalheDaOferta('2.0.1'), 'normal'],
      ['aviso.botaoAtivo', true],
    ]);
  });

  test('atualizacao-em-dia fecha o aviso aberto', () => {
    const m = montar();
    m.a.ligar();
    m.emitir('atualizacao-em-dia');
    assert.deepEqual(m.caderno.de('aviso.fechar'), []);
    m.emitir('atualizacao-disponivel', '2.0.0');
    m.emitir('atualizacao-em-dia');
    assert.equal(m.aberto(), false);
    assert.deepEqual(m.caderno.de('aviso.fechar'), [['aviso.fechar']]);
  });

  test('Atualizar agora desliga o botão; a falha do comando religa', async () => {
    for (const [resposta, esperado] of /** @type {[unknown, unknown[]][]} */ ([
      [null, [['aviso.botaoAtivo', false]]],
      [
        { recusa: 'ocupado' },
        [
          ['aviso.botaoAtivo', false],
          ['aviso.botaoAtivo', true],
        ],
      ],
    ])) {
      const m = montar({ atualizar_agora: resposta });
      m.a.atualizarAgora();
      await esvaziar();
      assert.deepEqual(m.caderno.de('aviso.botao'), esperado);
      assert.deepEqual(m.caderno.de('invocar.'), [['invocar.atualizar_agora']]);
    }
  });

  test('adiar mostra a resposta, desliga o botão e fecha 2500 ms depois', async () => {
    const m = montar();
    m.a.oferecer('2.0.0');
    m.caderno.chamadas.length = 0;
    m.a.adiar();
    await esvaziar();
    assert.deepEqual(m.visiveis(), [
      ['invocar.adiar_atualizacao'],
      ['aviso.detalhe', 'Tudo bem, lembramos amanhã.', 'normal'],
      ['aviso.botaoAtivo', false],
    ]);
    m.relogio.andar(FECHAR_ADIADO_MS - 1);
    assert.equal(m.aberto(), true);
    m.relogio.andar(1);
    assert.equal(m.aberto(), false);
  });

  test('adiar duas vezes seguidas manda um só pedido; depois de fechar, adiar volta a valer', async () => {
    const m = montar();
    m.a.oferecer('2.0.0');
    m.a.adiar();
    m.a.adiar();
    await esvaziar();
    m.a.adiar();
    assert.equal(m.caderno.de('invocar.adiar').length, 1);
    m.relogio.andar(FECHAR_ADIADO_MS);
    m.a.oferecer('2.0.0');
    m.a.adiar();
    assert.equal(m.caderno.de('invocar.adiar').length, 2);
  });

  test('adiar que falha fecha na hora, sem erro, e libera o próximo adiamento', async () => {
    const m = montar({ adiar_atualizacao: { recusa: 'falhou' } });
    m.a.oferecer('2.0.0');
    m.caderno.chamadas.length = 0;
    m.a.adiar();
    await esvaziar();
    assert.equal(m.aberto(), false);
    assert.deepEqual(m.visiveis(), [['invocar.adiar_atualizacao'], ['aviso.fechar']]);
    m.a.adiar();
    assert.equal(m.caderno.de('invocar.adiar').length, 2);
  });
});

describe('camada de progresso', () => {
  test('o progresso fecha o aviso e mostra a camada', () => {
    const m = montar();
    m.a.ligar();
    m.emitir('atualizacao-disponivel', '2.0.0');
    m.emitir('atualizacao-progresso', { versao: '2.0.0', etapa: 'baixando', porcentagem: 42 });
    m.emitir('atualizacao-progresso', { versao: '2.0.0', etapa: 'instalando', porcentagem: null });
    assert.equal(m.aberto(), false);
    assert.deepEqual(m.caderno.de('camada', 'aviso.fechar'), [
      ['aviso.fechar'],
      ['camada.mostrar', { versao: 'Versão 2.0.0 do Zafo Player', estado: 'Atualizando... 42%', porcentagem: 42 }],
      ['camada.mostrar', { versao: 'Versão 2.0.0 do Zafo Player', estado: 'Instalando...', porcentagem: null }],
    ]);
  });

  test('o erro esconde a camada e reabre o aviso com a mensagem no visual de erro', () => {
    const m = montar();
    m.a.ligar();
    m.emitir('atualizacao-progresso', { versao: '2.0.0', etapa: 'baixando', porcentagem: 10 });
    m.a.atualizarAgora();
    m.caderno.chamadas.length = 0;
    m.emitir('atualizacao-erro', 'assinatura não confere');
    assert.deepEqual(m.visiveis(), [
      ['camada.esconder'],
      ['aviso.detalhe', 'assinatura não confere', 'erro'],
      ['aviso.botaoAtivo', true],
      ['aviso.abrir'],
    ]);
    assert.equal(m.aberto(), true);
  });
});
