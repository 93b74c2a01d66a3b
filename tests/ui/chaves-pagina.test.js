import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { CHAVES_DA_PAGINA, MENSAGEM_GRAVACAO, abrirChavesDaPagina } from '../../ui/js/chaves-pagina.js';
import { CHAVE_ESTADO } from '../../ui/js/estado-autodj.js';
import { CHAVE_VOLUME } from '../../ui/js/reproducao.js';
import { CHAVE_VERSAO_VISTA, CHAVE_VISTO } from '../../ui/js/dialogos.js';
import { CHAVE_RETOMADA } from '../../ui/js/retomada.js';

const DE_ANTES = {
  [CHAVE_ESTADO]: '{"execucoes_hoje":{"c1":2}}',
  [CHAVE_VOLUME]: '35',
  [CHAVE_VISTO]: '1',
  [CHAVE_VERSAO_VISTA]: '1.2.0',
};

/**
 * Um núcleo falso com o arquivo de chaves: `chaves` null é "ainda nada";
 * `segurar` deixa cada gravação esperando `soltar()`.
 * @param {{ chaves?: Record<string, string> | null, lerFalha?: boolean, gravarFalha?: boolean }} [opcoes]
 */
function nucleoFalso({ chaves = null, lerFalha = false, gravarFalha = false } = {}) {
  const n = {
    /** @type {Record<string, string> | null} */
    chaves,
    gravarFalha,
    segurar: false,
    /** @type {(() => void)[]} */
    segurados: [],
    /** @type {Record<string, string | null>[]} */
    gravacoes: [],
    soltar() {
      n.segurar = false;
      for (const r of n.segurados.splice(0)) r();
    },
    /** @param {string} comando @param {any} args */
    async invocar(comando, args) {
      if (comando === 'ler_chaves_pagina') {
        if (lerFalha) throw 'Não consegui ler o que a página guardou.';
        return { chaves: n.chaves && { ...n.chaves } };
      }
      assert.equal(comando, 'guardar_chaves_pagina');
      n.gravacoes.push(structuredClone(args.chaves));
      if (n.segurar) await new Promise((r) => n.segurados.push(() => r(undefined)));
      if (n.gravarFalha) throw 'Não consegui guardar o que a página mudou.';
      const novas = { ...(n.chaves ?? {}) };
      for (const [k, v] of Object.entries(args.chaves)) {
        if (v === null) delete novas[k];
        else novas[k] = v;
      }
      n.chaves = novas;
      return null;
    },
  };
  return n;
}

/** Um localStorage falso, com o que já tinha. @param {Record<string, string>} itens */
function localFalso(itens) {
  const m = new Map(Object.entries(itens));
  return {
    m,
    getItem: (/** @type {string} */ k) => m.get(k) ?? null,
    removeItem: (/** @type {string} */ k) => void m.delete(k),
  };
}

function registroFalso() {
  /** @type {unknown[][]} */
  const avisos = [];
  return { avisos, warn: (/** @type {unknown[]} */ ...d) => void avisos.push(d) };
}

/** @param {{ getItem: (k: string) => string | null }} chaves */
const todas = (chaves) => Object.fromEntries(CHAVES_DA_PAGINA.map((k) => [k, chaves.getItem(k)]));

