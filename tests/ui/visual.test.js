import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  chaveDaFita,
  contrasteDoBranco,
  coresDaFita,
  coresDoSelo,
  corValida,
  deslocamentosDoBrilho,
  escapar,
  imagemAceita,
  luminancia,
  medidasDoNome,
  nomeCompletoDaFita,
  nomeDaFita,
  passoDoGiro,
  avancarGiro,
  posicaoNoComeco,
  raioAteOCantoMaisLonge,
  raiosDosRolos,
  taxaDoGiro,
  visualDoTema,
} from '../../ui/js/visual.js';

/** @param {number} a @param {number} b */
const perto = (a, b, tolerancia = 1e-4) => assert.ok(Math.abs(a - b) < tolerancia, `${a} ≠ ${b}`);

describe('cores', () => {
  test('cor válida: #RRGGBB com hexa em qualquer caixa', () => {
    const casos = [
      ['#3A54B4', true],
      ['#ffd400', true],
      ['#FfD400', true],
      ['#fff', false],
      ['3A54B4', false],
      ['#3A54B4 ', false],
      ['#GG0000', false],
      ['amarelo', false],
      [null, false],
      [123456, false],
    ];
    for (const [cor, esperado] of casos) assert.equal(corValida(cor), esperado, String(cor));
  });

  test('luminância relativa', () => {
    const casos = [
      ['#000000', 0],
      ['#FFFFFF', 1],
      ['#ff0000', 0.2126],
      ['#00FF00', 0.7152],
      ['#0000ff', 0.0722],
      ['#808080', 0.21586],
      ['#0a0a0a', 0.0030353],
      ['#FFD400', 0.68347],
      ['#3A54B4', 0.10535],
    ];
    for (const [cor, esperado] of casos) perto(luminancia(String(cor)), Number(esperado));
  });

  test('contraste do branco', () => {
    const casos = [
      ['#000000', 21],
      ['#FFFFFF', 1],
      ['#3A54B4', 6.7587],
      ['#777777', 4.4784],
      ['#767676', 4.5421],
    ];
    for (const [cor, esperado] of casos) perto(contrasteDoBranco(String(cor)), Number(esperado), 1e-3);
  });

  test('selo do logo: frente escura acima de 0,4 de luminância', () => {
    const casos = [
      [['#FFD400', '#ffffff'], { fundo: '#FFD400', frente: '#111' }],
      [['#3A54B4', '#ffffff'], { fundo: '#3A54B4', frente: '#fff' }],
      [['#000000', '#ffffff'], { fundo: '#000000', frente: '#fff' }],
      [['#aaaaaa', '#ffffff'], { fundo: '#aaaaaa', frente: '#111' }],
      [['#9a9a9a', '#ffffff'], { fundo: '#9a9a9a', frente: '#fff' }],
      [['azul', 'branco'], null],
      [[], null],
      [null, null],
    ];
    for (const [cores, esperado] of casos)
      assert.deepEqual(coresDoSelo(/** @type {any} */ (cores)), esperado, JSON.stringify(cores));
  });

  test('cores da fita', () => {
    const casos = [
      [
        ['#FFD400', '#ffffff'],
        { primaria: '#FFD400', secundaria: '#ffffff', textoFaixa: '#1D1D1F', listra: '#1D1D1F' },
      ],
      [
        ['#3A54B4', '#FFFFFF'],
        { primaria: '#3A54B4', secundaria: '#FFFFFF', textoFaixa: '#FFFFFF', listra: '#1D1D1F' },
      ],
      [['azul', 'branco'], { primaria: '#3A54B4', secundaria: '#FFFFFF', textoFaixa: '#FFFFFF', listra: '#1D1D1F' }],
      [
        ['#C2410C', '#FDE68A'],
        { primaria: '#C2410C', secundaria: '#FDE68A', textoFaixa: '#FFFFFF', listra: '#FDE68A' },
      ],
      [
        ['#777777', '#000000'],
        { primaria: '#777777', secundaria: '#000000', textoFaixa: '#1D1D1F', listra: '#000000' },
      ],
      [
        ['#767676', '#fFfFfF'],
        { primaria: '#767676', secundaria: '#fFfFfF', textoFaixa: '#FFFFFF', listra: '#1D1D1F' },
      ],
      [null, { primaria: '#3A54B4', secundaria: '#FFFFFF', textoFaixa: '#FFFFFF', listra: '#1D1D1F' }],
    ];
    for (const [cores, esperado] of casos)
      assert.deepEqual(coresDaFita(/** @type {any} */ (cores)), esperado, JSON.stringify(cores));
  });
});

