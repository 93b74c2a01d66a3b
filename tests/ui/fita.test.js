import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { MEIO_BALANCO_MS, PASSO_GRAUS, criarAnimadorDosCubos, marcacaoDaFita } from '../../ui/js/fita.js';
import { GIRO_TOCANDO } from '../../ui/js/visual.js';
import { RelogioFalso } from './apoio-tocador.js';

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
  /**
   * Dois cubos e o quadro que balança, de mentira, sob um relógio falso;
   * anota cada mudança de ângulo, cada balanço e cada despertar.
   */
  function montar(reduzido = () => false) {
    const relogio = new RelogioFalso();
    let despertares = 0;
    const setTimeout = relogio.setTimeout;
    relogio.setTimeout = (fn, ms) => setTimeout(() => (despertares++, fn()), ms);
    const cubos = [{ style: { transform: '' } }, { style: { transform: '' } }];
    const quadro = { style: { transform: '' } };
    /** @type {{ t: number, graus: number }[]} */
    const passos = [];
    /** @type {{ t: number, transform: string }[]} */
    const balancos = [];
    let visto = '';
    let balancoVisto = '';
    const animador = criarAnimadorDosCubos({
      cubos: /** @type {HTMLElement[]} */ (/** @type {unknown} */ (cubos)),
      quadro: /** @type {HTMLElement} */ (/** @type {unknown} */ (quadro)),
      relogio,
      reduzido,
    });
    /** Anda o tempo de 10 em 10 ms, anotando os ângulos e balanços novos. @param {number} ms */
    const andar = (ms) => {
      for (let i = 0; i < ms / 10; i++) {
        relogio.andar(10);
        assert.equal(cubos[0].style.transform, cubos[1].style.transform, 'os dois cubos juntos');
        if (cubos[0].style.transform !== visto) {
          visto = cubos[0].style.transform;
          passos.push({ t: relogio.agora(), graus: Number(visto.match(/^rotate\((-?\d+)deg\)$/)?.[1]) });
        }
        if (quadro.style.transform !== balancoVisto) {
          balancoVisto = quadro.style.transform;
          balancos.push({ t: relogio.agora(), transform: balancoVisto });
        }
      }
    };
    return { relogio, animador, passos, balancos, quadro, andar, despertares: () => despertares };
  }

  test('tocando, girado em passos no sentido anti-horário, e só acorda a cada passo', () => {
    const m = montar();
    m.animador.tocar(true);
    m.andar(3000); // a rampa até a velocidade de tocar
    const [passosAntes, despertaresAntes] = [m.passos.length, m.despertares()];
    m.andar(3000);
    const novos = m.passos.slice(passosAntes);
    const porSegundo = GIRO_TOCANDO / PASSO_GRAUS;
    assert.equal(novos.length, 3 * porSegundo);
    for (const [i, p] of novos.entries()) {
      const anterior = m.passos[passosAntes + i - 1];
      assert.equal((anterior.graus - p.graus + 360) % 360, PASSO_GRAUS, 'um passo para trás de cada vez');
      assert.ok(Math.abs(p.t - anterior.t - 1000 / porSegundo) <= 10, `intervalo de ${p.t - anterior.t} ms`);
    }
    assert.equal(m.despertares() - despertaresAntes, novos.length, 'nenhum despertar sem passo');
    assert.equal(m.animador.velocidade(), GIRO_TOCANDO);
  });

  test('a pausa freia até parar, e parado nada mais acorda', () => {
    const m = montar();
    m.animador.tocar(true);
    m.andar(3000);
    m.animador.tocar(false);
    m.andar(3000);
    assert.equal(m.animador.velocidade(), 0);
    assert.equal(m.relogio.pendentes(), 0);
    const parados = m.passos.length;
    m.andar(2000);
    assert.equal(m.passos.length, parados);
  });

  test('com a página oculta (ou movimento reduzido) fica parado; ao voltar, gira já na velocidade', () => {
    let oculta = false;
    const m = montar(() => oculta);
    m.animador.tocar(true);
    m.andar(3000);
    oculta = true;
    m.animador.atualizar();
    const antes = m.passos.length;
    // oculta, uma pausa e a volta não acordam o animador
    m.animador.tocar(false);
    m.animador.tocar(true);
    m.andar(2000);
    assert.equal(m.relogio.pendentes(), 0);
    assert.equal(m.passos.length, antes);

    oculta = false;
    m.animador.atualizar();
    m.andar(3000);
    assert.equal(m.passos.length - antes, (3 * GIRO_TOCANDO) / PASSO_GRAUS);
  });

  test('tocando, a fita sobe 1 px e volta a cada 2,4 s, sempre no quadro de um passo; pausada, fica embaixo', () => {
    const m = montar();
    m.animador.tocar(true);
    m.andar(10_000);
    assert.ok(m.balancos.length >= 7, `${m.balancos.length} balanços em 10 s`);
    const passosEm = new Set(m.passos.map((p) => p.t));
    const umPasso = 1000 / (GIRO_TOCANDO / PASSO_GRAUS);
    for (const [i, b] of m.balancos.entries()) {
      assert.equal(b.transform, i % 2 === 0 ? 'translateY(-1px)' : '', 'sobe e desce, alternando');
      assert.ok(passosEm.has(b.t), `o balanço de ${b.t} sai junto com um passo dos cubos`);
      if (i > 0) {
        const meio = b.t - m.balancos[i - 1].t;
        assert.ok(Math.abs(meio - MEIO_BALANCO_MS) <= umPasso, `meio balanço de ${meio} ms`);
      }
    }
    while (m.quadro.style.transform === '') m.andar(10); // até a metade de cima
    m.animador.tocar(false);
    assert.equal(m.quadro.style.transform, '', 'a pausa desce a fita na hora');
    m.andar(3000);
    assert.equal(m.quadro.style.transform, '');
  });

  test('oculta ou com movimento reduzido, a fita desce na hora e não balança; ao voltar, balança de novo', () => {
    let reduzido = false;
    const m = montar(() => reduzido);
    m.animador.tocar(true);
    m.andar(3000);
    while (m.quadro.style.transform === '') m.andar(10);
    reduzido = true;
    m.animador.atualizar();
    assert.equal(m.quadro.style.transform, '');
    m.andar(10);
    const antes = m.balancos.length;
    m.andar(10_000);
    assert.equal(m.balancos.length, antes);
    reduzido = false;
    m.animador.atualizar();
    m.andar(5000);
    assert.ok(m.balancos.length - antes >= 3, `${m.balancos.length - antes} balanços em 5 s`);
  });

  test('com movimento reduzido os cubos não giram e a fita não balança', () => {
    const m = montar(() => true);
    m.animador.tocar(true);
    m.andar(5000);
    assert.deepEqual([m.passos.length, m.balancos.length, m.relogio.pendentes()], [0, 0, 0]);
  });

  test('juntarAoPasso: girando, a mudança sai junto com o próximo passo; parado, na hora', () => {
    const m = montar();
    m.animador.tocar(true);
    m.andar(3000);
    /** @type {number[]} */
    const feitas = [];
    m.animador.juntarAoPasso(() => feitas.push(m.relogio.agora()));
    m.animador.juntarAoPasso(() => {
      throw new Error('falha de propósito');
    });
    m.animador.juntarAoPasso(() => feitas.push(m.relogio.agora()));
    assert.deepEqual(feitas, [], 'espera o passo');
    const antes = m.passos.length;
    const erro = console.error;
    console.error = () => {};
    try {
      m.andar(600);
    } finally {
      console.error = erro;
    }
    const passo = m.passos[antes];
    assert.equal(feitas.length, 2, 'as duas, apesar da que falhou');
    assert.equal(feitas[0], feitas[1]);
    assert.ok(feitas[0] > passo.t - 10 && feitas[0] <= passo.t, 'no instante do passo');
    assert.ok(m.passos.length > antes + 1, 'os cubos seguem girando');

    m.animador.tocar(false);
    m.andar(3000);
    m.animador.juntarAoPasso(() => feitas.push(-1));
    assert.equal(feitas.at(-1), -1, 'parados, na hora');

    m.animador.tocar(true);
    m.andar(500);
    m.animador.juntarAoPasso(() => feitas.push(-2));
    m.animador.descartar();
    assert.equal(feitas.at(-1), -2, 'descartado, faz o que esperava');
  });

  test('descartado, não acorda mais', () => {
    const m = montar();
    m.animador.tocar(true);
    m.andar(500);
    m.animador.descartar();
    assert.equal(m.relogio.pendentes(), 0);
  });
});