describe('chaves da página guardadas no núcleo', () => {
  test('o que o núcleo tem vale, e o localStorage não é lido nem mexido', async () => {
    const nucleo = nucleoFalso({ chaves: { [CHAVE_VOLUME]: '70', [CHAVE_VISTO]: '1' } });
    const local = localFalso({ ...DE_ANTES, [CHAVE_RETOMADA]: '{}' });
    const chaves = await abrirChavesDaPagina({ invocar: nucleo.invocar, local, registro: registroFalso() });
    await chaves.gravado();
    assert.deepEqual(todas(chaves), {
      [CHAVE_ESTADO]: null,
      [CHAVE_VOLUME]: '70',
      [CHAVE_VISTO]: '1',
      [CHAVE_VERSAO_VISTA]: null,
    });
    assert.deepEqual(nucleo.gravacoes, []);
    assert.equal(local.m.size, 5);
  });

  test('núcleo sem nada: as do localStorage vão a ele uma vez e, gravadas, saem de lá', async () => {
    for (const gravarFalha of [false, true]) {
      const nome = gravarFalha ? 'a gravação falha' : 'a gravação vale';
      const nucleo = nucleoFalso({ gravarFalha });
      const local = localFalso({ ...DE_ANTES, 'outra.coisa': 'x', [CHAVE_RETOMADA]: '{}' });
      const registro = registroFalso();
      const chaves = await abrirChavesDaPagina({ invocar: nucleo.invocar, local, registro });
      await chaves.gravado();
      assert.deepEqual(todas(chaves), DE_ANTES, nome);
      assert.deepEqual(nucleo.gravacoes, [DE_ANTES], nome);
      assert.deepEqual(nucleo.chaves, gravarFalha ? null : DE_ANTES, nome);
      // o que falhou fica no localStorage para a próxima abertura tentar de novo
      assert.deepEqual(
        [...local.m.keys()].sort(),
        gravarFalha ? [...CHAVES_DA_PAGINA, 'outra.coisa'].sort() : ['outra.coisa'],
        nome,
      );
      assert.deepEqual(
        registro.avisos.map((a) => a[0]),
        gravarFalha ? [MENSAGEM_GRAVACAO] : [],
        nome,
      );
    }
  });

  test('sem resposta do núcleo: valem as do localStorage, que ficam, e as mudanças vão ao núcleo', async () => {
    const nucleo = nucleoFalso({ lerFalha: true });
    const local = localFalso(DE_ANTES);
    const chaves = await abrirChavesDaPagina({ invocar: nucleo.invocar, local, registro: registroFalso() });
    await chaves.gravado();
    assert.deepEqual(todas(chaves), DE_ANTES);
    assert.deepEqual(nucleo.gravacoes, []);
    chaves.setItem(CHAVE_VOLUME, '10');
    await chaves.gravado();
    assert.deepEqual(nucleo.gravacoes, [{ [CHAVE_VOLUME]: '10' }]);
    assert.equal(local.m.size, 4);
  });

  test('uma gravação por vez, na ordem: as mudanças do meio vão juntas e a última vence', async () => {
    const nucleo = nucleoFalso({ chaves: {} });
    const chaves = await abrirChavesDaPagina({ invocar: nucleo.invocar, registro: registroFalso() });
    nucleo.segurar = true;
    chaves.setItem(CHAVE_VOLUME, '10');
    await Promise.resolve();
    chaves.setItem(CHAVE_VOLUME, '20');
    chaves.setItem(CHAVE_ESTADO, '{}');
    chaves.setItem(CHAVE_VOLUME, '30');
    chaves.removeItem(CHAVE_VISTO);
    assert.equal(chaves.getItem(CHAVE_VOLUME), '30', 'a página lê o que mudou na hora');
    nucleo.soltar();
    await chaves.gravado();
    assert.deepEqual(nucleo.gravacoes, [
      { [CHAVE_VOLUME]: '10' },
      { [CHAVE_VOLUME]: '30', [CHAVE_ESTADO]: '{}', [CHAVE_VISTO]: null },
    ]);
    assert.deepEqual(nucleo.chaves, { [CHAVE_VOLUME]: '30', [CHAVE_ESTADO]: '{}' });
  });

  test('a falha de gravação vai ao log uma vez; a próxima mudança tenta de novo', async () => {
    const nucleo = nucleoFalso({ chaves: {}, gravarFalha: true });
    const registro = registroFalso();
    const chaves = await abrirChavesDaPagina({ invocar: nucleo.invocar, registro });
    for (const v of ['1', '2', '3']) {
      chaves.setItem(CHAVE_VOLUME, v);
      await chaves.gravado();
    }
    assert.equal(registro.avisos.length, 1);
    nucleo.gravarFalha = false;
    chaves.setItem(CHAVE_VOLUME, '4');
    await chaves.gravado();
    assert.deepEqual(nucleo.chaves, { [CHAVE_VOLUME]: '4' });
    assert.equal(nucleo.gravacoes.length, 4);
  });

  test('uma chave fora da lista é um engano de quem chama', async () => {
    const nucleo = nucleoFalso({ chaves: {} });
    const chaves = await abrirChavesDaPagina({ invocar: nucleo.invocar, registro: registroFalso() });
    assert.throws(() => chaves.setItem('zafo.token-sessao', 'x'), /chave da página desconhecida/);
    assert.deepEqual(nucleo.gravacoes, []);
  });
});
