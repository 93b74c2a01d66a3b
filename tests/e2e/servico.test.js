// O serviço inteiro: backend local, núcleo sem janela e a página no Chromium.
// Ativa com uma conta de duas rádios, sincroniza, toca, relata e é desligado.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { RAIZ, abrirNavegador, abrirPagina, esperar, iniciarBackend, iniciarPlayer, pastaTemporaria } from './apoio.js';

const EMAIL = 'rede@exemplo.com';
const SENHA = 'senha-de-teste';

/** @type {Awaited<ReturnType<typeof iniciarBackend>>} */
let backend;
/** @type {Awaited<ReturnType<typeof iniciarPlayer>>} */
let player;
/** @type {import('playwright-core').Browser} */
let navegador;
/** @type {import('playwright-core').Page} */
let pagina;
/** @type {string[]} */
let radios;

before(async () => {
  backend = await iniciarBackend();
  const conta = await backend.pedir('POST', '/admin/contas', {
    email: EMAIL,
    senha: SENHA,
    radios: ['Loja Centro', 'Loja Shopping'],
  });
  radios = conta.radios.map((/** @type {{id: string}} */ r) => r.id);
  const pasta = join(pastaTemporaria('zafo-radio-'), 'radio');
  execFileSync(join(RAIZ, 'tools/backend-local/gerar-radio-demo'), [pasta, '--curto'], { stdio: 'ignore' });
  await backend.pedir('POST', '/admin/publicacoes', { radio_id: radios[1], pasta });
  player = await iniciarPlayer({ ambiente: { ZAFO_BACKEND_URL: backend.url } });
  navegador = await abrirNavegador();
  ({ pagina } = await abrirPagina(navegador, await player.endereco()));
});

after(async () => {
  await navegador?.close();
  await player?.parar();
  await backend?.parar();
});

const heartbeats = () => backend.pedir('GET', '/admin/heartbeats');
const reproducoes = () => backend.pedir('GET', '/admin/reproducoes');

/** Pede uma sincronização como o botão "Atualizar" faz. */
async function sincronizar() {
  await pagina.evaluate(async () => {
    const { invocar } = await import('/js/ponte.js');
    await invocar('sincronizar_agora').catch(() => {});
  });
}

async function fecharPrimeirosPassos() {
  const dialogo = pagina.locator('#primeiros-passos');
  if (await dialogo.evaluate((d) => /** @type {HTMLDialogElement} */ (d).open)) {
    await pagina.keyboard.press('Escape');
  }
}

async function ativar(nomeDaRadio) {
  await pagina.fill('#ativacao-email', `  ${EMAIL} `);
  await pagina.fill('#ativacao-senha', SENHA);
  await pagina.click('#botao-ativar');
  await pagina.locator('#lista-radios button', { hasText: nomeDaRadio }).click();
  await pagina.locator('#tela-player').waitFor({ state: 'visible' });
}

describe('serviço de ponta a ponta', () => {
  test('ativa escolhendo a rádio, sincroniza e começa a tocar sozinho', async () => {
    await pagina.locator('#tela-ativacao').waitFor({ state: 'visible' });
    await ativar('Loja Shopping');
    assert.equal(await pagina.textContent('#radio-nome'), 'Loja Shopping');
    // A primeira sincronização baixa e promove a rádio; o player começa sozinho.
    const batidas = await esperar(heartbeats, (h) => h.some((b) => b.faixa_atual_id), 'um heartbeat com faixa tocando');
    assert.equal(batidas.at(-1).versao_manifesto ?? 1, 1);
    await pagina.waitForFunction(
      () => document.querySelector('#faixa-titulo')?.textContent !== 'Preparando a rádio...',
    );
    await fecharPrimeirosPassos();
  });

  test('pausar e retomar mandam dois heartbeats', async () => {
    const antes = (await heartbeats()).length;
    await pagina.click('#botao-tocar');
    await esperar(heartbeats, (h) => h.length >= antes + 1 && h.at(-1).faixa_atual_id === null, 'heartbeat da pausa');
    await pagina.click('#botao-tocar');
    const depois = await esperar(
      heartbeats,
      (h) => h.length >= antes + 2 && h.at(-1).faixa_atual_id !== null,
      'heartbeat da retomada',
    );
    assert.equal(depois.length, antes + 2);
  });

  test('pular uma música chega ao backend como pulada; tocadas até o fim com a duração', async () => {
    // Espera uma música comum (comerciais e vinhetas não se pulam).
    await pagina.waitForFunction(
      () => !(/** @type {HTMLButtonElement} */ (document.querySelector('#botao-pular')).disabled),
      null,
      { timeout: 60_000 },
    );
    await pagina.click('#botao-pular');
    // O relato vai à fila quando a próxima começa; a fila sobe no fim do ciclo.
    const lista = await esperar(
      async () => {
        await sincronizar();
        return reproducoes();
      },
      (r) => r.some((x) => x.pulada === true),
      'uma reprodução pulada no backend',
    );
    const inteira = lista.find((x) => x.pulada === false);
    if (inteira)
      assert.ok(
        inteira.duracao_tocada_ms > 1000 && inteira.duracao_tocada_ms < 60_000,
        String(inteira.duracao_tocada_ms),
      );
    for (const r of lista) assert.equal(r.radio_id, radios[1]);
  });

  test('desligado no painel, volta à ativação com o aviso', async () => {
    await backend.pedir('POST', '/admin/revogar', { email: EMAIL });
    await sincronizar();
    await pagina.locator('#tela-ativacao').waitFor({ state: 'visible' });
    assert.equal(
      await pagina.textContent('#mensagem-ativacao'),
      'Este computador foi desligado no painel da Zafo. Ative de novo.',
    );
  });

  test('sem o backend, a situação diz que toca a versão guardada', async () => {
    await ativar('Loja Shopping');
    await fecharPrimeirosPassos();
    await backend.parar();
    await sincronizar();
    await pagina.click('#abrir-configuracoes');
    await pagina.waitForFunction(
      () => document.querySelector('#status-texto')?.textContent?.startsWith('Sem internet, tocando a versão de'),
      null,
      { timeout: 30_000 },
    );
  });
});
