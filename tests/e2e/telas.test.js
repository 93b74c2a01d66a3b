// As telas com o núcleo de verdade e o Chromium headless: ativação,
// configurações, tema, primeiros passos, o player com uma rádio no cofre,
// e capturas de cada tela nos dois temas.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  PASTA_CAPTURAS,
  abrirNavegador,
  auditarAcessibilidade,
  capturar,
  abrirPagina,
  esperar,
  faixasDeTom,
  gravarManifesto,
  gravarAtivacaoCafeAurora,
  iniciarPlayer,
} from './apoio.js';

const PRAZO_MS = 15_000;

/** @type {import('playwright-core').Browser} */
let navegador;
/** @type {Awaited<ReturnType<typeof iniciarPlayer>>} */
let semAtivacao;
/** @type {Awaited<ReturnType<typeof iniciarPlayer>>} */
let ativado;

before(async () => {
  mkdirSync(PASTA_CAPTURAS, { recursive: true });
  console.log(`capturas das telas em ${PASTA_CAPTURAS}`);
  navegador = await abrirNavegador();
  semAtivacao = await iniciarPlayer();
  ativado = await iniciarPlayer();
  const faixas = faixasDeTom(ativado.dados, [
    { id: 'manha', segundos: 30, extra: { titulo: 'Manhã de Domingo', artista: 'Trio Azul' } },
    { id: 'vitrine', segundos: 30, extra: { titulo: 'Vitrine', artista: 'Lia Prado' } },
  ]);
  gravarManifesto(ativado.dados, {
    formato: 1,
    radio: {
      id: 'cafe-aurora',
      slug: 'cafe-aurora',
      nome: 'Café Aurora',
      nome_completo: 'Café Aurora · Rua das Flores, 120',
      cores: ['#C2410C', '#ffffff'],
      logo: null,
      capa: 'http://exemplo.com/capa.jpg',
    },
    versao: 1,
    gerado_em: '2026-12-08T10:00:00Z',
    regras: {},
    faixas,
  });
  gravarAtivacaoCafeAurora(ativado.dados);
});

after(async () => {
  await navegador?.close();
  await semAtivacao?.parar();
  await ativado?.parar();
});

/**
 * Abre a página e espera o fim do início.
 * @param {string} url
 * @param {'light' | 'dark'} [esquema]
 */
async function abrir(url, esquema = 'light') {
  const aberta = await abrirPagina(navegador, url);
  await aberta.pagina.emulateMedia({ colorScheme: esquema });
  await aberta.pagina.waitForSelector('html[data-pronta]', { timeout: PRAZO_MS });
  await aberta.pagina.evaluate(() => document.fonts.ready);
  return aberta;
}

/**
 * Fecha os primeiros passos se abriram: o núcleo lembra que foram vistos, e
 * eles só abrem na primeira entrada no player desta pasta de dados.
 * @param {import('playwright-core').Page} pagina
 */
async function fecharPrimeirosPassos(pagina) {
  const dialogo = pagina.locator('#primeiros-passos');
  if (!(await dialogo.evaluate((d) => /** @type {HTMLDialogElement} */ (d).open))) return;
  await pagina.locator('#primeiros-passos [data-acao="fechar"]').click();
  await dialogo.waitFor({ state: 'hidden' });
}

/**
 * Uma chave da página como o núcleo a guardou, quando ela chega ao valor esperado.
 * @param {import('playwright-core').Page} pagina @param {string} chave @param {string} valor
 */
function chaveGuardada(pagina, chave, valor) {
  return esperar(
    async () => (await invocarNaPagina(pagina, 'ler_chaves_pagina')).chaves?.[chave] ?? null,
    (v) => v === valor,
    `${chave} no núcleo`,
    PRAZO_MS,
  );
}

/**
 * Erros do console menos os 404 dos comandos que o núcleo ainda não tem
 * (histórico, tocando agora, sincronização): o Chromium registra toda
 * resposta de erro como falha de recurso.
 * @param {string[]} erros
 */
function errosAlemDeComandosAusentes(erros) {
  return erros.filter((e) => !/Failed to load resource: the server responded with a status of 404/.test(e));
}

/**
 * Chama um comando pela ponte da própria página.
 * @param {import('playwright-core').Page} pagina
 * @param {string} comando
 * @param {Record<string, unknown>} [args]
 */
function invocarNaPagina(pagina, comando, args = {}) {
  return pagina.evaluate(
    async ([c, a]) => (await import('/js/ponte.js')).invocar(c, a),
    /** @type {const} */ ([comando, args]),
  );
}

