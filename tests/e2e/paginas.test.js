// Uma página só toca: a do tocador e a das telas numa origem só (como as duas
// janelas do Edge no Windows), as ações das telas indo ao tocador e o estado
// voltando, as telas fechadas e reabertas sem o som parar; e uma segunda
// página comum recusada em silêncio, que toca quando a primeira se vai. Com
// o backend local, o núcleo sem janela e o som medido na saída de cada página.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { esperar } from './apoio.js';
import { LIMIAR_DB, esperarSom, instrumentarSom, lerSom, montarCenario } from './medir-retomada.js';

const SEGUNDOS = 40;

/** @type {import('./medir-retomada.js').Cenario} */
let c;

before(async () => {
  c = await montarCenario({ faixas: 3, segundos: SEGUNDOS });
  // a janela comum da montagem dá lugar às duas do teste
  await c.janela.contexto.close();
});

after(async () => {
  await c?.fechar();
});

/** @param {import('playwright-core').Page} pagina */
const titulo = (pagina) => pagina.locator('#faixa-titulo').textContent();
/** @param {import('playwright-core').Page} pagina */
const estadoDoBotao = (pagina) => pagina.locator('#botao-tocar').getAttribute('data-estado');
/** @param {import('playwright-core').Page} pagina */
const quantosAudios = (pagina) => pagina.evaluate(() => /** @type {any} */ (window).__som.elementos.length);
/** "M:SS" em segundos. @param {string | null} texto */
const segundosDe = (texto) => {
  const [m, s] = String(texto).split(':').map(Number);
  return m * 60 + s;
};

/** Um contexto com a medida do som (as páginas nele são da mesma origem e do mesmo perfil). */
async function novoContexto() {
  const contexto = await c.navegador.newContext();
  await contexto.addInitScript(instrumentarSom, LIMIAR_DB);
  // os primeiros passos (perfil novo) não são o assunto aqui e cobririam os botões
  await contexto.addInitScript(() => localStorage.setItem('zafo.primeiros-passos-visto', '1'));
  return contexto;
}

/** Fecha os diálogos que a entrada abriu (novidades da versão). @param {import('playwright-core').Page} pagina */
async function semDialogos(pagina) {
  await pagina.waitForSelector('html[data-pronta]');
  await pagina.evaluate(() => {
    for (const d of document.querySelectorAll('dialog[open]')) /** @type {HTMLDialogElement} */ (d).close();
  });
}

/** @param {import('playwright-core').BrowserContext} contexto @param {'unica' | 'tocador' | 'telas'} papel */
async function abrirNo(contexto, papel) {
  const pagina = await contexto.newPage();
  await pagina.goto(await c.player.endereco(papel));
  return pagina;
}

