import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { criarLeitorDoFluxo, lerDados } from '../../ui/js/fluxo-eventos.js';

/** @param {string[]} trechos */
function lerTudo(trechos) {
  const leitor = criarLeitorDoFluxo();
  return trechos.flatMap((t) => leitor.ler(t));
}

/** @type {{ nome: string, trechos: string[], eventos: { nome: string, dados: string }[] }[]} */
const CASOS = [
  {
    nome: 'um evento num trecho só',
    trechos: ['event: sync-resultado\ndata: {"trocou":true}\n\n'],
    eventos: [{ nome: 'sync-resultado', dados: '{"trocou":true}' }],
  },
  {
    nome: 'trechos cortados no meio do nome, do campo e dos dados',
    trechos: ['eve', 'nt: sync-pro', 'gresso\nda', 'ta: {"feitas"', ':1}\n', '\n'],
    eventos: [{ nome: 'sync-progresso', dados: '{"feitas":1}' }],
  },
  {
    nome: 'linhas em CRLF',
    trechos: ['event: a\r\ndata: 1\r\n\r\nevent: b\r\ndata: 2\r\n\r\n'],
    eventos: [
      { nome: 'a', dados: '1' },
      { nome: 'b', dados: '2' },
    ],
  },
  {
    nome: 'CRLF cortado entre dois trechos não vira linha em branco',
    trechos: ['event: a\r', '\ndata: 1\r', '\n', 'data: 2\r', '\n\r', '\n'],
    eventos: [{ nome: 'a', dados: '1\n2' }],
  },
  {
    nome: 'linhas só com CR',
    trechos: ['event: a\rdata: 1\r\r'],
    eventos: [{ nome: 'a', dados: '1' }],
  },
  {
    nome: 'dados em várias linhas são juntados com LF',
    trechos: ['data: {\ndata:  "a": 1\ndata: }\n\n'],
    eventos: [{ nome: 'message', dados: '{\n "a": 1\n}' }],
  },
  {
    nome: 'comentários (o sinal de vida) não são eventos nem atrapalham os campos',
    trechos: [': ping\n\n', 'event: a\n:comentário no meio\ndata: 1\n\n', ':\n\n'],
    eventos: [{ nome: 'a', dados: '1' }],
  },
  {
    nome: 'sem nome, ou com nome vazio, o evento é message',
    trechos: ['data: 1\n\nevent:\ndata: 2\n\n'],
    eventos: [
      { nome: 'message', dados: '1' },
      { nome: 'message', dados: '2' },
    ],
  },
  {
    nome: 'sem espaço depois dos dois-pontos; só o primeiro espaço sai',
    trechos: ['event:a\ndata:1\n\nevent:  b\ndata:  2\n\n'],
    eventos: [
      { nome: 'a', dados: '1' },
      { nome: ' b', dados: ' 2' },
    ],
  },
  {
    nome: 'campo sem dois-pontos vale com valor vazio',
    trechos: ['event: a\ndata\n\n'],
    eventos: [{ nome: 'a', dados: '' }],
  },
  {
    nome: 'evento sem dados não sai e seu nome não passa ao seguinte',
    trechos: ['event: a\n\ndata: 1\n\n'],
    eventos: [{ nome: 'message', dados: '1' }],
  },
  {
    nome: 'campos desconhecidos (id, retry, outros) são ignorados',
    trechos: ['id: 7\nretry: 100\nevent: a\nfoo: bar\ndata: 1\n\n'],
    eventos: [{ nome: 'a', dados: '1' }],
  },
  {
    nome: 'dados com dois-pontos e acentos chegam inteiros',
    trechos: ['event: a\ndata: {"mensagem":"não: já"}\n\n'],
    eventos: [{ nome: 'a', dados: '{"mensagem":"não: já"}' }],
  },
  {
    nome: 'evento sem a linha em branco do fim fica esperando',
    trechos: ['event: a\ndata: 1\n\nevent: b\ndata: 2\n'],
    eventos: [{ nome: 'a', dados: '1' }],
  },
  {
    nome: 'trechos vazios não mudam nada, nem depois de um CR',
    trechos: ['', 'data: 1\r', '', '\n', '', '\n'],
    eventos: [{ nome: 'message', dados: '1' }],
  },
];

describe('leitor do fluxo de eventos', () => {
  for (const { nome, trechos, eventos } of CASOS) {
    test(nome, () => {
      assert.deepEqual(lerTudo(trechos), eventos);
    });
  }

  test('o mesmo fluxo cortado em qualquer ponto, ou letra a letra, dá os mesmos eventos', () => {
    for (const { nome, trechos, eventos } of CASOS) {
      const inteiro = trechos.join('');
      assert.deepEqual(lerTudo([inteiro]), eventos, `${nome}: inteiro`);
      assert.deepEqual(lerTudo([...inteiro]), eventos, `${nome}: letra a letra`);
      for (let corte = 1; corte < inteiro.length; corte++) {
        assert.deepEqual(
          lerTudo([inteiro.slice(0, corte), inteiro.slice(corte)]),
          eventos,
          `${nome}: corte em ${corte}`,
        );
      }
    }
  });

  test('cada evento sai no trecho que o completa, nem antes nem depois', () => {
    const leitor = criarLeitorDoFluxo();
    assert.deepEqual(leitor.ler('event: a\ndata: 1\n'), []);
    assert.deepEqual(leitor.ler('\nevent: b\n'), [{ nome: 'a', dados: '1' }]);
    assert.deepEqual(leitor.ler('data: 2\n\ndata: 3\n\n'), [
      { nome: 'b', dados: '2' },
      { nome: 'message', dados: '3' },
    ]);
  });

  test('leitores diferentes não dividem estado', () => {
    const primeiro = criarLeitorDoFluxo();
    primeiro.ler('event: a\ndata: meio');
    assert.deepEqual(criarLeitorDoFluxo().ler('data: 1\n\n'), [{ nome: 'message', dados: '1' }]);
  });
});

describe('dados dos eventos', () => {
  test('JSON válido vira valor; o resto é falha com o motivo', () => {
    const casos = [
      ['{"trocou":true,"em_ms":5}', { ok: true, valor: { trocou: true, em_ms: 5 } }],
      ['null', { ok: true, valor: null }],
      ['"texto"', { ok: true, valor: 'texto' }],
      ['{\n "a": 1\n}', { ok: true, valor: { a: 1 } }],
    ];
    for (const [dados, esperado] of casos) assert.deepEqual(lerDados(String(dados)), esperado, String(dados));
    for (const ilegivel of ['', '{', 'undefined', "{'a':1}"]) {
      const r = lerDados(ilegivel);
      assert.equal(r.ok, false, ilegivel);
      assert.ok(!r.ok && r.erro.length > 0, ilegivel);
    }
  });
});
