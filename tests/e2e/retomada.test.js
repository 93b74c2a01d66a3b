// A rádio continua depois de um reinício: a página recarregada, o núcleo
// morto com SIGKILL e subido de novo na mesma pasta e o núcleo que instalou
// uma versão nova e recomeçou nela voltam à mesma faixa,
// perto da mesma posição, e o backend recebe uma tocada só dela. Com o
// backend local, o núcleo sem janela, a página ativada pela tela e o som
// ouvido na saída por um analisador.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { esperar } from './apoio.js';
import { esperarMeioDaFaixa, lerSom, medirReinicio, montarCenario } from './medir-retomada.js';

const SEGUNDOS = 20;

/** @type {import('./medir-retomada.js').Cenario} */
let c;

before(async () => {
  c = await montarCenario({ faixas: 3, segundos: SEGUNDOS, atualizavel: true });
});

after(async () => {
  await c?.fechar();
});

/** @returns {Promise<{ faixa_id: string, tocou_em_ms: number }[]>} */
async function historicoDoAutoDJ() {
  const r = await c.janela.pagina.evaluate(async () => (await import('/js/ponte.js')).invocar('ler_chaves_pagina'));
  return JSON.parse(r?.chaves?.['zafo.estado-autodj'] ?? '{"historico":[]}').historico;
}

/** Espera a próxima faixa, sincroniza e devolve as tocadas da faixa dada no backend desde `desdeMs`. */
async function tocadasNoBackend(/** @type {string} */ faixa, /** @type {number} */ desdeMs) {
  await esperar(
    () => lerSom(c.janela.pagina),
    (s) => s.faixa !== null && s.faixa !== faixa,
    'a próxima faixa',
  );
  return esperar(
    async () => {
      await c.janela.pagina.evaluate(async () => {
        const { invocar } = await import('/js/ponte.js');
        await invocar('sincronizar_agora').catch(() => {});
      });
      const todas = /** @type {any[]} */ (await c.backend.pedir('GET', '/admin/reproducoes'));
      return todas.filter((r) => r.faixa_id === faixa && Date.parse(r.tocou_em) >= desdeMs);
    },
    (r) => r.length > 0,
    'a tocada no backend',
  );
}

describe('a rádio continua depois de um reinício', () => {
  for (const tipo of /** @type {const} */ (['recarga', 'kill-9', 'atualizacao'])) {
    test(`${tipo}: a mesma faixa perto da mesma posição, com uma tocada só no histórico e no backend`, async (t) => {
      // a atualização baixa e confere a versão com a faixa tocando: começa
      // cedo, para a troca cair ainda nela
      if (tipo === 'atualizacao') await c.esperarOferta();
      const meio = await (tipo === 'atualizacao' ? esperarMeioDaFaixa(c, 2, 4) : esperarMeioDaFaixa(c));
      const faixa = /** @type {string} */ (meio.faixa);
      const comecou = /** @type {[number, string | null]} */ (meio.tocando.findLast(([, id]) => id === faixa))[0];
      const historico = await historicoDoAutoDJ();

      const { antes, depois, silencioMs } = await medirReinicio(c, tipo);
      t.diagnostic(`silêncio da ${tipo}: ${silencioMs} ms`);
      const voltou = await esperar(
        () => lerSom(c.janela.pagina),
        (s) => s.faixa !== null,
        'o tocando agora da página nova',
      );
      assert.equal(voltou.faixa, faixa, 'a mesma faixa');
      const posicao = /** @type {number} */ (depois.posicaoNoSom);
      const deixou = /** @type {number} */ (antes.posicao);
      // o registro tem no máximo 1 s; o som é ouvido logo depois de a faixa entrar
      assert.ok(posicao >= deixou - 1.5 && posicao <= deixou + 1, `deixou em ${deixou} s, voltou em ${posicao} s`);
      assert.ok(silencioMs > 0 && silencioMs < 15_000, `${silencioMs} ms`);

      // nenhuma escolha nova: a história do AutoDJ guardada no núcleo é a mesma
      assert.deepEqual(await historicoDoAutoDJ(), historico);
      // esta tocada uma vez só: escolhida no máximo uma faixa antes de começar
      // (a rádio de três faixas já pode ter tocado esta antes)
      const estaTocada = historico.filter(
        (h) => h.faixa_id === faixa && h.tocou_em_ms > comecou - (SEGUNDOS + 5) * 1000,
      );
      assert.equal(estaTocada.length, 1, JSON.stringify(historico));

      // as desta vez: a rádio de três faixas já pode ter tocado esta antes
      const tocadas = await tocadasNoBackend(faixa, comecou - 10_000);
      assert.equal(tocadas.length, 1, JSON.stringify(tocadas));
      const [tocada] = tocadas;
      assert.ok(Math.abs(Date.parse(tocada.tocou_em) - comecou) < 1000, `${tocada.tocou_em} contra ${comecou}`);
      // a faixa inteira menos o cross-fade, sem o silêncio do reinício
      assert.ok(
        tocada.duracao_tocada_ms > (SEGUNDOS - 4) * 1000 && tocada.duracao_tocada_ms < (SEGUNDOS + 1) * 1000,
        String(tocada.duracao_tocada_ms),
      );
      assert.equal(tocada.pulada, false);
    });
  }
});