describe('nome na etiqueta', () => {
  test('tamanho, espaçamento e linha de base pelo número de caracteres', () => {
    const casos = [
      ['Oi', { tamanho: 124, espacamento: -2.5, linhaBase: 285 }],
      ['Bar', { tamanho: 124, espacamento: -2.5, linhaBase: 285 }],
      ['Padaria', { tamanho: 124, espacamento: -2.5, linhaBase: 285 }],
      ['Padaria Sol', { tamanho: 124, espacamento: -2.5, linhaBase: 285 }],
      ['Supermercado Bom', { tamanho: 124, espacamento: -2.5, linhaBase: 285 }],
      ['Supermercado Bom Preço', { tamanho: 101, espacamento: -2, linhaBase: 276 }],
      ['x'.repeat(30), { tamanho: 74, espacamento: -1.5, linhaBase: 267 }],
      ['x'.repeat(60), { tamanho: 37, espacamento: -0.7, linhaBase: 253 }],
    ];
    for (const [nome, esperado] of casos) assert.deepEqual(medidasDoNome(String(nome)), esperado, String(nome));
  });

  test('nome vazio vira Zafo', () => {
    assert.equal(nomeDaFita(''), 'Zafo');
    assert.equal(nomeDaFita(null), 'Zafo');
    assert.equal(nomeDaFita('Loja'), 'Loja');
  });

  test('nome completo: só quando difere, cortado em 44 caracteres', () => {
    const sessenta = 'Supermercado Bom Preço da Avenida Central, loja número doze!';
    assert.equal(sessenta.length, 60);
    const casos = [
      ['Loja', null, null],
      ['Loja', '', null],
      ['Loja', 'Loja', null],
      ['Loja', 'Loja Centro', 'Loja Centro'],
      ['Loja', sessenta, sessenta.slice(0, 44)],
      ['Loja', 'é'.repeat(44), 'é'.repeat(44)],
      ['Loja', 'é'.repeat(45), 'é'.repeat(44)],
    ];
    for (const [nome, completo, esperado] of casos)
      assert.equal(nomeCompletoDaFita(nome, completo), esperado, String(completo));
  });

  test('chave do desenho muda só com nome, nome completo ou cores', () => {
    const base = { nome: 'Loja', nome_completo: null, cores: ['#112233', '#ffffff'], capa: 'a' };
    assert.equal(chaveDaFita(base), 'Loja||#112233|#ffffff');
    assert.equal(chaveDaFita({ ...base, capa: 'b' }), chaveDaFita(base));
    assert.notEqual(chaveDaFita({ ...base, cores: ['#112234', '#ffffff'] }), chaveDaFita(base));
    assert.notEqual(chaveDaFita({ ...base, nome_completo: 'Loja Centro' }), chaveDaFita(base));
  });

  test('escapa o que vai para a marcação', () => {
    const casos = [
      ['Bar & Café', 'Bar &amp; Café'],
      ['<script>', '&lt;script&gt;'],
      ['"aspas"', '&quot;aspas&quot;'],
      ["d'Ávila", 'd&#39;Ávila'],
      ['&amp;', '&amp;amp;'],
    ];
    for (const [texto, esperado] of casos) assert.equal(escapar(texto), esperado);
  });
});

describe('endereço de imagem aceito', () => {
  test('https, projeto do backend, pasta pública', () => {
    const casos = [
      ['https://abcd1234.supabase.co/storage/v1/object/public/radios/capa.jpg', true],
      ['https://meu-projeto.supabase.co/storage/v1/object/public/', true],
      ['https://abc.supabase.co/storage/v1/object/public/a/b?v=2', true],
      ['http://abcd1234.supabase.co/storage/v1/object/public/radios/capa.jpg', false],
      ['https://ABCD.supabase.co/storage/v1/object/public/radios/capa.jpg', false],
      ['https://Abcd.supabase.co/storage/v1/object/public/x.png', false],
      ['https://a.b.supabase.co/storage/v1/object/public/x.png', false],
      ['https://supabase.co/storage/v1/object/public/x.png', false],
      ['https://abc.supabase.co.evil.com/storage/v1/object/public/x.png', false],
      ['https://abc.supabase.com/storage/v1/object/public/x.png', false],
      ['https://exemplo.com/storage/v1/object/public/x.png', false],
      ['https://abc.supabase.co/storage/v1/object/sign/x.png', false],
      ['https://abc.supabase.co/storage/v1/object/publicx.png', false],
      ['https://abc.supabase.co:8443/storage/v1/object/public/x.png', false],
      ['https://abc_1.supabase.co/storage/v1/object/public/x.png', false],
      ['https://abc.supabase.co', false],
      ['data:image/png;base64,AAAA', false],
      ['', false],
      [null, false],
    ];
    for (const [endereco, esperado] of casos) assert.equal(imagemAceita(endereco), esperado, String(endereco));
  });
});

