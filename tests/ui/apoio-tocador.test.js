// O elemento de áudio falso faz o que o do navegador faz no que o tocador usa;
// um dublê que mente deixaria passar defeitos que só o navegador mostra.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { AudioFalso, RelogioFalso, esvaziar } from './apoio-tocador.js';

/** Um elemento com fonte, duração de 10 s e tocando desde o instante 0 do relógio. */
async function tocando() {
  const relogio = new RelogioFalso();
  const el = new AudioFalso(relogio);
  el.src = 'blob:falso/1';
  el.duration = 10;
  await el.play();
  /** @type {string[]} */
  const eventos = [];
  for (const tipo of ['pause', 'ended', 'timeupdate']) el.addEventListener(tipo, () => eventos.push(tipo));
  return { relogio, el, eventos };
}

describe('elemento de áudio falso', () => {
  test('o fim deixa o elemento pausado e acabado, na posição do fim, com pause antes de ended', async () => {
    const { el, eventos } = await tocando();
    el.emitir('ended');
    assert.deepEqual([el.paused, el.ended, el.currentTime], [true, true, 10]);
    assert.deepEqual(eventos, ['pause', 'ended']);
  });

  test('play() num elemento que acabou recomeça do 0; uma busca tira o "acabou"', async () => {
    const { el } = await tocando();
    el.emitir('ended');
    await el.play();
    assert.deepEqual([el.paused, el.ended, el.currentTime], [false, false, 0]);
    el.emitir('ended');
    el.currentTime = 4;
    assert.deepEqual([el.paused, el.ended, el.currentTime], [true, false, 4]);
  });

  test('load() e pause() abortam um play() pendente com AbortError', async () => {
    for (const interromper of /** @type {const} */ (['load', 'pause'])) {
      const el = new AudioFalso();
      el.segurarPlay = true;
      const pedido = el.play();
      assert.equal(el.paused, false, 'play() tira a pausa na hora');
      el[interromper]();
      await assert.rejects(pedido, (erro) => erro instanceof DOMException && erro.name === 'AbortError');
      assert.equal(el.paused, true);
    }
  });

  test('play() recusado não tira a pausa', async () => {
    const el = new AudioFalso();
    el.recusa = 'NotAllowedError';
    await assert.rejects(el.play(), /NotAllowedError/);
    assert.equal(el.paused, true);
  });

  test('volume fora de 0 … 1 lança como no navegador e não muda o que havia', () => {
    const casos = [
      [0, null],
      [1, null],
      [0.35, null],
      [1.0001, 'IndexSizeError'],
      [-0.1, 'IndexSizeError'],
      [Number.NaN, 'TypeError'],
      [Infinity, 'TypeError'],
    ];
    for (const [v, erro] of casos) {
      const el = new AudioFalso();
      el.volume = 0.5;
      const pedir = () => {
        el.volume = Number(v);
      };
      if (erro === null) {
        pedir();
        assert.equal(el.volume, v);
      } else {
        assert.throws(pedir, (e) => (e instanceof Error || e instanceof DOMException) && e.name === erro, String(v));
        assert.equal(el.volume, 0.5);
      }
    }
  });

  test('a posição só anda tocando, e não passa da duração', async () => {
    const { relogio, el } = await tocando();
    relogio.andar(1000);
    assert.equal(el.currentTime, 1);
    el.pause();
    relogio.andar(5000);
    assert.equal(el.currentTime, 1);
    await el.play();
    relogio.andar(500);
    assert.equal(el.currentTime, 1.5);
    relogio.andar(60_000);
    assert.equal(el.currentTime, 10);
    el.load();
    assert.deepEqual([el.currentTime, el.paused, Number.isNaN(el.duration)], [0, true, true]);
  });

  test('timeupdate numa posição só acontece tocando', async () => {
    const { el, eventos } = await tocando();
    el.em(3);
    assert.equal(el.currentTime, 3);
    el.pause();
    assert.throws(() => el.em(4), /pausado não avança/);
    await esvaziar();
    assert.deepEqual(eventos, ['timeupdate', 'pause']);
  });
});
