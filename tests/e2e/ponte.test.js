// A ponte vista pela página: o núcleo de verdade e o Chromium headless.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { abrirNavegador, abrirPagina, gerarOpus, gravarNoCofre, iniciarPlayer, pastaTemporaria } from './apoio.js';

/** @type {Awaited<ReturnType<typeof iniciarPlayer>>} */
let player;
/** @type {import('playwright-core').Browser} */
let navegador;
/** @type {Awaited<ReturnType<typeof abrirPagina>>} */
let aberta;

before(async () => {
  player = await iniciarPlayer();
  navegador = await abrirNavegador();
  aberta = await abrirPagina(navegador, await player.endereco());
});

after(async () => {
  await navegador?.close();
  await player?.parar();
});

/** Chama um comando pelo módulo da ponte da própria página. */
function invocarNaPagina(comando, args = {}) {
  return aberta.pagina.evaluate(
    async ([c, a]) => {
      const { invocar } = await import('/js/ponte.js');
      try {
        const r = await invocar(c, a);
        return { ok: true, valor: r instanceof Blob ? Array.from(new Uint8Array(await r.arrayBuffer())) : r };
      } catch (erro) {
        return { ok: false, erro };
      }
    },
    [comando, args],
  );
}

describe('página e ponte', () => {
  test('a página carrega sob a política de conteúdo, sem o token na barra', async () => {
    assert.equal(await aberta.pagina.title(), 'Zafo Player');
    assert.deepEqual(aberta.violacoes, []);
    assert.equal(new URL(aberta.pagina.url()).hash, '');
    // pedida aqui: a página pode ainda não ter desenhado texto nela (espera a vez de tocar)
    const fonte = await aberta.pagina.evaluate(async () => {
      await document.fonts.load('16px "Inter Variable"');
      return document.fonts.check('16px "Inter Variable"');
    });
    assert.equal(fonte, true);
  });

  test('info_app responde a versão e a pasta do cofre', async () => {
    const r = await invocarNaPagina('info_app');
    assert.equal(r.ok, true);
    assert.match(r.valor.versao, /^\d+\.\d+\.\d+$/);
    assert.equal(r.valor.pasta_cofre, `${player.dados}/cofre`);
    const versao = await aberta.pagina.evaluate(async () => (await import('/js/ponte.js')).versaoApp());
    assert.equal(versao, r.valor.versao);
  });

  test('ler_faixa devolve exatamente os bytes da entrada do cofre', async () => {
    const bytes = randomBytes(300_000);
    gravarNoCofre(player.dados, 'faixa-aleatoria', bytes);
    const hash = await aberta.pagina.evaluate(async () => {
      const { invocar } = await import('/js/ponte.js');
      const bytes = await invocar('ler_faixa', { id: 'faixa-aleatoria' });
      const digest = await crypto.subtle.digest('SHA-256', await bytes.arrayBuffer());
      return {
        tipo: Object.prototype.toString.call(bytes),
        hex: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join(''),
      };
    });
    assert.equal(hash.tipo, '[object Blob]');
    assert.equal(hash.hex, createHash('sha256').update(bytes).digest('hex'));
  });

  test('ler_faixa recusa com o texto do cofre', async () => {
    const casos = [
      ['com espaço', 'identificador de faixa inválido'],
      ['a.b', 'identificador de faixa inválido'],
      ['x'.repeat(65), 'identificador de faixa inválido'],
      ['nao-existe', 'erro de arquivo no cofre: No such file or directory (os error 2)'],
    ];
    for (const [id, texto] of casos) {
      const r = await invocarNaPagina('ler_faixa', { id });
      assert.deepEqual(r, { ok: false, erro: texto }, id);
    }
  });

  test('ler_faixa de uma faixa baixada estragada: a página nunca recebe o corpo inteiro, e a faixa sai do cofre', async () => {
    // A primeira parte leva a cabeça: estragada nela, a recusa do cofre; depois, a resposta cortada.
    const casos = [
      { tamanho: 64 * 1024, erro: /^falha ao cifrar ou decifrar \(arquivo alterado\?\)$/ },
      { tamanho: 3 * 1024 * 1024, erro: /^resposta interrompida: / },
    ];
    for (const { tamanho, erro } of casos) {
      const id = `5a6b7c8d-1111-4222-8333-${String(tamanho).padStart(12, '0')}`;
      gravarNoCofre(player.dados, id, randomBytes(tamanho));
      const arquivo = `${player.dados}/cofre/${id}`;
      const cifrado = readFileSync(arquivo);
      cifrado[cifrado.length >> 1] ^= 1;
      writeFileSync(arquivo, cifrado);
      const r = await invocarNaPagina('ler_faixa', { id });
      assert.equal(r.ok, false, String(tamanho));
      assert.match(String(r.erro), erro);
      assert.throws(() => readFileSync(arquivo), /ENOENT/, 'a próxima sincronização a baixa de novo');
    }
  });

  test('um Opus lido pela ponte toca num elemento de áudio', async () => {
    const pasta = pastaTemporaria();
    const opus = readFileSync(gerarOpus(pasta, 'tom', 3));
    gravarNoCofre(player.dados, '0b6f1c2e-8d7a-4f3e-9a21-5c4d3e2f1a0b', opus);
    const tocou = await aberta.pagina.evaluate(async () => {
      const { invocar } = await import('/js/ponte.js');
      const bytes = await invocar('ler_faixa', { id: '0b6f1c2e-8d7a-4f3e-9a21-5c4d3e2f1a0b' });
      const endereco = URL.createObjectURL(bytes.slice(0, bytes.size, 'audio/ogg'));
      const audio = new Audio(endereco);
      await audio.play();
      await new Promise((resolver, rejeitar) => {
        audio.addEventListener('timeupdate', () => audio.currentTime > 0.3 && resolver(undefined));
        audio.addEventListener('error', () => rejeitar(new Error('erro de mídia')));
      });
      const t = audio.currentTime;
      audio.pause();
      URL.revokeObjectURL(endereco);
      return { t, duracao: audio.duration };
    });
    assert.ok(tocou.t > 0.3);
    assert.ok(Math.abs(tocou.duracao - 3) < 0.2, String(tocou.duracao));
  });

  test('manifesto_local: null sem entrada, o documento com ela', async () => {
    assert.deepEqual(await invocarNaPagina('manifesto_local'), { ok: true, valor: null });
    gravarNoCofre(
      player.dados,
      'manifesto-pendente',
      JSON.stringify({ versao: 9, recebido_ms: 1, manifesto: { formato: 1 } }),
    );
    assert.deepEqual(await invocarNaPagina('manifesto_local'), { ok: true, valor: null });
    const documento = { formato: 1, radio: { id: 'r1', nome: 'Loja Centro' }, faixas: [] };
    gravarNoCofre(
      player.dados,
      'manifesto',
      JSON.stringify({ versao: 8, recebido_ms: 1_700_000_000_000, manifesto: documento }),
    );
    assert.deepEqual(await invocarNaPagina('manifesto_local'), { ok: true, valor: documento });
  });

  test('listar_faixas: vazio sem índice ou com índice que não é arranjo', async () => {
    assert.deepEqual(await invocarNaPagina('listar_faixas'), { ok: true, valor: [] });
    gravarNoCofre(player.dados, 'indice', '{}');
    assert.deepEqual(await invocarNaPagina('listar_faixas'), { ok: true, valor: [] });
    const faixa = { id: 'a'.repeat(64), titulo: 'Canção', artista: null, formato: 'flac', tamanho: 12 };
    gravarNoCofre(player.dados, 'indice', JSON.stringify([faixa]));
    assert.deepEqual(await invocarNaPagina('listar_faixas'), { ok: true, valor: [faixa] });
  });

  test('importar_pasta guarda os áudios no cofre e listar_faixas os mostra; ler_faixa devolve os bytes', async () => {
    const origem = pastaTemporaria();
    mkdirSync(`${origem}/sub`);
    const bytes = randomBytes(3000);
    writeFileSync(`${origem}/sub/Banda - Canção.OPUS`, bytes);
    writeFileSync(`${origem}/leia-me.txt`, 'não é áudio');
    try {
      const r = await invocarNaPagina('importar_pasta', { caminho: origem });
      assert.equal(r.ok, true, JSON.stringify(r.erro));
      const id = createHash('sha256').update(bytes).digest('hex');
      assert.equal(r.valor.novas, 1);
      assert.equal(r.valor.ignoradas, 0);
      const faixa = { id, titulo: 'Canção', artista: 'Banda', formato: 'opus', tamanho: 3000 };
      assert.deepEqual(r.valor.faixas.at(-1), faixa);
      const lista = await invocarNaPagina('listar_faixas');
      assert.deepEqual(lista.valor.at(-1), faixa);
      const lida = await invocarNaPagina('ler_faixa', { id });
      assert.deepEqual(lida.valor, Array.from(bytes));
      const sem = await invocarNaPagina('importar_pasta', {});
      assert.equal(sem.ok, false, 'sem caminho a ponte recusa');
    } finally {
      rmSync(origem, { recursive: true, force: true });
    }
  });

  test('preferências: grava, lê, e uma gravação que falha mantém as antigas', async () => {
    const novas = { comecar_ao_ligar: false, continuar_com_janela_fechada: false, tema: 'escuro' };
    assert.deepEqual(await invocarNaPagina('gravar_preferencias', { preferencias: novas }), { ok: true, valor: null });
    assert.deepEqual(await invocarNaPagina('ler_preferencias'), { ok: true, valor: novas });
    assert.equal(
      readFileSync(`${player.dados}/preferencias.json`, 'utf8'),
      '{\n  "comecar_ao_ligar": false,\n  "continuar_com_janela_fechada": false,\n  "tema": "escuro"\n}',
    );
    const r = await invocarNaPagina('gravar_preferencias', { preferencias: { tema: 'roxo' } });
    assert.equal(r.ok, false);
    assert.match(String(r.erro), /tema/);
    assert.deepEqual(await invocarNaPagina('ler_preferencias'), { ok: true, valor: novas });

    // Sem como gravar (o temporário não pode ser criado): a recusa e nada muda.
    mkdirSync(`${player.dados}/preferencias.tmp`);
    const falhou = await invocarNaPagina('gravar_preferencias', { preferencias: { ...novas, tema: 'claro' } });
    assert.deepEqual(falhou, { ok: false, erro: 'Não consegui guardar as preferências.' });
    assert.deepEqual(await invocarNaPagina('ler_preferencias'), { ok: true, valor: novas });
    assert.match(readFileSync(`${player.dados}/preferencias.json`, 'utf8'), /"escuro"/);
    rmSync(`${player.dados}/preferencias.tmp`, { recursive: true });
  });

  test('atualizar_bandeja aceita os dois booleanos e recusa o resto pela ponte', async () => {
    assert.deepEqual(await invocarNaPagina('atualizar_bandeja', { pausado: true, podePular: false }), {
      ok: true,
      valor: null,
    });
    const r = await invocarNaPagina('atualizar_bandeja', { pausado: true });
    assert.equal(r.ok, false);
    assert.match(String(r.erro), /podePular/);
  });
});