describe('rolos e cubos', () => {
  test('raios dos rolos pela posição', () => {
    const casos = [
      [0, 300, 170],
      [0.1, 287, 183],
      [0.5, 235, 235],
      [0.9, 183, 287],
      [1, 170, 300],
      [-0.5, 300, 170],
      [2, 170, 300],
      [Number.NaN, 300, 170],
    ];
    for (const [p, esquerdo, direito] of casos) {
      const r = raiosDosRolos(p);
      perto(r.esquerdo, esquerdo);
      perto(r.direito, direito);
    }
  });

  test('posição no começo de cada faixa dá a volta depois de 0,9', () => {
    const casos = [
      [0, 0.1],
      [1, 0.2],
      [4, 0.5],
      [8, 0.9],
      [9, 0.1],
      [10, 0.2],
      [26, 0.9],
      [27, 0.1],
    ];
    for (const [k, p] of casos) perto(posicaoNoComeco(k), p);
  });

  test('a velocidade corre atrás do alvo e encaixa perto dele', () => {
    const casos = [
      // velocidade, alvo, dt, nova, parou
      [0, 160, 0.016, 10.24, false],
      [0, 160, 0.05, 32, false],
      [0, 160, 0.5, 32, false],
      [0, 160, 0.3, 32, false],
      [159.5, 160, 0.016, 160, true],
      [160, 0, 0.05, 128, false],
      [0.8, 0, 0.01, 0, true],
      [100, 160, 0, 100, false],
      [0, 0, 0.016, 0, true],
    ];
    for (const [v, alvo, dt, nova, parou] of casos) {
      const r = passoDoGiro(Number(v), Number(alvo), Number(dt));
      perto(r.velocidade, Number(nova));
      assert.equal(r.parou, parou, `${v} → ${alvo} em ${dt}`);
    }
  });

  test('o giro anda com a velocidade, que corre atrás do alvo em quadros de 50 ms', () => {
    const casos = [
      // velocidade, giro, alvo, segundos, nova velocidade, novo giro
      [120, 0, 120, 1, 120, 120],
      [0, 40, 0, 5, 0, 40],
      [0, 0, 120, 0.05, 24, 1.2],
      [0.4, 10, 0.4, 60, 0.4, 10],
      [120, 350, 120, 0.5, 120, 50],
      [120, 10, 120, -3, 120, 10],
    ];
    for (const [v, g, alvo, s, nova, giro] of casos) {
      const r = avancarGiro({ velocidade: v, giro: g }, alvo, s);
      perto(r.velocidade, nova);
      perto(r.giro, giro);
    }
    // dez minutos de uma vez (a página ficou sem rodar): no alvo, e o giro numa volta só
    const longo = avancarGiro({ velocidade: 0, giro: 0 }, 120, 600);
    assert.equal(longo.velocidade, 120);
    assert.ok(longo.giro >= 0 && longo.giro < 360);
  });

  test('taxa do giro', () => {
    const casos = [
      [0, 0],
      [0.49, 0],
      [-0.49, 0],
      [0.5, 0.5 / 360],
      [160, 160 / 360],
      [360, 1],
    ];
    for (const [v, taxa] of casos) perto(taxaDoGiro(v), taxa, 1e-9);
  });
});

describe('tema e brilho', () => {
  test('visual mostrado por tema', () => {
    const casos = [
      ['claro', false, 'claro'],
      ['claro', true, 'claro'],
      ['escuro', false, 'escuro'],
      ['automatico', false, 'claro'],
      ['automatico', true, 'escuro'],
    ];
    for (const [tema, escuro, visual] of casos)
      assert.equal(visualDoTema(/** @type {any} */ (tema), Boolean(escuro)), visual);
  });

  test('raio que cobre a janela a partir do ponto', () => {
    const casos = [
      [0, 0, 300, 400, 500],
      [300, 400, 300, 400, 500],
      [150, 200, 300, 400, 250],
      [100, 100, 300, 400, Math.hypot(200, 300)],
    ];
    for (const [x, y, l, a, r] of casos) perto(raioAteOCantoMaisLonge(x, y, l, a), r);
  });

  test('deslocamentos do botão e do rótulo', () => {
    assert.deepEqual(deslocamentosDoBrilho(0.5, -0.5), { botaoX: 4, botaoY: -3, rotuloX: 2, rotuloY: -1.5 });
    assert.deepEqual(deslocamentosDoBrilho(-0.25, 0.25), { botaoX: -2, botaoY: 1.5, rotuloX: -1, rotuloY: 0.75 });
  });
});
