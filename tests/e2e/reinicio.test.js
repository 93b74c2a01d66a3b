// A situação da sincronização numa página que abre depois do ciclo: o núcleo
// guarda o último resultado e o entrega a quem conecta ao fluxo de eventos.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { abrirNavegador, abrirPagina, esperar, iniciarBackend, iniciarPlayer, pastaTemporaria } from './apoio.js';

const EMAIL = 'reinicio@exemplo.com';
const SENHA = 'senha-de-teste';
const SEM_PUBLICACAO = 'A Zafo ainda não publicou esta rádio.';
// Bem abaixo da renovação da situação (60 s) e do ciclo seguinte (600 s).
const PRAZO_SITUACAO_MS = 1000;

/** @type {Awaited<ReturnType<typeof iniciarBackend>>} */
let backend;
/** @type {Awaited<ReturnType<typeof iniciarPlayer>> | undefined} */
let player;
/** @type {import('playwright-core').Browser} */
let navegador;
/** @type {import('playwright-core').Page} */
let pagina;
const dados = pastaTemporaria();

before(async () => {
  backend = await iniciarBackend();
  await backend.pedir('POST', '/admin/contas', { email: EMAIL, senha: SENHA, radios: ['Loja'] });
  navegador = await abrirNavegador();
});

after(async () => {
  await navegador?.close();
  await player?.parar();
  await backend?.parar();
  rmSync(dados, { recursive: true, force: true });
});

/** Quantos ciclos o núcleo desta pasta de dados já terminou, pelo registro. */
function ciclosTerminados() {
  const pasta = join(dados, 'logs');
  let n = 0;
  for (const nome of readdirSync(pasta)) {
    n += readFileSync(join(pasta, nome), 'utf8').split('sincronização: SemPublicacao').length - 1;
  }
  return n;
}

async function subirNucleo() {
  player = await iniciarPlayer({ dados, ambiente: { ZAFO_BACKEND_URL: backend.url } });
  return player;
}

const situacao = () => pagina.textContent('#status-texto');

/** Abre a página e espera a situação mostrar o resultado guardado, dentro do prazo. */
async function abrirEConferir(url) {
  // Só o fragmento mudaria: sem a página em branco no meio não haveria carga nova.
  await pagina.goto('about:blank');
  // O caso difícil: os eventos guardados chegam antes de a página saber que
  // está ativada (a resposta do estado só sai depois de o fluxo abrir).
  const fluxoAberto = pagina.waitForResponse((r) => new URL(r.url()).pathname === '/eventos');
  await pagina.route('**/ipc/estado_ativacao', async (rota) => {
    await fluxoAberto;
    await rota.continue();
  });
  await pagina.goto(url);
  await pagina.waitForFunction(() => document.documentElement.dataset.pronta === '1');
  await pagina.waitForFunction(
    (texto) => document.querySelector('#status-texto')?.textContent === texto,
    SEM_PUBLICACAO,
    { timeout: PRAZO_SITUACAO_MS },
  );
  await pagina.unroute('**/ipc/estado_ativacao');
}

describe('situação depois de abrir ou reconectar', () => {
  test('ativa e vê o resultado da sincronização', async () => {
    const nucleo = await subirNucleo();
    ({ pagina } = await abrirPagina(navegador, await nucleo.endereco()));
    await pagina.fill('#ativacao-email', EMAIL);
    await pagina.fill('#ativacao-senha', SENHA);
    await pagina.click('#botao-ativar');
    await pagina.locator('#tela-player').waitFor({ state: 'visible' });
    await esperar(situacao, (t) => t === SEM_PUBLICACAO, 'a situação da primeira sincronização');
  });

  test('a página recarregada no mesmo núcleo mostra o último resultado', async () => {
    assert.ok(player);
    const ciclos = ciclosTerminados();
    assert.ok(ciclos >= 1, `ciclos terminados: ${ciclos}`);
    // O endereço com o token da sessão, como a janela o abre.
    await abrirEConferir(await player.endereco());
    assert.equal(ciclosTerminados(), ciclos, 'nenhum ciclo novo: o resultado é o guardado');
  });

  test('o núcleo reiniciado: a página aberta depois do primeiro ciclo mostra o resultado dele', async () => {
    await player?.parar();
    const antes = ciclosTerminados();
    const nucleo = await subirNucleo();
    // O primeiro ciclo termina antes de a página conectar: o caso que ficava em "Iniciando...".
    await esperar(
      async () => ciclosTerminados(),
      (n) => n > antes,
      'o primeiro ciclo do núcleo novo',
    );
    await abrirEConferir(await nucleo.endereco());
  });
});
