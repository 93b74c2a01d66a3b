import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  MINUTO_MS,
  STATUS_BUSCANDO,
  STATUS_INICIANDO,
  aparenciaDoVolume,
  balaoDaProxima,
  linhaDaProxima,
  linhaDiagnostico,
  quandoFoiGerado,
  reacaoAoResultado,
  statusDaRenovacao,
  statusDoProgresso,
} from '../../ui/js/status.js';

const AGORA = Date.UTC(2026, 11, 8, 15, 0, 0);
const GERADO = '2026-12-08T10:00:00Z';
const FUSO = 'America/Sao_Paulo';

describe('textos de situação', () => {
  test('fixos', () => {
    assert.deepEqual(STATUS_INICIANDO, { tipo: 'ok', texto: 'Iniciando...' });
    assert.deepEqual(STATUS_BUSCANDO, { tipo: 'sync', texto: 'Buscando novidades da rádio...' });
  });

  test('renovação', () => {
    const casos = [
      [
        { temFaixas: false, ultimaSincronia: null },
        { tipo: 'sync', texto: 'Baixando a rádio da Zafo...' },
      ],
      [
        { temFaixas: false, ultimaSincronia: AGORA },
        { tipo: 'sync', texto: 'Baixando a rádio da Zafo...' },
      ],
      [
        { temFaixas: true, ultimaSincronia: AGORA },
        { tipo: 'ok', texto: 'Sincronizado agora' },
      ],
      [
        { temFaixas: true, ultimaSincronia: AGORA - 59_999 },
        { tipo: 'ok', texto: 'Sincronizado agora' },
      ],
      [
        { temFaixas: true, ultimaSincronia: AGORA - MINUTO_MS },
        { tipo: 'ok', texto: 'Sincronizado há 1 min' },
      ],
      [
        { temFaixas: true, ultimaSincronia: AGORA - 2 * MINUTO_MS + 1 },
        { tipo: 'ok', texto: 'Sincronizado há 1 min' },
      ],
      [
        { temFaixas: true, ultimaSincronia: AGORA - 125 * MINUTO_MS },
        { tipo: 'ok', texto: 'Sincronizado há 125 min' },
      ],
      [
        { temFaixas: true, ultimaSincronia: AGORA + 5000 },
        { tipo: 'ok', texto: 'Sincronizado agora' },
      ],
      [{ temFaixas: true, ultimaSincronia: null }, null],
    ];
    for (const [estado, esperado] of casos) {
      assert.deepEqual(
        statusDaRenovacao({ .../** @type {any} */ (estado), agora: AGORA }),
        esperado,
        JSON.stringify(estado),
      );
    }
  });

  test('progresso do download', () => {
    const casos = [
      [
        { feitas: 3, total: 20 },
        { tipo: 'sync', texto: 'Baixando 3 de 20 músicas' },
      ],
      [
        { feitas: 0, total: 1 },
        { tipo: 'sync', texto: 'Baixando 0 de 1 músicas' },
      ],
      [{ feitas: 0, total: 0 }, null],
      [{}, null],
    ];
    for (const [progresso, esperado] of casos) assert.deepEqual(statusDoProgresso(progresso), esperado);
  });

  test('resultado da sincronização', () => {
    const ok = { tipo: 'ok', versao_atual: 3, versao_publicada: 3, faltam: 0, trocou: false, em_ms: AGORA };
    const erro = (/** @type {string} */ codigo, mensagem = 'texto do núcleo') => ({ tipo: 'erro', codigo, mensagem });
    const casos = [
      [
        { ...ok, situacao: 'baixando', faltam: 12 },
        true,
        { acao: 'mostrar', status: { tipo: 'sync', texto: 'Atualizando a rádio: faltam 12 músicas' } },
      ],
      [
        { ...ok, situacao: 'sem_publicacao' },
        false,
        { acao: 'mostrar', status: { tipo: 'off', texto: 'A Zafo ainda não publicou esta rádio.' } },
      ],
      [{ ...ok, situacao: 'ok' }, true, { acao: 'renovar' }],
      [{ ...ok, situacao: 'outra' }, false, { acao: 'renovar' }],
      [
        erro('sem_internet'),
        true,
        { acao: 'mostrar', status: { tipo: 'off', texto: 'Sem internet, tocando a versão de 08/12, 07:00' } },
      ],
      [
        erro('sem_internet'),
        false,
        {
          acao: 'mostrar',
          status: { tipo: 'off', texto: 'Sem internet. A rádio começa a tocar quando o computador se conectar.' },
        },
      ],
      [erro('em_andamento'), true, { acao: 'manter' }],
      [erro('nao_ativado'), false, { acao: 'manter' }],
      [erro('token_invalido'), true, { acao: 'desligar' }],
      [erro('revogado'), false, { acao: 'desligar' }],
      [
        erro('interno', 'O servidor da Zafo falhou. Tente mais tarde.'),
        true,
        { acao: 'mostrar', status: { tipo: 'erro', texto: 'O servidor da Zafo falhou. Tente mais tarde.' } },
      ],
      [erro('muitas_tentativas', 'Calma.'), false, { acao: 'mostrar', status: { tipo: 'erro', texto: 'Calma.' } }],
    ];
    for (const [evento, temFaixas, esperado] of casos) {
      assert.deepEqual(
        reacaoAoResultado(evento, { temFaixas: Boolean(temFaixas), geradoEm: GERADO, fuso: FUSO }),
        esperado,
        JSON.stringify(evento),
      );
    }
  });

  test('sem internet e sem manifesto diz "antes"', () => {
    const r = reacaoAoResultado(
      { tipo: 'erro', codigo: 'sem_internet', mensagem: '' },
      { temFaixas: true, geradoEm: null },
    );
    assert.deepEqual(r, { acao: 'mostrar', status: { tipo: 'off', texto: 'Sem internet, tocando a versão de antes' } });
  });

  test('data da versão no fuso do computador', () => {
    const casos = [
      ['2026-12-08T10:00:00Z', 'America/Sao_Paulo', '08/12, 07:00'],
      ['2026-12-08T10:00:00.123-03:00', 'America/Sao_Paulo', '08/12, 10:00'],
      ['2026-01-01T02:30:00Z', 'America/Sao_Paulo', '31/12, 23:30'],
      ['2026-12-08T10:00:00Z', 'UTC', '08/12, 10:00'],
      [null, 'UTC', 'antes'],
      ['não é data', 'UTC', 'antes'],
    ];
    for (const [gerado, fuso, esperado] of casos) assert.equal(quandoFoiGerado(gerado, String(fuso)), esperado);
  });
});

