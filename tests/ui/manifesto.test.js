import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { indiceDeFaixas, validarManifesto } from '../../ui/js/manifesto.js';
import { minutosDoDia } from '../../ui/js/tempo.js';
import { documentoBase, faixa, SHA } from './apoio.js';

/** @param {(d: any) => void} alterar */
function validarAlterado(alterar) {
  const d = documentoBase();
  alterar(d);
  return validarManifesto(d);
}

/** @param {(d: any) => void} alterar */
function falhasDe(alterar) {
  const r = validarAlterado(alterar);
  assert.equal(r.ok, false, 'o documento deveria ser recusado');
  return r.ok ? [] : r.falhas;
}

/** @param {(d: any) => void} alterar */
function manifestoDe(alterar) {
  const r = validarAlterado(alterar);
  assert.ok(r.ok, `deveria ser aceito: ${JSON.stringify(!r.ok && r.falhas)}`);
  return /** @type {any} */ (r.ok && r.manifesto);
}

const bloco = (extra = {}) => ({ dia_semana: 1, inicio: '08:00', fim: '12:00', ...extra });
const campanha = (extra = {}) => ({
  id: 'c1',
  faixa_id: 'com1',
  inicio_data: '2026-12-01',
  fim_data: '2026-12-31',
  ...extra,
});

describe('mensagens próprias das regras', () => {
  const casos = [
    [
      'bloco começando às 24:00',
      (d) => (d.grade = [bloco({ inicio: '24:00', fim: '24:00' })]),
      '$.grade[0].inicio',
      'use o formato HH:MM',
    ],
    ['hora com um dígito', (d) => (d.grade = [bloco({ inicio: '7:00' })]), '$.grade[0].inicio', 'use o formato HH:MM'],
    [
      'horário que não é texto',
      (d) => (d.grade = [bloco({ inicio: 480 })]),
      '$.grade[0].inicio',
      'use o formato HH:MM',
    ],
    [
      'minutos 60',
      (d) => (d.comerciais = [campanha({ horario_inicio: '09:60', horario_fim: '10:00' })]),
      '$.comerciais[0].horario_inicio',
      'use o formato HH:MM',
    ],
    [
      'bloco de 08:00 a 08:00',
      (d) => (d.grade = [bloco({ fim: '08:00' })]),
      '$.grade[0].fim',
      'o fim do bloco precisa ser depois do início',
    ],
    [
      'bloco invertido',
      (d) => (d.grade = [bloco({ inicio: '10:00', fim: '09:59' })]),
      '$.grade[0].fim',
      'o fim do bloco precisa ser depois do início',
    ],
    [
      'fim_data antes do início',
      (d) => (d.comerciais = [campanha({ inicio_data: '2026-12-02', fim_data: '2026-12-01' })]),
      '$.comerciais[0].fim_data',
      'fim_data antes de inicio_data',
    ],
    [
      'janela só com início',
      (d) => (d.comerciais = [campanha({ horario_inicio: '09:00', horario_fim: null })]),
      '$.comerciais[0].horario_fim',
      'horário do comercial incompleto ou invertido',
    ],
    [
      'janela só com início (fim ausente)',
      (d) => (d.comerciais = [campanha({ horario_inicio: '09:00' })]),
      '$.comerciais[0].horario_fim',
      'horário do comercial incompleto ou invertido',
    ],
    [
      'janela só com fim',
      (d) => (d.comerciais = [campanha({ horario_fim: '12:00' })]),
      '$.comerciais[0].horario_inicio',
      'horário do comercial incompleto ou invertido',
    ],
    [
      'janela invertida',
      (d) => (d.comerciais = [campanha({ horario_inicio: '12:00', horario_fim: '09:00' })]),
      '$.comerciais[0].horario_fim',
      'horário do comercial incompleto ou invertido',
    ],
    [
      'janela vazia',
      (d) => (d.comerciais = [campanha({ horario_inicio: '12:00', horario_fim: '12:00' })]),
      '$.comerciais[0].horario_fim',
      'horário do comercial incompleto ou invertido',
    ],
    [
      'som começa depois da duração',
      (d) => (d.faixas = [faixa('a', 'musica', { duracao_ms: 4000, inicio_som_ms: 5000, fim_som_ms: null })]),
      '$.faixas[0].inicio_som_ms',
      'inicio_som_ms precisa ser menor que fim_som_ms',
    ],
    [
      'som começa no fim',
      (d) => (d.faixas = [faixa('a', 'musica', { inicio_som_ms: 3000, fim_som_ms: 3000 })]),
      '$.faixas[0].inicio_som_ms',
      'inicio_som_ms precisa ser menor que fim_som_ms',
    ],
  ];
  for (const [nome, alterar, caminho, mensagem] of casos) {
    test(nome, () => {
      assert.deepEqual(falhasDe(/** @type {any} */ (alterar)), [{ caminho, mensagem }]);
    });
  }

  test('as duas regras da campanha são conferidas nessa ordem', () => {
    const falhas = falhasDe(
      (d) =>
        (d.comerciais = [
          campanha({
            inicio_data: '2026-12-09',
            fim_data: '2026-12-08',
            horario_inicio: '10:00',
            horario_fim: '09:00',
          }),
        ]),
    );
    assert.deepEqual(
      falhas.map((f) => f.mensagem),
      ['fim_data antes de inicio_data', 'horário do comercial incompleto ou invertido'],
    );
  });

  test('regra entre campos não roda sobre campo já inválido', () => {
    const falhas = falhasDe((d) => (d.grade = [bloco({ inicio: '8:00', fim: '07:00' })]));
    assert.deepEqual(falhas, [{ caminho: '$.grade[0].inicio', mensagem: 'use o formato HH:MM' }]);
  });
});