/**
 * Roda na página: se o documento rola e quais elementos saem da janela.
 * @param {string[]} seletores
 */
function medirTela(seletores) {
  const raiz = document.scrollingElement ?? document.documentElement;
  const rola = raiz.scrollHeight > innerHeight || raiz.scrollWidth > innerWidth;
  const cortados = seletores.filter((seletor) => {
    const el = document.querySelector(seletor);
    if (!el) return true;
    const r = el.getBoundingClientRect();
    return r.width === 0 || r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth;
  });
  return { rola, cortados };
}

/** @param {import('playwright-core').Page} pagina */
function telaVisivel(pagina) {
  return pagina.evaluate(() =>
    [...document.querySelectorAll('main > .tela')].filter((t) => !t.hidden).map((t) => t.id),
  );
}

describe('sem ativação', () => {
  test('abre sem violar a política nem errar no console, na tela de ativação escura', async () => {
    const { pagina, contexto, violacoes, errosConsole } = await abrir(await semAtivacao.endereco());
    assert.equal(await pagina.title(), 'Zafo Player');
    assert.equal(await pagina.getAttribute('html', 'lang'), 'pt-BR');
    assert.deepEqual(await telaVisivel(pagina), ['tela-ativacao']);
    assert.equal(await pagina.evaluate(() => document.activeElement?.id), 'ativacao-email');
    assert.equal(await pagina.locator('#titulo-ativacao').textContent(), 'Ativar este computador');
    assert.equal(
      await pagina.evaluate(() => getComputedStyle(document.getElementById('tela-ativacao')).backgroundColor),
      'rgb(0, 0, 0)',
    );
    assert.equal(await pagina.locator('[data-logo="completo"] svg').first().isVisible(), true);
    const { versao } = await invocarNaPagina(pagina, 'info_app');
    assert.equal(await chaveGuardada(pagina, 'zafo.versao-vista', versao), versao);
    assert.deepEqual(await auditarAcessibilidade(pagina), [], 'tela de ativação');
    assert.deepEqual(violacoes, []);
    assert.deepEqual(errosConsole, []);
    await contexto.close();
  });

  test('o olho mostra e esconde a senha', async () => {
    const { pagina, contexto } = await abrir(await semAtivacao.endereco());
    const senha = pagina.locator('#ativacao-senha');
    const olho = pagina.locator('#olho-senha');
    await senha.fill('segredo 123');
    const estados = [
      ['text', 'true', 'Esconder a senha'],
      ['password', 'false', 'Mostrar a senha'],
      ['text', 'true', 'Esconder a senha'],
    ];
    for (const [tipo, pressionado, rotulo] of estados) {
      await olho.click();
      assert.equal(await senha.getAttribute('type'), tipo);
      assert.equal(await olho.getAttribute('aria-pressed'), pressionado);
      assert.equal(await olho.getAttribute('aria-label'), rotulo);
      assert.equal(await olho.getAttribute('title'), rotulo);
    }
    assert.equal(await senha.inputValue(), 'segredo 123');
    await contexto.close();
  });

  test('e-mail só de espaços pede os dois campos; uma recusa mantém os campos e reabilita', async () => {
    const { pagina, contexto } = await abrir(await semAtivacao.endereco());
    const mensagem = pagina.locator('#mensagem-ativacao');
    await pagina.locator('#ativacao-email').fill('   ');
    await pagina.locator('#ativacao-senha').fill('x');
    await pagina.locator('#botao-ativar').click();
    assert.equal(await mensagem.textContent(), 'Preencha o e-mail e a senha.');
    assert.equal(await mensagem.getAttribute('role'), 'status');

    await pagina.locator('#ativacao-email').fill('loja@exemplo.com');
    await pagina.locator('#ativacao-senha').press('Enter');
    await pagina.waitForFunction(
      () => {
        const m = document.getElementById('mensagem-ativacao');
        return (
          m?.dataset.tipo === 'erro' &&
          m.textContent !== 'Ativando...' &&
          !(/** @type {HTMLButtonElement} */ (document.getElementById('botao-ativar')).disabled)
        );
      },
      null,
      { timeout: PRAZO_MS },
    );
    assert.notEqual(await mensagem.textContent(), '');
    assert.equal(await pagina.locator('#ativacao-senha').inputValue(), 'x');
    assert.equal(await pagina.locator('#ativacao-email').isEnabled(), true);
    assert.deepEqual(await telaVisivel(pagina), ['tela-ativacao']);
    await contexto.close();
  });

  test('capturas da ativação', async () => {
    for (const esquema of /** @type {const} */ (['light', 'dark'])) {
      const { pagina, contexto } = await abrir(await semAtivacao.endereco(), esquema);
      await capturar(pagina, `ativacao-${esquema === 'light' ? 'claro' : 'escuro'}`);
      await contexto.close();
    }
  });
});