describe('uma página só toca', () => {
  /** @type {import('playwright-core').BrowserContext} */
  let perfil;
  /** @type {import('playwright-core').Page} */
  let tocador;

  test('as telas mostram o tocador e mandam as ações a ele; fechadas e reabertas, o som segue', async (t) => {
    perfil = await novoContexto();
    tocador = await abrirNo(perfil, 'tocador');
    await esperarSom(tocador, 120_000);
    const telas = await abrirNo(perfil, 'telas');
    await semDialogos(telas);
    await esperar(
      async () => [await titulo(telas), await titulo(tocador)],
      ([a, b]) => a === b && Boolean(b),
      'a faixa do tocador nas telas',
    );
    assert.equal(await quantosAudios(telas), 0, 'as telas não tocam nada');

    // pausa e volta pelas telas: o tocador para e volta; o botão das telas acompanha
    await telas.click('#botao-tocar');
    await esperar(
      () => estadoDoBotao(tocador),
      (e) => e === 'pausado',
      'a pausa no tocador',
    );
    await esperar(
      () => lerSom(tocador),
      (s) => s.posicao === null,
      'o áudio do tocador parado',
    );
    await esperar(
      () => estadoDoBotao(telas),
      (e) => e === 'pausado',
      'a pausa de volta nas telas',
    );
    await telas.click('#botao-tocar');
    await esperar(
      () => lerSom(tocador),
      (s) => s.posicao !== null,
      'o áudio do tocador de volta',
    );
    await esperar(
      () => estadoDoBotao(telas),
      (e) => e === 'tocando',
      'tocando de novo nas telas',
    );

    // o volume das telas vai ao player do tocador (é ele quem grava o nível, no núcleo)
    await telas.locator('#volume').evaluate((/** @type {HTMLInputElement} */ el) => {
      el.value = '60';
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await esperar(
      () =>
        tocador.evaluate(
          async () =>
            (await (await import('/js/ponte.js')).invocar('ler_chaves_pagina')).chaves?.['zafo.volume'] ?? null,
        ),
      (v) => v === '60',
      'o volume',
    );

    // pular nas telas troca a faixa do tocador, e a nova aparece nas telas
    const antes = (await lerSom(tocador)).faixa;
    await telas.click('#botao-pular');
    await esperar(
      () => lerSom(tocador),
      (s) => s.faixa !== antes && s.posicao !== null,
      'a faixa nova no tocador',
    );
    await esperar(
      async () => [await titulo(telas), await titulo(tocador)],
      ([a, b]) => a === b,
      'a faixa nova nas telas',
    );

    // as telas fecham no meio da faixa: o som do tocador não falha
    const meio = await esperar(
      () => lerSom(tocador),
      (s) => s.posicao !== null && s.posicao >= 3 && s.posicao <= SEGUNDOS - 12,
      'o meio da faixa',
    );
    await tocador.evaluate(() => /** @type {any} */ (window).__som.zerarVao());
    await telas.close();
    const depois = await esperar(
      () => lerSom(tocador),
      (s) => s.posicao !== null && s.posicao >= /** @type {number} */ (meio.posicao) + 3,
      'três segundos de som depois do fechamento',
    );
    assert.equal(depois.faixa, meio.faixa, 'a mesma faixa seguiu');
    const vaoMs = await tocador.evaluate(() => /** @type {any} */ (window).__som.maiorVaoMs);
    // a mesma conta sem fechar nada: o quanto do vão é da própria medida
    await tocador.evaluate(() => /** @type {any} */ (window).__som.zerarVao());
    await esperar(
      () => lerSom(tocador),
      (s) => s.faixa !== depois.faixa || s.posicao === null || s.posicao >= /** @type {number} */ (depois.posicao) + 3,
      'mais três segundos de som, sem fechar nada',
    );
    const vaoBaseMs = await tocador.evaluate(() => /** @type {any} */ (window).__som.maiorVaoMs);
    t.diagnostic(
      `maior vão no som do tocador: ${Math.round(vaoMs)} ms com as telas fechando, ${Math.round(vaoBaseMs)} ms sem fechar nada`,
    );
    assert.equal(await estadoDoBotao(tocador), 'tocando');

    // reabertas, mostram a faixa e a posição de agora
    const reaberta = await abrirNo(perfil, 'telas');
    await semDialogos(reaberta);
    await esperar(
      async () => [await titulo(reaberta), await titulo(tocador)],
      ([a, b]) => a === b && Boolean(b),
      'a faixa de agora nas telas reabertas',
    );
    const [nasTelas, noTocador] = await Promise.all([
      reaberta.locator('#tempo-decorrido').textContent(),
      tocador.locator('#tempo-decorrido').textContent(),
    ]);
    assert.ok(Math.abs(segundosDe(nasTelas) - segundosDe(noTocador)) <= 2, `${nasTelas} e ${noTocador}`);
    assert.ok(segundosDe(nasTelas) >= 3, `a posição, não o começo: ${nasTelas}`);
    assert.equal(await quantosAudios(reaberta), 0);
    await reaberta.close();
  });

  test('uma segunda página comum é recusada em silêncio e toca quando a primeira se vai', async () => {
    const outroNavegador = await novoContexto();
    const segunda = await abrirNo(outroNavegador, 'unica');
    await segunda.locator('#tela-sem-vez').waitFor({ state: 'visible' });
    assert.match(String(await segunda.locator('#texto-sem-vez').textContent()), /já está tocando/);
    assert.equal(await segunda.locator('#tela-player').isHidden(), true);
    assert.equal(await quantosAudios(segunda), 0, 'recusada, não toca nada');
    const tocava = await esperar(
      () => lerSom(tocador),
      (s) => s.posicao !== null,
      'o tocador ainda tocando',
    );

    await perfil.close();
    await segunda.locator('#tela-sem-vez').waitFor({ state: 'hidden', timeout: 30_000 });
    const som = await esperarSom(segunda);
    assert.equal(som.faixa, tocava.faixa, 'continua a faixa de quem tocava');
    await segunda.locator('#tela-player').waitFor({ state: 'visible' });
    await outroNavegador.close();
  });

  test('sem página tocando, as telas tocam; o tocador que abre toma a vez e elas voltam a espelhar', async () => {
    const outroPerfil = await novoContexto();
    const telas = await abrirNo(outroPerfil, 'telas');
    await esperarSom(telas, 120_000);
    const tocadorNovo = await abrirNo(outroPerfil, 'tocador');
    await esperarSom(tocadorNovo, 60_000);
    // as telas perderam a vez: recarregam como espelho, sem áudio, mostrando o tocador
    await esperar(
      () =>
        telas
          .evaluate(
            () => /** @type {PerformanceNavigationTiming} */ (performance.getEntriesByType('navigation')[0]).type,
          )
          .catch(() => null),
      (tipo) => tipo === 'reload',
      'as telas recarregadas',
    );
    await semDialogos(telas);
    await esperar(
      async () => [await titulo(telas), await titulo(tocadorNovo)],
      ([a, b]) => a === b && Boolean(b),
      'a faixa do tocador nas telas',
    );
    assert.equal(await quantosAudios(telas), 0, 'as telas não tocam mais');

    // a programação prevista das telas vem pronta do tocador novo
    await telas.locator('#abrir-configuracoes').click();
    await telas.waitForFunction(
      () =>
        document.querySelector('#programacao-lista:not([aria-busy]) > li:is(.programacao-item, .programacao-musicas)'),
      null,
      { timeout: 30_000 },
    );
    const previstas = await telas.locator('#programacao-lista > li').allTextContents();
    assert.ok(
      previstas.length > 0 && previstas.every((l) => /^\d\d:\d\d|^\d+ músicas?$/.test(l)),
      previstas.join('\n'),
    );
    await outroPerfil.close();
  });
});
