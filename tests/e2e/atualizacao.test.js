// Aviso de atualização, camada de progresso e novidades no Chromium, com a
// página servida pelo núcleo de verdade. Quase todos os casos respondem os
// comandos de atualização e o fluxo de eventos pelo teste (rota do navegador),
// para ter ofertas, progresso e erros na hora; um caso faz o caminho todo com
// o núcleo e o backend local, com um pacote que não confere com a assinatura,
// para o núcleo nunca trocar o próprio executável; outro instala de verdade
// uma versão nova assinada por scripts/assinar-versao, servida como o lugar
// estático das atualizações.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  PASTA_CAPTURAS,
  EXECUTAVEL,
  RAIZ,
  abrirNavegador,
  capturar,
  abrirPagina,
  esperar,
  iniciarBackend,
  iniciarPlayer,
  pastaTemporaria,
} from './apoio.js';
import { prepararAtualizacoes } from './versao-de-teste.js';

const PRAZO_MS = 15_000;
const RESPOSTA_ADIAR = 'Tudo bem. Lembramos você amanhã.';

/** @type {import('playwright-core').Browser} */
let navegador;
/** @type {Awaited<ReturnType<typeof iniciarPlayer>>} */
let player;

before(async () => {
  mkdirSync(PASTA_CAPTURAS, { recursive: true });
  navegador = await abrirNavegador();
  player = await iniciarPlayer();
});

after(async () => {
  await navegador?.close();
  await player?.parar();
});

/**
 * Abre a página com os comandos dados respondidos pelo teste e os eventos
 * entregues em lotes: cada conexão ao fluxo leva o lote em espera e termina,
 * e a ponte reconecta logo.
 * @param {{ esquema?: 'light' | 'dark', comandos?: Record<string, unknown>, armazenado?: Record<string, string> }} [opcoes]
 */
async function abrir({ esquema = 'light', comandos = {}, armazenado = {} } = {}) {
  const contexto = await navegador.newContext({ viewport: { width: 900, height: 640 } });
  const pagina = await contexto.newPage();
  /** @type {string[]} */
  const erros = [];
  pagina.on('pageerror', (e) => erros.push(String(e)));
  pagina.on('console', (m) => {
    if (/Content Security Policy/i.test(m.text())) erros.push(m.text());
  });
  /** @type {string[]} */
  const enviados = [];
  /** @type {[string, unknown][]} */
  let lote = [];
  const comandosRespondidos = { atualizacao_pendente: null, ...comandos };
  // as chaves da página de cada contexto à parte, como cada página nova de antes
  /** @type {Record<string, string>} */
  const chaves = { ...armazenado };
  await contexto.route('**/ipc/*', async (rota) => {
    const comando = new URL(rota.request().url()).pathname.split('/').pop() ?? '';
    if (comando === 'ler_chaves_pagina') {
      return rota.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ chaves }) });
    }
    if (comando === 'guardar_chaves_pagina') {
      for (const [k, v] of Object.entries(rota.request().postDataJSON().chaves)) {
        if (v === null) delete chaves[k];
        else chaves[k] = v;
      }
      return rota.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
    }
    if (!(comando in comandosRespondidos)) return rota.fallback();
    enviados.push(comando);
    const r = /** @type {Record<string, unknown>} */ (comandosRespondidos)[comando];
    if (r && typeof r === 'object' && 'recusa' in r) {
      return rota.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify(r.recusa) });
    }
    return rota.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(r) });
  });
  await contexto.route('**/eventos', async (rota) => {
    const corpo = lote.map(([nome, dados]) => `event: ${nome}\ndata: ${JSON.stringify(dados)}\n\n`).join('');
    lote = [];
    await rota.fulfill({ status: 200, contentType: 'text/event-stream', body: corpo });
  });
  await pagina.emulateMedia({ colorScheme: esquema });
  await pagina.goto(await player.endereco());
  await pagina.waitForSelector('html[data-pronta]', { timeout: PRAZO_MS });
  await pagina.evaluate(() => document.fonts.ready);
  return {
    contexto,
    pagina,
    erros,
    enviados,
    chaves,
    /** @param {string} nome @param {unknown} [dados] */
    emitir(nome, dados = null) {
      lote.push([nome, dados]);
    },
  };
}