describe('documentos recusados com mensagem genérica', () => {
  const casos = [
    ['formato 2', (d) => (d.formato = 2), '$.formato'],
    ['formato em texto', (d) => (d.formato = '1'), '$.formato'],
    ['regras ausentes', (d) => delete d.regras, '$.regras'],
    ['faixas vazias', (d) => (d.faixas = []), '$.faixas'],
    ['faixas ausentes', (d) => delete d.faixas, '$.faixas'],
    ['fuso vazio', (d) => (d.fuso = ''), '$.fuso'],
    ['fuso nulo', (d) => (d.fuso = null), '$.fuso'],
    ['grade nula', (d) => (d.grade = null), '$.grade'],
    ['versão 0', (d) => (d.versao = 0), '$.versao'],
    ['versão fracionária', (d) => (d.versao = 1.5), '$.versao'],
    ['versão acima de 2^53 − 1', (d) => (d.versao = 2 ** 53), '$.versao'],
    ['comercial a cada 0', (d) => (d.regras = { comercial_a_cada_musicas: 0 }), '$.regras.comercial_a_cada_musicas'],
    ['comercial a cada 51', (d) => (d.regras = { comercial_a_cada_musicas: 51 }), '$.regras.comercial_a_cada_musicas'],
    ['intervalo 0 min', (d) => (d.regras = { comercial_a_cada_min: 0 }), '$.regras.comercial_a_cada_min'],
    ['intervalo 1441 min', (d) => (d.regras = { vinheta_a_cada_min: 1441 }), '$.regras.vinheta_a_cada_min'],
    ['repetição nula', (d) => (d.regras = { intervalo_repeticao_min: null }), '$.regras.intervalo_repeticao_min'],
    ['repetição 1441', (d) => (d.regras = { intervalo_repeticao_min: 1441 }), '$.regras.intervalo_repeticao_min'],
    ['crossfade 10001', (d) => (d.regras = { crossfade_ms: 10001 }), '$.regras.crossfade_ms'],
    ['crossfade nulo', (d) => (d.regras = { crossfade_ms: null }), '$.regras.crossfade_ms'],
    ['sha maiúsculo', (d) => (d.faixas[0].sha256_opus = SHA.toUpperCase()), '$.faixas[0].sha256_opus'],
    ['sha com 63 dígitos', (d) => (d.faixas[0].sha256_opus = SHA.slice(1)), '$.faixas[0].sha256_opus'],
    ['sha com quebra de linha no fim', (d) => (d.faixas[0].sha256_opus = `${SHA}\n`), '$.faixas[0].sha256_opus'],
    ['tipo desconhecido', (d) => (d.faixas[0].tipo = 'podcast'), '$.faixas[0].tipo'],
    ['duração 0', (d) => (d.faixas[0].duracao_ms = 0), '$.faixas[0].duracao_ms'],
    ['fim do som 0', (d) => (d.faixas[0].fim_som_ms = 0), '$.faixas[0].fim_som_ms'],
    ['início do som negativo', (d) => (d.faixas[0].inicio_som_ms = -1), '$.faixas[0].inicio_som_ms'],
    ['título ausente', (d) => delete d.faixas[0].titulo, '$.faixas[0].titulo'],
    ['título nulo', (d) => (d.faixas[0].titulo = null), '$.faixas[0].titulo'],
    ['id vazio', (d) => (d.faixas[0].id = ''), '$.faixas[0].id'],
    ['id com 65 caracteres', (d) => (d.faixas[0].id = 'x'.repeat(65)), '$.faixas[0].id'],
    ['id de 33 emojis (66 unidades UTF-16)', (d) => (d.faixas[0].id = '🎵'.repeat(33)), '$.faixas[0].id'],
    ['etiqueta vazia', (d) => (d.faixas[0].etiquetas = ['rock', '']), '$.faixas[0].etiquetas[1]'],
    ['etiquetas nulas', (d) => (d.faixas[0].etiquetas = null), '$.faixas[0].etiquetas'],
    ['faixa que não é objeto', (d) => (d.faixas = ['m1']), '$.faixas[0]'],
    ['uma cor só', (d) => (d.radio.cores = ['#000000']), '$.radio.cores'],
    ['três cores', (d) => (d.radio.cores = ['#000000', '#111111', '#222222']), '$.radio.cores'],
    ['cor que não é texto', (d) => (d.radio.cores = ['#000000', 5]), '$.radio.cores[1]'],
    ['nome da rádio vazio', (d) => (d.radio.nome = ''), '$.radio.nome'],
    ['rádio ausente', (d) => delete d.radio, '$.radio'],
    ['gerado_em sem segundos', (d) => (d.gerado_em = '2026-12-08T10:00Z'), '$.gerado_em'],
    ['gerado_em sem fuso', (d) => (d.gerado_em = '2026-12-08T10:00:00'), '$.gerado_em'],
    ['gerado_em em 29/02/2027', (d) => (d.gerado_em = '2027-02-29T10:00:00Z'), '$.gerado_em'],
    ['gerado_em com hora 24', (d) => (d.gerado_em = '2026-12-08T24:00:00Z'), '$.gerado_em'],
    ['gerado_em com fração vazia', (d) => (d.gerado_em = '2026-12-08T10:00:00.Z'), '$.gerado_em'],
    ['gerado_em com deslocamento +24:00', (d) => (d.gerado_em = '2026-12-08T10:00:00+24:00'), '$.gerado_em'],
    ['gerado_em com z minúsculo', (d) => (d.gerado_em = '2026-12-08T10:00:00z'), '$.gerado_em'],
    [
      'data 2027-02-29',
      (d) => (d.comerciais = [campanha({ inicio_data: '2027-02-29', fim_data: '2027-03-01' })]),
      '$.comerciais[0].inicio_data',
    ],
    [
      'data 2026-04-31',
      (d) => (d.comerciais = [campanha({ fim_data: '2026-04-31', inicio_data: '2026-04-01' })]),
      '$.comerciais[0].fim_data',
    ],
    ['data 2026-13-01', (d) => (d.comerciais = [campanha({ fim_data: '2026-13-01' })]), '$.comerciais[0].fim_data'],
    [
      '1900 não é bissexto',
      (d) => (d.comerciais = [campanha({ inicio_data: '1900-02-29' })]),
      '$.comerciais[0].inicio_data',
    ],
    ['limite diário 0', (d) => (d.comerciais = [campanha({ limite_diario: 0 })]), '$.comerciais[0].limite_diario'],
    ['dia da semana 7', (d) => (d.grade = [bloco({ dia_semana: 7 })]), '$.grade[0].dia_semana'],
    ['fim de bloco 24:01', (d) => (d.grade = [bloco({ fim: '24:01' })]), '$.grade[0].fim'],
    ['fim de bloco 25:00', (d) => (d.grade = [bloco({ fim: '25:00' })]), '$.grade[0].fim'],
    ['vinhetas de abertura vazias como texto', (d) => (d.grade = [bloco({ vinhetas: 'v1' })]), '$.grade[0].vinhetas'],
  ];
  for (const [nome, alterar, caminho] of casos) {
    test(/** @type {string} */ (nome), () => {
      const falhas = falhasDe(/** @type {any} */ (alterar));
      assert.deepEqual(
        falhas.map((f) => f.caminho),
        [caminho],
      );
      const mensagem = falhas[0].mensagem;
      assert.match(mensagem, /^[a-zçãéêíóú]/, 'mensagem em português, começando em minúscula');
      assert.doesNotMatch(mensagem, /undefined|null|NaN|\[object/);
    });
  }

  test('um documento que não é objeto é recusado na raiz', () => {
    for (const doc of [null, [], '{}', 1]) {
      const r = validarManifesto(doc);
      assert.equal(r.ok, false);
      assert.deepEqual(!r.ok && r.falhas.map((f) => f.caminho), ['$']);
    }
  });

  test('todas as falhas aparecem, e nada do documento é aproveitado', () => {
    const r = validarAlterado((d) => {
      d.faixas.push(faixa('m2', 'musica', { sha256_opus: 'x' }), faixa('m3', 'aviso', { duracao_ms: -5 }));
      d.versao = '3';
    });
    assert.equal(r.ok, false);
    assert.deepEqual(!r.ok && r.falhas.map((f) => f.caminho), [
      '$.versao',
      '$.faixas[1].sha256_opus',
      '$.faixas[2].duracao_ms',
    ]);
    assert.ok(!('manifesto' in r));
  });

  test('mensagens genéricas distinguem tipo, limite e formato', () => {
    const mensagem = (/** @type {(d: any) => void} */ f) => falhasDe(f)[0].mensagem;
    assert.equal(
      mensagem((d) => (d.versao = '3')),
      'precisa ser um número inteiro',
    );
    assert.equal(
      mensagem((d) => (d.regras = { comercial_a_cada_musicas: 51 })),
      'precisa ser um número inteiro de 1 a 50',
    );
    assert.equal(
      mensagem((d) => (d.faixas[0].id = '')),
      'precisa ter de 1 a 64 caracteres',
    );
    assert.equal(
      mensagem((d) => delete d.faixas[0].titulo),
      'campo obrigatório ausente',
    );
    assert.equal(
      mensagem((d) => (d.faixas = [])),
      'precisa ter pelo menos 1 item',
    );
    assert.equal(
      mensagem((d) => (d.radio.cores = [])),
      'precisa ter exatamente 2 itens',
    );
  });
});

describe('documentos aceitos nos limites', () => {
  const casos = [
    ['intervalo de repetição 0', (d) => (d.regras = { intervalo_repeticao_min: 0 })],
    [
      'contagem 1 e 50, intervalos 1 e 1440',
      (d) =>
        (d.regras = {
          comercial_a_cada_musicas: 50,
          vinheta_a_cada_musicas: 1,
          aviso_a_cada_min: 1440,
          comercial_a_cada_min: 1,
        }),
    ],
    ['crossfade 0 e 10000', (d) => (d.regras = { crossfade_ms: 10000 })],
    ['versão 2^53 − 1', (d) => (d.versao = 2 ** 53 - 1)],
    ['versão escrita como 3.0 no JSON', (d) => Object.assign(d, JSON.parse('{"versao": 3.0}'))],
    ['gerado_em com fração e deslocamento', (d) => (d.gerado_em = '2026-12-08T10:00:00.123-03:00')],
    ['gerado_em +23:59', (d) => (d.gerado_em = '2026-12-08T10:00:00+23:59')],
    ['gerado_em em 29/02/2028', (d) => (d.gerado_em = '2028-02-29T23:59:59Z')],
    ['bloco 22:00 a 24:00', (d) => (d.grade = [bloco({ inicio: '22:00', fim: '24:00' })])],
    ['bloco 00:00 a 00:01', (d) => (d.grade = [bloco({ inicio: '00:00', fim: '00:01' })])],
    [
      'blocos sobrepostos e vinhetas que não existem',
      (d) => (d.grade = [bloco({ vinhetas: ['nada'] }), bloco({ inicio: '09:00' })]),
    ],
    [
      'campanha de um dia só',
      (d) => (d.comerciais = [campanha({ inicio_data: '2026-12-08', fim_data: '2026-12-08' })]),
    ],
    ['campanha sem janela', (d) => (d.comerciais = [campanha({ horario_inicio: null, horario_fim: null })])],
    ['janela até 24:00', (d) => (d.comerciais = [campanha({ horario_inicio: '23:59', horario_fim: '24:00' })])],
    ['campanha de faixa inexistente', (d) => (d.comerciais = [campanha({ faixa_id: 'nao-existe' })])],
    ['2000 é bissexto', (d) => (d.comerciais = [campanha({ inicio_data: '2000-02-29' })])],
    [
      'fim do som depois da duração',
      (d) => (d.faixas = [faixa('a', 'musica', { duracao_ms: 4000, fim_som_ms: 9000 })]),
    ],
    ['início do som 0 e fim 1', (d) => (d.faixas = [faixa('a', 'musica', { inicio_som_ms: 0, fim_som_ms: 1 })])],
    ['cores que não são cores', (d) => (d.radio.cores = ['azul', ''])],
    ['ids duplicados', (d) => d.faixas.push(faixa('m1', 'aviso'))],
    ['id de 64 caracteres e título vazio', (d) => (d.faixas = [faixa('x'.repeat(64), 'musica', { titulo: '' })])],
    ['id de 32 emojis (64 unidades UTF-16)', (d) => (d.faixas = [faixa('🎵'.repeat(32))])],
  ];
  for (const [nome, alterar] of casos) {
    test(/** @type {string} */ (nome), () => {
      manifestoDe(/** @type {any} */ (alterar));
    });
  }
});

describe('padrões, nulos e chaves desconhecidas', () => {
  test('regras vazias recebem todos os padrões, na ordem', () => {
    const m = manifestoDe(() => {});
    assert.deepEqual(Object.entries(m.regras), [
      ['comercial_a_cada_musicas', 4],
      ['comercial_a_cada_min', null],
      ['musica_marca_a_cada_min', 30],
      ['musica_marca_a_cada_musicas', null],
      ['intervalo_repeticao_min', 180],
      ['vinheta_a_cada_musicas', null],
      ['vinheta_a_cada_min', null],
      ['aviso_a_cada_musicas', null],
      ['aviso_a_cada_min', null],
      ['crossfade_ms', 2000],
    ]);
  });

  test('nulo explícito desliga a regra; ausente usa o padrão', () => {
    const m = manifestoDe((d) => (d.regras = { comercial_a_cada_musicas: null, musica_marca_a_cada_min: null }));
    assert.equal(m.regras.comercial_a_cada_musicas, null);
    assert.equal(m.regras.musica_marca_a_cada_min, null);
    assert.equal(m.regras.intervalo_repeticao_min, 180);
  });

  test('padrões do topo, da rádio, das faixas, dos blocos e das campanhas', () => {
    const m = manifestoDe((d) => {
      d.grade = [bloco()];
      d.comerciais = [campanha()];
    });
    assert.equal(m.fuso, 'America/Sao_Paulo');
    assert.deepEqual([m.radio.logo, m.radio.capa, m.radio.fita, m.radio.nome_completo], [null, null, null, null]);
    assert.deepEqual(m.faixas[0], {
      ...faixa('m1'),
      artista: null,
      inicio_som_ms: null,
      fim_som_ms: null,
      etiquetas: [],
    });
    assert.deepEqual(m.grade[0], { ...bloco(), incluir: [], excluir: [], vinhetas: null });
    assert.deepEqual(m.comerciais[0], { ...campanha(), limite_diario: null, horario_inicio: null, horario_fim: null });
    const semListas = manifestoDe(() => {});
    assert.deepEqual([semListas.grade, semListas.comerciais], [[], []]);
  });

  test('chaves desconhecidas em qualquer nível somem sem recusar', () => {
    const m = manifestoDe((d) => {
      d.futuro = { x: 1 };
      d.radio.slogan = 'oi';
      d.regras.novidade = 3;
      d.faixas[0].bpm = 120;
      d.grade = [{ ...bloco(), cor: 'azul' }];
      d.comerciais = [{ ...campanha(), prioridade: 1 }];
    });
    assert.ok(!Object.hasOwn(m, 'futuro'));
    assert.ok(!Object.hasOwn(m.radio, 'slogan'));
    assert.ok(!Object.hasOwn(m.regras, 'novidade'));
    assert.ok(!Object.hasOwn(m.faixas[0], 'bpm'));
    assert.ok(!Object.hasOwn(m.grade[0], 'cor'));
    assert.ok(!Object.hasOwn(m.comerciais[0], 'prioridade'));
  });

  test('uma chave __proto__ vinda do JSON é descartada como qualquer outra', () => {
    const texto = JSON.stringify(documentoBase()).replace('"regras":{}', '"regras":{"__proto__":{"crossfade_ms":1}}');
    const r = validarManifesto(JSON.parse(`{"__proto__":{"formato":2},${texto.slice(1)}`));
    assert.ok(r.ok);
    const m = /** @type {any} */ (r.ok && r.manifesto);
    assert.equal(Object.getPrototypeOf(m), Object.prototype);
    assert.equal(m.regras.crossfade_ms, 2000);
  });

  test('o manifesto aceito não compartilha objetos nem listas com o documento', () => {
    const d = /** @type {any} */ (documentoBase());
    d.faixas[0].etiquetas = ['rock'];
    const r = validarManifesto(d);
    assert.ok(r.ok);
    const m = /** @type {any} */ (r.ok && r.manifesto);
    assert.notEqual(m.faixas, d.faixas);
    assert.notEqual(m.faixas[0], d.faixas[0]);
    assert.notEqual(m.faixas[0].etiquetas, d.faixas[0].etiquetas);
    assert.notEqual(m.radio.cores, d.radio.cores);
  });
});

describe('índice de faixas', () => {
  test('a primeira faixa de cada id, na ordem do manifesto, montado uma vez por manifesto', () => {
    const casos = [
      [
        ['a', 'b', 'c'],
        ['a', 'b', 'c'],
        ['musica', 'comercial', 'aviso'],
      ],
      [
        ['a', 'b', 'a', 'c', 'b'],
        ['a', 'b', 'c'],
        ['musica', 'comercial', 'vinheta'],
      ],
    ];
    const tipos = ['musica', 'comercial', 'aviso', 'vinheta', 'musica_marca'];
    for (const [ids, unicos, tiposUnicos] of casos) {
      const r = validarManifesto({ ...documentoBase(), faixas: ids.map((id, i) => faixa(id, tipos[i])) });
      assert.ok(r.ok);
      const indice = indiceDeFaixas(r.manifesto);
      assert.deepEqual(
        indice.unicas.map((f) => f.id),
        unicos,
        ids.join(),
      );
      assert.deepEqual(
        indice.unicas.map((f) => f.tipo),
        tiposUnicos,
        ids.join(),
      );
      for (const f of indice.unicas) assert.equal(indice.porId.get(f.id), f);
      assert.equal(indiceDeFaixas(r.manifesto), indice, 'o mesmo índice a cada pedido');
      assert.equal(indice.porId.size, unicos.length);
    }
  });
});

describe('minutos do dia', () => {
  const casos = [
    ['00:00', 0],
    ['08:10', 490],
    ['23:59', 1439],
    ['24:00', 1440],
    ['7:00', NaN],
    ['24:01', NaN],
    ['12:60', NaN],
  ];
  for (const [texto, minutos] of casos) {
    test(`${texto} → ${minutos}`, () => assert.equal(minutosDoDia(/** @type {string} */ (texto)), minutos));
  }
});
