import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FABRICA,
  MENSAGEM_ILEGIVEIS,
  MENSAGEM_NAO_GRAVOU,
  criarPreferencias,
  preferenciasDe,
  textoDaRecusa,
} from '../../ui/js/preferencias.js';
import { Caderno, nucleoFalso, registroFalso } from './apoio-pagina.js';

/** @param {Record<string, unknown>} respostas */
function montar(respostas) {
  const caderno = new Caderno();
  const registro = registroFalso();
  const tela = caderno.falso('tela', ['mensagem', 'preencher']);
  const aplicarTema = (/** @type {unknown[]} */ ...args) => void caderno.chamadas.push(['tema', ...args]);
  const preferencias = criarPreferencias({ invocar: nucleoFalso(caderno, respostas), tela, aplicarTema, registro });
  return { caderno, registro, preferencias };
}

const ESCURO = { comecar_ao_ligar: false, continuar_com_janela_fechada: true, tema: 'escuro' };
const CLARO = { comecar_ao_ligar: true, continuar_com_janela_fechada: false, tema: 'claro' };

describe('preferências', () => {
  test('lidas do núcleo: cada chave de tipo errado ou ausente fica com a de fábrica', () => {
    const casos = [
      [ESCURO, ESCURO],
      [{}, FABRICA],
      [null, FABRICA],
      ['comecar', FABRICA],
      [{ comecar_ao_ligar: 'false', tema: 'roxo' }, FABRICA],
      [
        { comecar_ao_ligar: false, extra: 1 },
        { ...FABRICA, comecar_ao_ligar: false },
      ],
      [
        { continuar_com_janela_fechada: false, tema: 'claro' },
        { ...FABRICA, ...CLARO, comecar_ao_ligar: true },
      ],
    ];
    for (const [lidas, esperadas] of casos) assert.deepEqual(preferenciasDe(lidas), esperadas, JSON.stringify(lidas));
  });

  test('o texto de uma recusa', () => {
    const casos = [
      ['disco cheio', 'disco cheio'],
      [{ codigo: 'x', mensagem: 'Sem espaço.' }, 'Sem espaço.'],
      [{ codigo: 'x' }, ''],
      [{ mensagem: 3 }, ''],
      [new Error('interno'), ''],
      [null, ''],
    ];
    for (const [erro, texto] of casos) assert.equal(textoDaRecusa(erro), texto, JSON.stringify(erro));
  });

  test('até a leitura valem as de fábrica; a leitura aplica o tema; a que falha fica no log', async () => {
    const casos = [
      { resposta: ESCURO, valem: ESCURO, log: [] },
      {
        resposta: { recusa: 'arquivo ilegível' },
        valem: FABRICA,
        log: [['warn', MENSAGEM_ILEGIVEIS, 'arquivo ilegível']],
      },
    ];
    for (const { resposta, valem, log } of casos) {
      const m = montar({ ler_preferencias: resposta });
      assert.deepEqual(m.preferencias.atuais(), FABRICA);
      assert.deepEqual(await m.preferencias.ler(), valem);
      assert.deepEqual(m.preferencias.atuais(), valem);
      assert.deepEqual(m.caderno.de('tema'), [['tema', valem.tema]]);
      assert.deepEqual(m.registro.linhas, log);
    }
  });

  test('mudança gravada passa a valer; recusada devolve a tela e o tema às que valiam', async () => {
    const origem = { x: 10, y: 20 };
    const casos = [
      {
        nome: 'tema gravado',
        origem,
        resposta: null,
        valem: CLARO,
        chamadas: [
          ['tema', 'claro', origem],
          ['invocar.gravar_preferencias', { preferencias: CLARO }],
          ['tela.mensagem', ''],
        ],
      },
      {
        nome: 'chave gravada, sem tema revelado',
        origem: null,
        resposta: null,
        valem: CLARO,
        chamadas: [
          ['invocar.gravar_preferencias', { preferencias: CLARO }],
          ['tela.mensagem', ''],
        ],
      },
      {
        nome: 'tema recusado com texto',
        origem,
        resposta: { recusa: 'disco cheio' },
        valem: ESCURO,
        chamadas: [
          ['tema', 'claro', origem],
          ['invocar.gravar_preferencias', { preferencias: CLARO }],
          ['tela.mensagem', 'disco cheio'],
          ['tela.preencher', ESCURO],
          ['tema', 'escuro'],
        ],
      },
      {
        nome: 'recusa sem texto',
        origem: null,
        resposta: { recusa: new Error('x') },
        valem: ESCURO,
        chamadas: [
          ['invocar.gravar_preferencias', { preferencias: CLARO }],
          ['tela.mensagem', MENSAGEM_NAO_GRAVOU],
          ['tela.preencher', ESCURO],
          ['tema', 'escuro'],
        ],
      },
    ];
    for (const { nome, origem: de, resposta, valem, chamadas } of casos) {
      const m = montar({ ler_preferencias: ESCURO, gravar_preferencias: resposta });
      await m.preferencias.ler();
      m.caderno.chamadas.length = 0;
      assert.equal(await m.preferencias.mudar({ ...CLARO }, de), resposta === null, nome);
      assert.deepEqual(m.caderno.chamadas, chamadas, nome);
      assert.deepEqual(m.preferencias.atuais(), valem, nome);
    }
  });

  test('quem recebe as preferências recebe uma cópia', async () => {
    const m = montar({ ler_preferencias: ESCURO, gravar_preferencias: null });
    const lidas = await m.preferencias.ler();
    lidas.tema = 'claro';
    m.preferencias.atuais().comecar_ao_ligar = true;
    const novas = { ...CLARO };
    await m.preferencias.mudar(novas, null);
    novas.tema = 'escuro';
    assert.deepEqual(m.preferencias.atuais(), CLARO);
  });
});