/** @param {import('playwright-core').Page} pagina @param {string} id */
function texto(pagina, id) {
  return pagina.evaluate((i) => document.getElementById(i)?.textContent ?? null, id);
}

/** @param {import('playwright-core').Page} pagina @param {string} id */
function aberto(pagina, id) {
  return pagina.evaluate((i) => /** @type {HTMLDialogElement} */ (document.getElementById(i)).open, id);
}

/** @param {import('playwright-core').Page} pagina */
function barra(pagina) {
  return pagina.evaluate(() => {
    const b = /** @type {HTMLElement} */ (document.getElementById('barra-atualizacao'));
    const p = /** @type {HTMLElement} */ (document.getElementById('progresso-atualizacao'));
    return {
      valor: b.getAttribute('aria-valuenow'),
      indeterminada: b.classList.contains('indeterminada'),
      // a varredura, não a transição da largura
      animada: p.getAnimations().some((a) => a instanceof CSSAnimation),
      largura: Math.round((p.getBoundingClientRect().width / b.getBoundingClientRect().width) * 100),
    };
  });
}

/**
 * Espera a camada mostrar 42% no texto e na barra.
 * @param {import('playwright-core').Page} pagina
 */
async function esperarQuarentaEDois(pagina) {
  await esperar(
    () => texto(pagina, 'atualizando-estado'),
    (t) => t === 'Atualizando... 42%',
    'os 42%',
  );
  await esperar(
    () => barra(pagina),
    (b) => b.largura === 42,
    'a barra em 42%',
    PRAZO_MS,
  );
}