describe('linha de diagnóstico', () => {
  const inicio = AGORA - (2 * 60 + 5) * MINUTO_MS - 30_000;
  test('partes e plurais', () => {
    const casos = [
      [{ inicio: AGORA, tocadas: 0, erros: 0, ultimoErro: null }, null, '0 h 0 min · 0 faixas tocadas · 0 erros'],
      [
        { inicio, tocadas: 1, erros: 1, ultimoErro: 'Canção: o áudio falhou durante a reprodução' },
        null,
        '2 h 5 min · 1 faixa tocada · 1 erro · último erro: Canção: o áudio falhou durante a reprodução',
      ],
      [
        { inicio, tocadas: 37, erros: 2, ultimoErro: '?: áudio travado (vigia reiniciou)' },
        12.4 * 1024 * 1024,
        '2 h 5 min · 37 faixas tocadas · 2 erros · memória da tela 12 MB · último erro: ?: áudio travado (vigia reiniciou)',
      ],
      [
        { inicio: AGORA - 59 * MINUTO_MS, tocadas: 2, erros: 0, ultimoErro: null },
        7.6 * 1024 * 1024,
        '0 h 59 min · 2 faixas tocadas · 0 erros · memória da tela 8 MB',
      ],
      [
        { inicio: AGORA - 25 * 60 * MINUTO_MS, tocadas: 0, erros: 0, ultimoErro: null },
        null,
        '25 h 0 min · 0 faixas tocadas · 0 erros',
      ],
      [
        { inicio: AGORA, tocadas: 3, erros: 0, volume: { medidas: 37, pendentes: 12 } },
        null,
        '0 h 0 min · 3 faixas tocadas · 0 erros · volume medido em 37 faixas (12 na fila)',
      ],
      [
        { inicio: AGORA, tocadas: 3, erros: 0, volume: { medidas: 1, pendentes: 0 } },
        null,
        '0 h 0 min · 3 faixas tocadas · 0 erros · volume medido em 1 faixa',
      ],
      [{ inicio: AGORA, tocadas: 0, erros: 0, volume: null }, null, '0 h 0 min · 0 faixas tocadas · 0 erros'],
    ];
    for (const [diag, memoria, esperado] of casos) {
      assert.equal(
        linhaDiagnostico(/** @type {any} */ (diag), AGORA, /** @type {number | null} */ (memoria)),
        esperado,
      );
    }
  });
});

describe('próxima música', () => {
  test('linha das configurações', () => {
    const casos = [
      [null, '-'],
      [{ titulo: 'Canção', artista: 'Trio' }, 'Canção · Trio'],
      [{ titulo: 'Canção', artista: null }, 'Canção'],
      [{ titulo: 'Canção', artista: '' }, 'Canção'],
    ];
    for (const [faixa, esperado] of casos) assert.equal(linhaDaProxima(/** @type {any} */ (faixa)), esperado);
  });

  test('balão', () => {
    const casos = [
      [null, { titulo: 'Ainda não escolhida', detalhe: '' }],
      [
        { titulo: 'Canção', artista: 'Trio', tipo: 'musica' },
        { titulo: 'Canção', detalhe: 'Trio' },
      ],
      [
        { titulo: 'Canção', artista: null, tipo: 'musica' },
        { titulo: 'Canção', detalhe: '' },
      ],
      [
        { titulo: 'Oferta', artista: 'Locutor', tipo: 'comercial' },
        { titulo: 'Oferta', detalhe: 'Comercial' },
      ],
      [
        { titulo: 'Zafo', artista: null, tipo: 'vinheta' },
        { titulo: 'Zafo', detalhe: 'Vinheta' },
      ],
      [
        { titulo: 'Fecha às 22h', artista: null, tipo: 'aviso' },
        { titulo: 'Fecha às 22h', detalhe: 'Aviso' },
      ],
      [
        { titulo: 'Hino', artista: 'Banda', tipo: 'musica_marca' },
        { titulo: 'Hino', detalhe: 'Música da marca' },
      ],
    ];
    for (const [faixa, esperado] of casos) assert.deepEqual(balaoDaProxima(/** @type {any} */ (faixa)), esperado);
  });
});

test('ícone e rótulo do som por volume', () => {
  const casos = [
    [0, 0, 'Devolver o som'],
    [1, 1, 'Tirar o som'],
    [33, 1, 'Tirar o som'],
    [34, 2, 'Tirar o som'],
    [66, 2, 'Tirar o som'],
    [67, 3, 'Tirar o som'],
    [100, 3, 'Tirar o som'],
  ];
  for (const [nivel, ondas, rotulo] of casos) assert.deepEqual(aparenciaDoVolume(nivel), { ondas, rotulo });
});
