import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { marcacaoDaFita } from '../../ui/js/fita.js';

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