describe('aviso de atualização', () => {
  test('a versão pendente no início abre o aviso com o detalhe e o botão', async () => {
    const { contexto, pagina, erros } = await abrir({ comandos: { atualizacao_pendente: '0.2.0' } });
    await pagina.locator('#aviso-atualizacao').waitFor({ state: 'visible', timeout: PRAZO_MS });
    assert.equal(
      await texto(pagina, 'aviso-atualizacao-detalhe'),
      'Versão 0.2.0. Leva cerca de um minuto e a rádio volta sozinha.',
    );
    assert.equal(await texto(pagina, 'aviso-atualizacao-titulo'), 'Nova atualização disponível');
    assert.equal(await pagina.locator('#atualizar-agora').isEnabled(), true);
    assert.equal(await pagina.getAttribute('#adiar-atualizacao', 'title'), 'Agora não');
    assert.equal(await pagina.getAttribute('#adiar-atualizacao', 'aria-label'), 'Agora não (lembrar amanhã)');
    assert.deepEqual(erros, []);
    await contexto.close();
  });

  test('Escape duas vezes seguidas adia uma vez, mostra a resposta e fecha depois', async () => {
    const { contexto, pagina, enviados } = await abrir({
      comandos: { atualizacao_pendente: '0.2.0', adiar_atualizacao: RESPOSTA_ADIAR },
    });
    await pagina.locator('#aviso-atualizacao').waitFor({ state: 'visible', timeout: PRAZO_MS });
    await pagina.keyboard.press('Escape');
    await pagina.keyboard.press('Escape');
    await esperar(
      () => texto(pagina, 'aviso-atualizacao-detalhe'),
      (t) => t === RESPOSTA_ADIAR,
      'a resposta do adiamento',
    );
    assert.equal(await aberto(pagina, 'aviso-atualizacao'), true);
    assert.equal(await pagina.locator('#atualizar-agora').isEnabled(), false);
    await esperar(
      () => aberto(pagina, 'aviso-atualizacao'),
      (a) => !a,
      'o aviso fechar',
      PRAZO_MS,
    );
    assert.deepEqual(
      enviados.filter((c) => c === 'adiar_atualizacao'),
      ['adiar_atualizacao'],
    );
    await contexto.close();
  });

  test('o botão de fechar adia como o Escape', async () => {
    const { contexto, pagina, enviados } = await abrir({
      comandos: { atualizacao_pendente: '0.2.0', adiar_atualizacao: RESPOSTA_ADIAR },
    });
    await pagina.locator('#aviso-atualizacao').waitFor({ state: 'visible', timeout: PRAZO_MS });
    await pagina.locator('#adiar-atualizacao').click();
    await esperar(
      () => texto(pagina, 'aviso-atualizacao-detalhe'),
      (t) => t === RESPOSTA_ADIAR,
      'a resposta do adiamento',
    );
    await esperar(
      () => aberto(pagina, 'aviso-atualizacao'),
      (a) => !a,
      'o aviso fechar',
      PRAZO_MS,
    );
    assert.equal(enviados.filter((c) => c === 'adiar_atualizacao').length, 1);
    await contexto.close();
  });

  test('progresso troca o aviso pela camada; o erro esconde a camada e reabre o aviso', async () => {
    const { contexto, pagina, emitir, enviados, erros } = await abrir({
      comandos: { atualizacao_pendente: '0.2.0', atualizar_agora: null },
    });
    await pagina.locator('#aviso-atualizacao').waitFor({ state: 'visible', timeout: PRAZO_MS });
    await pagina.locator('#atualizar-agora').click();
    await esperar(
      async () => enviados,
      (e) => e.includes('atualizar_agora'),
      'o pedido de atualizar',
    );
    assert.equal(await pagina.locator('#atualizar-agora').isEnabled(), false);

    emitir('atualizacao-progresso', { versao: '0.2.0', etapa: 'baixando', porcentagem: null });
    await pagina.locator('#tela-atualizando').waitFor({ state: 'visible', timeout: PRAZO_MS });
    assert.equal(await aberto(pagina, 'aviso-atualizacao'), false);
    assert.equal(await texto(pagina, 'atualizando-versao'), 'Versão 0.2.0 do Zafo Player');
    assert.equal(await texto(pagina, 'atualizando-estado'), 'Atualizando...');
    const indeterminada = await barra(pagina);
    assert.equal(indeterminada.valor, '0');
    assert.equal(indeterminada.indeterminada, true);
    assert.equal(indeterminada.animada, true);
    // sempre escura, mesmo no tema claro
    assert.equal(
      await pagina.evaluate(() => getComputedStyle(document.getElementById('tela-atualizando')).backgroundColor),
      'rgb(0, 0, 0)',
    );

    emitir('atualizacao-progresso', { versao: '0.2.0', etapa: 'baixando', porcentagem: 42 });
    await esperarQuarentaEDois(pagina);
    assert.deepEqual(await barra(pagina), { valor: '42', indeterminada: false, animada: false, largura: 42 });

    emitir('atualizacao-progresso', { versao: '0.2.0', etapa: 'instalando', porcentagem: null });
    await esperar(
      () => texto(pagina, 'atualizando-estado'),
      (t) => t === 'Instalando...',
      'o Instalando',
    );
    assert.equal((await barra(pagina)).indeterminada, true);

    emitir('atualizacao-erro', 'A assinatura do pacote não confere.');
    await pagina.locator('#tela-atualizando').waitFor({ state: 'hidden', timeout: PRAZO_MS });
    assert.equal(await aberto(pagina, 'aviso-atualizacao'), true);
    assert.equal(await texto(pagina, 'aviso-atualizacao-detalhe'), 'A assinatura do pacote não confere.');
    assert.equal(await pagina.getAttribute('#aviso-atualizacao-detalhe', 'data-tipo'), 'erro');
    assert.equal(await pagina.locator('#atualizar-agora').isEnabled(), true);

    emitir('atualizacao-em-dia');
    await esperar(
      () => aberto(pagina, 'aviso-atualizacao'),
      (a) => !a,
      'o em dia fechar o aviso',
    );
    assert.deepEqual(erros, []);
    await contexto.close();
  });

  test('capturas do aviso e da camada nos dois temas', async () => {
    for (const esquema of /** @type {const} */ (['light', 'dark'])) {
      const nomeTema = esquema === 'light' ? 'claro' : 'escuro';
      const { contexto, pagina, emitir } = await abrir({ esquema, comandos: { atualizacao_pendente: '0.2.0' } });
      await pagina.locator('#aviso-atualizacao').waitFor({ state: 'visible', timeout: PRAZO_MS });
      await capturar(pagina, `atualizacao-aviso-${nomeTema}`);
      emitir('atualizacao-progresso', { versao: '0.2.0', etapa: 'baixando', porcentagem: 42 });
      await esperarQuarentaEDois(pagina);
      await capturar(pagina, `atualizacao-camada-${nomeTema}`);
      await contexto.close();
    }
  });
});