describe('ativado, com uma rádio no cofre', () => {
  test('entra no player, desenha a fita e toca; configurações com as quatro seções; tema gravado', async () => {
    const { pagina, contexto, violacoes, errosConsole } = await abrir(await ativado.endereco());
    assert.deepEqual(await telaVisivel(pagina), ['tela-player']);
    assert.equal(await pagina.locator('#radio-nome').textContent(), 'Café Aurora');

    // primeira vez: os primeiros passos abrem com o foco no diálogo
    const dialogo = pagina.locator('#primeiros-passos');
    await dialogo.waitFor({ state: 'visible' });
    assert.equal(await pagina.evaluate(() => document.activeElement?.id), 'primeiros-passos');
    assert.equal(await dialogo.locator('.passo-titulo').textContent(), 'A rádio toca sozinha');
    assert.equal(await dialogo.locator('[data-acao="voltar"]').isVisible(), false);
    await dialogo.locator('[data-acao="avancar"]').click();
    assert.equal(await dialogo.locator('.passo-titulo').textContent(), 'Funciona sem internet');
    // o passo seguinte chega sozinho
    await pagina.waitForFunction(() => document.getElementById('primeiros-passos')?.dataset.passo === '3', null, {
      timeout: 8000,
    });
    await dialogo.locator('[data-acao="avancar"]').click();
    assert.equal(await dialogo.locator('[data-acao="avancar"]').textContent(), 'Começar');
    await dialogo.locator('[data-acao="avancar"]').click();
    await dialogo.waitFor({ state: 'hidden' });
    // o evento close do diálogo chega numa tarefa depois de escondido: espera a marca
    assert.equal(await chaveGuardada(pagina, 'zafo.primeiros-passos-visto', '1'), '1');

    // a fita da rádio, sem capa (endereço http não é aceito), e a música tocando
    const cena = pagina.locator('#cena-fita');
    await pagina.waitForFunction(() => document.getElementById('cena-fita')?.classList.contains('tocando'), null, {
      timeout: PRAZO_MS,
    });
    assert.equal(
      await cena.evaluate((c) => c.classList.contains('com-fita') && !c.classList.contains('com-capa')),
      true,
    );
    assert.equal(await pagina.locator('#fita-app').getAttribute('aria-label'), 'Fita da rádio Café Aurora');
    assert.equal(await pagina.locator('#fita-app text').first().textContent(), 'Café Aurora');
    assert.equal(await pagina.locator('#radio-logo').isHidden(), true);
    assert.match(String(await pagina.locator('#faixa-titulo').textContent()), /^(Manhã de Domingo|Vitrine)$/);
    assert.equal(await pagina.locator('#botao-tocar').getAttribute('aria-label'), 'Pausar');
    assert.equal(await pagina.locator('#botao-pular').isEnabled(), true);
    await pagina.waitForFunction(() => document.getElementById('tempo-total')?.textContent === '0:30', null, {
      timeout: PRAZO_MS,
    });
    // enquanto toca, os cubos giram (o ângulo muda de passo em passo) e a fita balança
    await pagina.waitForFunction(
      () => {
        const janela = /** @type {Window & { angulosVistos?: Set<string>, balancosVistos?: Set<string> }} */ (window);
        const cubo = /** @type {HTMLElement | null} */ (document.querySelector('#fita-app .cubo-esquerdo'));
        const quadro = /** @type {HTMLElement | null} */ (document.querySelector('#fita-app .fita-quadro'));
        janela.angulosVistos ??= new Set();
        janela.balancosVistos ??= new Set();
        if (cubo?.style.transform) janela.angulosVistos.add(cubo.style.transform);
        if (quadro) janela.balancosVistos.add(quadro.style.transform);
        return janela.angulosVistos.size >= 2 && janela.balancosVistos.size >= 2;
      },
      null,
      { timeout: PRAZO_MS, polling: 50 },
    );

    // pausa pelo botão: rótulo e fita acompanham
    await pagina.locator('#botao-tocar').click();
    await pagina.waitForFunction(
      () => document.getElementById('botao-tocar')?.getAttribute('aria-label') === 'Tocar',
      null,
      { timeout: PRAZO_MS },
    );
    assert.equal(await cena.evaluate((c) => c.classList.contains('tocando')), false);
    await pagina.locator('#botao-tocar').click();
    await pagina.waitForFunction(() => document.getElementById('cena-fita')?.classList.contains('tocando'), null, {
      timeout: PRAZO_MS,
    });

    // o balão da próxima música abre e fecha com Escape
    await pagina.locator('#botao-proxima').click();
    assert.equal(await pagina.locator('#botao-proxima').getAttribute('aria-expanded'), 'true');
    assert.match(String(await pagina.locator('#balao-titulo').textContent()), /^(Manhã de Domingo|Vitrine)$/);
    await pagina.keyboard.press('Escape');
    assert.equal(await pagina.locator('#balao-proxima').isHidden(), true);

    // configurações
    await pagina.locator('#abrir-configuracoes').click();
    assert.deepEqual(await telaVisivel(pagina), ['tela-configuracoes']);
    assert.deepEqual(await pagina.locator('#tela-configuracoes h2').allTextContents(), [
      'Preferências',
      'Sistema',
      'Programação prevista',
      'Primeiros passos',
    ]);
    assert.equal(
      await pagina.getByRole('switch', { name: 'Começar a tocar quando o computador ligar' }).isChecked(),
      true,
    );
    assert.equal(
      await pagina.getByRole('switch', { name: 'Continuar tocando com a janela fechada' }).isChecked(),
      true,
    );
    assert.deepEqual(await pagina.locator('#grupo-tema .segmento').allTextContents(), [
      'Claro',
      'Escuro',
      'Automático',
    ]);
    assert.equal(await pagina.getByRole('radio', { name: 'Automático' }).isChecked(), true);
    assert.equal(
      await pagina.locator('#versao-app').textContent(),
      `Versão ${(await invocarNaPagina(pagina, 'info_app')).versao}`,
    );
    assert.match(
      String(await pagina.locator('#diagnostico').textContent()),
      // ids que não são UUID nem SHA-256 não são faixas para o medidor de volume
      /^0 h \d+ min · 1 faixa tocada · 0 erros( · volume medido em 0 faixas)?( · memória da tela \d+ MB)?$/,
    );
    assert.match(
      String(await pagina.locator('#proxima-linha').textContent()),
      /^(Manhã de Domingo · Trio Azul|Vitrine · Lia Prado)$/,
    );
    assert.equal(await pagina.locator('#botao-atualizar').getAttribute('title'), 'Buscar novidades da rádio agora');
    assert.equal(await pagina.locator('#mensagem-preferencias').isHidden(), true);

    // tema escolhido: aplicado na hora e gravado com as outras duas preferências
    await pagina.getByText('Escuro', { exact: true }).click();
    await pagina.waitForFunction(() => document.documentElement.dataset.visual === 'escuro', null, {
      timeout: PRAZO_MS,
    });
    await pagina.waitForFunction(
      async () => (await (await import('/js/ponte.js')).invocar('ler_preferencias')).tema === 'escuro',
      null,
      { timeout: PRAZO_MS },
    );
    assert.equal(
      readFileSync(join(ativado.dados, 'preferencias.json'), 'utf8'),
      '{\n  "comecar_ao_ligar": true,\n  "continuar_com_janela_fechada": true,\n  "tema": "escuro"\n}',
    );
    assert.deepEqual(await auditarAcessibilidade(pagina), [], 'configurações no tema escuro');
    await capturar(pagina, 'configuracoes-escuro');
    await pagina.getByRole('switch', { name: 'Continuar tocando com a janela fechada' }).click();
    await pagina.waitForFunction(
      async () =>
        (await (await import('/js/ponte.js')).invocar('ler_preferencias')).continuar_com_janela_fechada === false,
      null,
      { timeout: PRAZO_MS },
    );
    await pagina.getByText('Claro', { exact: true }).click();
    await pagina.waitForFunction(() => document.documentElement.dataset.visual === 'claro', null, {
      timeout: PRAZO_MS,
    });
    await pagina.waitForFunction(
      async () => (await (await import('/js/ponte.js')).invocar('ler_preferencias')).tema === 'claro',
      null,
      { timeout: PRAZO_MS },
    );
    assert.deepEqual(await auditarAcessibilidade(pagina), [], 'configurações no tema claro');
    await capturar(pagina, 'configuracoes-claro');

    await pagina.locator('#voltar').click();
    assert.deepEqual(await telaVisivel(pagina), ['tela-player']);
    assert.deepEqual(await auditarAcessibilidade(pagina), [], 'player no tema claro');
    await capturar(pagina, 'player-claro');

    assert.deepEqual(violacoes, []);
    assert.deepEqual(errosAlemDeComandosAusentes(errosConsole), []);
    await contexto.close();
  });

  test('o player cabe sem rolar em 900×600 e no mínimo 640×420; as configurações rolam só por dentro', async () => {
    const { pagina, contexto } = await abrir(await ativado.endereco());
    await fecharPrimeirosPassos(pagina);
    await pagina.waitForFunction(() => document.getElementById('cena-fita')?.classList.contains('tocando'), null, {
      timeout: PRAZO_MS,
    });
    const doPlayer = [
      '#radio-nome',
      '#abrir-configuracoes',
      '#faixa-titulo',
      '#progresso',
      '#tempo-total',
      '#botao-proxima',
      '#botao-tocar',
      '#botao-pular',
      '#botao-som',
      '#volume',
      '.rodape svg',
    ];
    for (const [largura, altura, comFita] of /** @type {const} */ ([
      [900, 600, true],
      [640, 420, false],
    ])) {
      const tamanho = `${largura}x${altura}`;
      await pagina.setViewportSize({ width: largura, height: altura });
      const player = await pagina.evaluate(medirTela, comFita ? [...doPlayer, '#fita-app'] : doPlayer);
      assert.deepEqual(player, { rola: false, cortados: [] }, `player em ${tamanho}`);
      await capturar(pagina, `player-${tamanho}`);

      await pagina.locator('#abrir-configuracoes').click();
      const config = await pagina.evaluate(medirTela, ['#voltar', '#titulo-configuracoes']);
      assert.deepEqual(config, { rola: false, cortados: [] }, `configurações em ${tamanho}`);
      // o painel rola por dentro até a última linha, com o Voltar sempre à vista;
      // a previsão chega depois de abrir e alonga o painel
      await pagina.waitForFunction(
        () => document.querySelector('#programacao-lista:not([aria-busy]) > li') !== null,
        null,
        { timeout: PRAZO_MS },
      );
      const painel = pagina.locator('#tela-configuracoes');
      await painel.evaluate((p) => p.scrollTo(0, p.scrollHeight));
      assert.deepEqual(
        await pagina.evaluate(medirTela, ['#voltar', '#ver-primeiros-passos']),
        { rola: false, cortados: [] },
        `configurações no fim em ${tamanho}`,
      );
      await painel.evaluate((p) => p.scrollTo(0, 0));
      await capturar(pagina, `configuracoes-${tamanho}`);
      await pagina.locator('#voltar').click();
    }
    await contexto.close();
  });

  test('o tema guardado vale na próxima abertura, contra o esquema do sistema', async () => {
    const primeira = await abrir(await ativado.endereco());
    await invocarNaPagina(primeira.pagina, 'gravar_preferencias', {
      preferencias: { comecar_ao_ligar: true, continuar_com_janela_fechada: true, tema: 'escuro' },
    });
    await primeira.contexto.close();
    const { pagina, contexto } = await abrir(await ativado.endereco(), 'light');
    await fecharPrimeirosPassos(pagina);
    assert.equal(await pagina.getAttribute('html', 'data-visual'), 'escuro');
    assert.equal(await pagina.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(0, 0, 0)');
    await pagina.waitForFunction(() => document.getElementById('cena-fita')?.classList.contains('tocando'), null, {
      timeout: PRAZO_MS,
    });
    await capturar(pagina, 'player-escuro');
    await invocarNaPagina(pagina, 'gravar_preferencias', {
      preferencias: { comecar_ao_ligar: true, continuar_com_janela_fechada: true, tema: 'automatico' },
    });
    await contexto.close();
  });

  test('automático acompanha o esquema do sistema enquanto a página está aberta', async () => {
    const { pagina, contexto } = await abrir(await ativado.endereco(), 'light');
    await fecharPrimeirosPassos(pagina);
    assert.equal(await pagina.getAttribute('html', 'data-visual'), 'claro');
    await pagina.emulateMedia({ colorScheme: 'dark' });
    await pagina.waitForFunction(() => document.documentElement.dataset.visual === 'escuro', null, {
      timeout: PRAZO_MS,
    });
    await contexto.close();
  });
});
