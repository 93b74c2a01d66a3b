import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { criarAnimadorDosCubos, marcacaoDaFita } from '../../ui/js/fita.js';
import { GIRO_TOCANDO, taxaDoGiro } from '../../ui/js/visual.js';

/** Os textos visíveis da etiqueta, na ordem. */
const textos = (/** @type {string} */ svg) =>
  [...svg.matchAll(/<text ([^>]*)>([^<]*)<\/text>/g)].map((m) => ({ attrs: m[1], texto: m[2] }));

describe('desenho da fita', () => {
  test('nome, tamanho e linha de base', () => {
    const casos = [
      ['Bar', 'font-size="124"', 'y="285"', 'letter-spacing="-2.5"'],
      ['x'.repeat(30), 'font-size="74"', 'y="267"', 'letter-spacing="-1.5"'],
      ['', 'font-size="124"', 'y="285"', 'letter-spacing="-2.5"'],
    ];
    for (const [nome, tamanho, y, espaco] of casos) {
      const [t] = textos(marcacaoDaFita({ nome, cores: ['#3A54B4', '#ffffff'] }, 'f1'));
      assert.equal(t.texto, nome || 'Zafo');
      for (const atributo of [tamanho, y, espaco, 'x="150"', 'font-weight="600"', 'fill="#1D1D1F"'])
        assert.ok(t.attrs.includes(atributo), `${nome}: ${atributo}`);
    }
  });

  test('nome completo cortado, na cor do texto da faixa, e omitido quando igual', () => {
    const sessenta = 'a'.repeat(60);
    const com = textos(marcacaoDaFita({ nome: 'Loja', nome_completo: sessenta, cores: ['#FFD400', '#ffffff'] }, 'f1'));
    assert.equal(com.length, 2);
    assert.equal(com[1].texto, 'a'.repeat(44));
    for (const atributo of ['x="150"', 'y="722"', 'font-size="34"', 'font-weight="500"', 'fill="#1D1D1F"'])
      assert.ok(com[1].attrs.includes(atributo), atributo);
    assert.equal(textos(marcacaoDaFita({ nome: 'Loja', nome_completo: 'Loja', cores: [] }, 'f1')).length, 1);
  });

  test('cores: padrão para cores inválidas, listra escura sobre secundária branca', () => {
    const svg = marcacaoDaFita({ nome: 'Loja', cores: ['azul', 'branco'] }, 'f1');
    assert.match(svg, /<rect x="0" y="452" width="1673" height="340" fill="#3A54B4"\/>/);
    assert.match(svg, /<rect x="0" y="404" width="1673" height="16" fill="#1D1D1F"\/>/);
    assert.match(svg, /fill="#3A54B4" opacity="0.85" style="mix-blend-mode:soft-light"/);
    const amarela = marcacaoDaFita({ nome: 'Loja', cores: ['#FFD400', '#FDE68A'] }, 'f1');
    assert.match(amarela, /y="404" width="1673" height="16" fill="#FDE68A"/);
    assert.match(amarela, /transform="translate\(1416 500\) scale\(0.56\)" fill="#1D1D1F"/);
  });

  test('rolos na posição dada', () => {
    const svg = marcacaoDaFita({ nome: 'Loja', cores: [] }, 'f1', 0.5);
    assert.match(svg, /class="rolo rolo-esquerdo" cx="500" cy="477" r="235"/);
    assert.match(svg, /class="rolo rolo-direito" cx="1176" cy="477" r="235"/);
  });

  test('a sombra envolve o desenho inteiro e cabe na região do filtro', () => {
    const svg = marcacaoDaFita({ nome: 'Loja', cores: [] }, 'f1');
    const corpo = svg.slice(svg.indexOf('</defs>') + '</defs>'.length, svg.lastIndexOf('</svg>'));
    assert.match(corpo, /^<g filter="url\(#f1-sombra\)">.*<\/g><\/g>$/);
    const filtro = svg.match(/<filter id="f1-sombra"([^>]*)><feDropShadow([^>]*)\/>/);
    assert.ok(filtro);
    const num = (/** @type {string} */ attrs, /** @type {string} */ nome) =>
      Number(attrs.match(new RegExp(` ${nome}="([-\\d.]+)"`))?.[1]);
    const [regiao, sombra] = [filtro[1], filtro[2]];
    // até onde o desfoque ainda se vê: três desvios além do deslocamento
    const alcance = 3 * num(sombra, 'stdDeviation') + num(sombra, 'dy');
    assert.ok(-num(regiao, 'x') >= alcance && -num(regiao, 'y') >= alcance);
    assert.ok(num(regiao, 'width') >= 1673 + 2 * alcance && num(regiao, 'height') >= 1058 + 2 * alcance);
  });

  test('cada desenho tem os seus identificadores', () => {
    const a = marcacaoDaFita({ nome: 'Loja', cores: [] }, 'fa');
    const b = marcacaoDaFita({ nome: 'Loja', cores: [] }, 'fb');
    const ids = (/** @type {string} */ svg) => [...svg.matchAll(/ id="([^"]+)"/g)].map((m) => m[1]);
    assert.ok(ids(a).length >= 5);
    assert.ok(ids(a).every((id) => id.startsWith('fa-')));
    assert.ok(ids(b).every((id) => id.startsWith('fb-')));
    for (const ref of a.matchAll(/url\(#([^)]+)\)/g)) assert.ok(ids(a).includes(ref[1]), ref[1]);
  });

  test('textos escapados', () => {
    const svg = marcacaoDaFita({ nome: '<b>Bar & "Café"</b>', nome_completo: "d'Ávila <i>", cores: [] }, 'f1');
    const [nome, completo] = textos(svg);
    assert.equal(nome.texto, '&lt;b&gt;Bar &amp; &quot;Café&quot;&lt;/b&gt;');
    assert.equal(completo.texto, 'd&#39;Ávila &lt;i&gt;');
    assert.doesNotMatch(svg, /<b>|<i>/);
  });
});

describe('animador dos cubos', () => {
  /** Cubos de mentira: guardam a animação pedida e o estado dela. */
  function cubosFalsos(n) {
    /** @type {{ opcoes: KeyframeAnimationOptions, playbackRate: number, playState: string, pause(): void, play(): void, cancel(): void }[]} */
    const giros = [];
    const cubos = Array.from({ length: n }, () => ({
      animate(/** @type {unknown} */ _quadros, /** @type {KeyframeAnimationOptions} */ opcoes) {
        const giro = {
          opcoes,
          playbackRate: 1,
          playState: 'idle',
          pause() {
            this.playState = 'paused';
          },
          play() {
            this.playState = 'running';
          },
          cancel() {
            this.playState = 'idle';
          },
        };
        giros.push(giro);
        return giro;
      },
    }));
    return { cubos: /** @type {Element[]} */ (/** @type {unknown} */ (cubos)), giros };
  }

  test('giram em passos; param com a página oculta e voltam na mesma taxa', () => {
    const { cubos, giros } = cubosFalsos(2);
    /** @type {((t: number) => void)[]} */
    const quadros = [];
    let oculta = false;
    const animador = criarAnimadorDosCubos({
      cubos,
      quadro: (fn) => quadros.push(fn),
      reduzido: () => oculta,
    });
    animador.tocar(true);
    for (let t = 0; quadros.length > 0; t += 16) quadros.shift()?.(t);
    const taxa = taxaDoGiro(GIRO_TOCANDO);
    const estado = () => giros.map((g) => [g.playState, g.playbackRate]);
    assert.deepEqual(estado(), [
      ['running', taxa],
      ['running', taxa],
    ]);
    for (const giro of giros) assert.match(String(giro.opcoes.easing), /^steps\(\d+\)$/);

    oculta = true;
    animador.atualizar();
    assert.deepEqual(
      giros.map((g) => g.playState),
      ['paused', 'paused'],
    );
    // oculta, uma pausa e a volta não acordam o animador quadro a quadro
    animador.tocar(false);
    animador.tocar(true);
    assert.equal(quadros.length, 0);

    oculta = false;
    animador.atualizar();
    assert.deepEqual(estado(), [
      ['running', taxa],
      ['running', taxa],
    ]);
  });
});