describe('novidades e versão', () => {
  const notas = readFileSync(join(RAIZ, 'CHANGELOG.md'), 'utf8');

  test('as notas embutidas são servidas como Markdown, iguais ao CHANGELOG.md', async () => {
    const { contexto, pagina } = await abrir();
    const lido = await pagina.evaluate(async () => {
      const r = await fetch('/notas.md');
      return { tipo: r.headers.get('Content-Type'), texto: await r.text() };
    });
    assert.equal(lido.tipo, 'text/markdown; charset=utf-8');
    assert.equal(lido.texto, notas);
    await contexto.close();
  });

  test('as configurações mostram a versão e a data de lançamento dela', async () => {
    const { contexto, pagina } = await abrir();
    const versao = await pagina.evaluate(async () => (await import('/js/ponte.js')).versaoApp());
    const data = /^## \[(\S+)\] - (\d{4})-(\d{2})-(\d{2})$/m.exec(notas);
    assert.ok(data && data[1] === versao, 'a versão em uso tem seção com data nas notas');
    assert.equal(await texto(pagina, 'versao-app'), `Versão ${versao}`);
    assert.equal(await texto(pagina, 'versao-data'), `Última atualização em ${data[4]}/${data[3]}/${data[2]}`);
    await contexto.close();
  });

  test('vinda de outra versão, a entrada mostra as novidades, com foco no diálogo, nos dois temas', async () => {
    for (const esquema of /** @type {const} */ (['light', 'dark'])) {
      const { contexto, pagina, chaves } = await abrir({
        esquema,
        comandos: { estado_ativacao: { ativado: true, radio_nome: 'Café Aurora' } },
        armazenado: { 'zafo.versao-vista': '0.0.9', 'zafo.primeiros-passos-visto': '1' },
      });
      await pagina.locator('#novidades').waitFor({ state: 'visible', timeout: PRAZO_MS });
      const versao = await pagina.evaluate(async () => (await import('/js/ponte.js')).versaoApp());
      assert.equal(await texto(pagina, 'novidades-versao'), `O Zafo Player agora está na versão ${versao}.`);
      const itens = await pagina.locator('#novidades-lista li').allTextContents();
      assert.ok(itens.length >= 1 && itens.length <= 8, `itens: ${itens.length}`);
      assert.ok(itens.every((i) => !i.startsWith('App')));
      assert.equal(await pagina.evaluate(() => document.activeElement?.id), 'novidades');
      await esperar(
        async () => chaves['zafo.versao-vista'],
        (v) => v === versao,
        'a versão vista guardada',
      );
      await capturar(pagina, `novidades-${esquema === 'light' ? 'claro' : 'escuro'}`);
      await pagina.locator('#fechar-novidades').click();
      assert.equal(await aberto(pagina, 'novidades'), false);
      await contexto.close();
    }
  });
});

