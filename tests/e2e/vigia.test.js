// O vigia de verdade, no Linux e no .exe sob o wine64: o player morto volta
// sozinho, e o vigia morto leva o player com ele.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { connect } from 'node:net';
import { EMULADOR, esperar, iniciarPlayer } from './apoio.js';

const INICIADO = /player iniciado \(processo (\d+)\)/;

/** Mata o processo do sistema à força: SIGKILL aqui, TerminateProcess no wine. @param {number} numero */
function matar(numero) {
  if (EMULADOR) execFileSync(EMULADOR, ['taskkill', '/F', '/PID', String(numero)], { stdio: 'ignore' });
  else process.kill(numero, 'SIGKILL');
}

/** Se a porta aceita conexão agora. @param {number} porta */
function atende(porta) {
  return new Promise((resolver) => {
    const soquete = connect(porta, '127.0.0.1');
    soquete.once('connect', () => {
      soquete.destroy();
      resolver(true);
    });
    soquete.once('error', () => resolver(false));
  });
}

test('o player morto volta sozinho, num processo novo', async () => {
  const player = await iniciarPlayer();
  try {
    const primeiro = Number(INICIADO.exec(await player.esperarLinha(INICIADO, 0))?.[1]);
    const depois = player.linhas.length;
    matar(primeiro);
    const parou = await player.esperarLinha(/o player parou/, depois);
    assert.match(parou, /\[WARN\].*recomeço em 1 s/);
    const segundo = Number(INICIADO.exec(await player.esperarLinha(INICIADO, depois))?.[1]);
    assert.notEqual(segundo, primeiro);
    const endereco = await player.esperarLinha(/^http:\/\/127\.0\.0\.1:/, depois);
    assert.ok(await atende(Number(new URL(endereco).port)), 'a ponte do player novo atende');
  } finally {
    await player.parar();
  }
});

test('o vigia morto à força leva o player com ele', async () => {
  const player = await iniciarPlayer();
  try {
    const porta = Number(new URL(player.url).port);
    assert.ok(await atende(porta));
    const fim = new Promise((r) => player.processo.once('exit', r));
    player.processo.kill('SIGKILL');
    await fim;
    await esperar(
      () => atende(porta),
      (ok) => !ok,
      'a ponte do player parar de atender',
      20_000,
    );
  } finally {
    await player.parar();
  }
});