describe('com o núcleo e o backend local', () => {
  test('oferta do núcleo, download com a camada, erro da assinatura e adiamento de verdade', async () => {
    const pasta = pastaTemporaria('zafo-e2e-atualizacao-');
    const backend = await iniciarBackend();
    /** @type {Awaited<ReturnType<typeof iniciarPlayer>> | undefined} */
    let nucleo;
    try {
      const pub = join(pasta, 'chave.pub');
      const sec = join(pasta, 'chave.key');
      const pacote = join(pasta, 'pacote');
      const instalado = join(pasta, 'programa', 'zafo-player');
      mkdirSync(join(pasta, 'programa'));
      copyFileSync(EXECUTAVEL, instalado);
      const original = readFileSync(instalado);
      execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', sec], { stdio: 'ignore' });
      writeFileSync(pacote, randomBytes(8 << 20));
      execFileSync('minisign', ['-S', '-s', sec, '-m', pacote], { stdio: 'ignore' });
      // o pacote muda depois de assinado: o download vai até o fim e a conferência falha
      writeFileSync(pacote, randomBytes(8 << 20));
      await backend.pedir('POST', '/admin/atualizacoes', {
        versao: '9.0.0',
        notas: 'Pacote de teste.',
        arquivo: pacote,
        assinatura: `${pacote}.minisig`,
      });
      nucleo = await iniciarPlayer({
        executavel: instalado,
        ambiente: { ZAFO_UPDATE_URL: backend.url, ZAFO_UPDATE_PUBKEY: readFileSync(pub, 'utf8') },
      });
      const { contexto, pagina } = await abrirPagina(navegador, await nucleo.endereco());
      await pagina.waitForSelector('html[data-pronta]', { timeout: PRAZO_MS });
      await pagina.evaluate(() => {
        const camada = /** @type {HTMLElement} */ (document.getElementById('tela-atualizando'));
        /** @type {string[]} */
        const estados = [];
        Object.assign(window, { __estados: estados });
        new MutationObserver(() => {
          if (!camada.hidden) estados.push(document.getElementById('atualizando-estado')?.textContent ?? '');
        }).observe(camada, { attributes: true, subtree: true, childList: true, characterData: true });
      });
      // a primeira verificação do núcleo sai 20 s depois do início
      await pagina.locator('#aviso-atualizacao').waitFor({ state: 'visible', timeout: 60_000 });
      assert.equal(
        await texto(pagina, 'aviso-atualizacao-detalhe'),
        'Versão 9.0.0. Leva cerca de um minuto e a rádio volta sozinha.',
      );
      await pagina.locator('#atualizar-agora').click();
      await esperar(
        () => pagina.getAttribute('#aviso-atualizacao-detalhe', 'data-tipo'),
        (t) => t === 'erro',
        'o erro da atualização',
      );
      const estados = /** @type {string[]} */ (await pagina.evaluate(() => Reflect.get(window, '__estados')));
      assert.ok(estados.length > 0, 'a camada apareceu durante o download');
      assert.ok(
        estados.every((e) => /^(Atualizando\.\.\.( \d+(\.\d+)?%)?|Instalando\.\.\.)$/.test(e)),
        estados.join(' | '),
      );
      assert.equal(await pagina.locator('#tela-atualizando').isHidden(), true);
      assert.equal(await aberto(pagina, 'aviso-atualizacao'), true);
      assert.equal(await pagina.locator('#atualizar-agora').isEnabled(), true);
      assert.notEqual(await texto(pagina, 'aviso-atualizacao-detalhe'), '');
      // o pacote recusado some e o programa segue o mesmo, rodando
      assert.ok(readFileSync(instalado).equals(original), 'o executável ficou idêntico');
      assert.equal(existsSync(`${instalado}.novo`), false);
      assert.equal(nucleo.processo.exitCode, null);

      await pagina.locator('#adiar-atualizacao').click();
      await esperar(
        () => texto(pagina, 'aviso-atualizacao-detalhe'),
        (t) => t === 'Tudo bem. Amanhã eu lembro de novo.',
        'a resposta do adiamento',
      );
      await esperar(
        () => aberto(pagina, 'aviso-atualizacao'),
        (a) => !a,
        'o aviso fechar',
        PRAZO_MS,
      );
      await contexto.close();
    } finally {
      await nucleo?.parar();
      await backend.parar();
      rmSync(pasta, { recursive: true, force: true });
    }
  });

  test('aceita pela página, baixa, confere, troca o próprio executável e volta como a versão nova', async () => {
    const pasta = pastaTemporaria('zafo-e2e-instalacao-');
    /** @type {Awaited<ReturnType<typeof iniciarPlayer>> | undefined} */
    let nucleo;
    /** @type {Awaited<ReturnType<typeof prepararAtualizacoes>> | undefined} */
    let atualizacoes;
    try {
      // o lugar estático das atualizações, com o que scripts/assinar-versao
      // (a parte de scripts/lancar-versao que assina e escreve o manifesto) deixa
      atualizacoes = await prepararAtualizacoes(pasta);
      const { instalado, saida } = atualizacoes;
      const original = readFileSync(instalado);
      const manifesto = atualizacoes.publicar('9.0.0');
      assert.equal(manifesto.version, '9.0.0');
      assert.equal(manifesto.notes, '- App: versão de teste.');
      assert.match(manifesto.platforms['linux-x86_64'].signature, /\ntrusted comment: versao 9\.0\.0 linux-x86_64\n/);

      const sha = (/** @type {string} */ arquivo) => createHash('sha256').update(readFileSync(arquivo)).digest('hex');
      nucleo = await iniciarPlayer({ executavel: instalado, ambiente: atualizacoes.ambiente });
      const pid = nucleo.processo.pid;
      const { contexto, pagina } = await abrirPagina(navegador, await nucleo.endereco());
      await pagina.waitForSelector('html[data-pronta]', { timeout: PRAZO_MS });
      await pagina.locator('#aviso-atualizacao').waitFor({ state: 'visible', timeout: 60_000 });
      const antes = nucleo.linhas.length;
      await pagina.locator('#atualizar-agora').click();
      await pagina.locator('#tela-atualizando').waitFor({ state: 'visible', timeout: PRAZO_MS });

      // o mesmo processo (execv) volta com a ponte na mesma porta e um token novo
      await nucleo.esperarLinha(/versão 9\.0\.0 instalada; reabrindo o app/, antes);
      const novoEndereco = await nucleo.esperarLinha(/^http:\/\/127\.0\.0\.1:/, antes);
      assert.equal(nucleo.processo.pid, pid);
      assert.equal(nucleo.processo.exitCode, null);
      assert.equal(new URL(novoEndereco).port, new URL(nucleo.url).port);
      assert.notEqual(novoEndereco.trim(), nucleo.url);
      assert.equal(
        sha(instalado),
        sha(join(saida, 'updater', '9.0.0', 'zafo-player')),
        'o arquivo instalado é o pacote',
      );
      assert.ok(readFileSync(`${instalado}.anterior`).equals(original), 'o anterior fica ao lado');
      assert.equal(readlinkSync(`/proc/${pid}/exe`), instalado, 'o processo roda o arquivo novo');
      assert.equal(existsSync(`${instalado}.novo`), false);

      // a janela do processo novo carrega o endereço novo do zero; a página volta pronta, na versão nova
      await pagina.goto('about:blank');
      await pagina.goto(novoEndereco.trim());
      await pagina.waitForSelector('html[data-pronta]', { timeout: PRAZO_MS });
      assert.equal(await pagina.locator('#tela-atualizando').isHidden(), true);
      assert.equal(await texto(pagina, 'versao-app'), 'Versão 9.0.0');
      await contexto.close();
    } finally {
      await nucleo?.parar();
      await atualizacoes?.fechar();
      rmSync(pasta, { recursive: true, force: true });
    }
  });
});
