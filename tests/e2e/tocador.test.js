// O tocador da página com o núcleo de verdade: faixas Opus no cofre, o
// manifesto validado, a ponte real e o Chromium tocando.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { validarManifesto } from '../../ui/js/manifesto.js';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import {
  abrirNavegador,
  abrirPagina,
  faixasDeTom,
  gerarOpus,
  gravarManifesto,
  gravarNoCofre,
  iniciarPlayer,
  pastaTemporaria,
  REGRAS_SO_MUSICAS,
} from './apoio.js';

const PRAZO_MS = 15_000;

/** @type {Awaited<ReturnType<typeof iniciarPlayer>>} */
let player;
/** @type {import('playwright-core').Browser} */
let navegador;
/** @type {Awaited<ReturnType<typeof abrirPagina>>} */
let aberta;
/** @type {Map<string, any>} */
let faixas;

/** @param {number} dias */
function dataUtc(dias) {
  return new Date(Date.now() + dias * 86_400_000).toISOString().slice(0, 10);
}

/**
 * Manifesto com as faixas dadas (na ordem), sem grade; validado antes de ir ao cofre.
 * @param {string[]} ids
 * @param {{ regras?: Record<string, unknown>, comerciais?: unknown[] }} [partes]
 */
function publicar(ids, { regras = {}, comerciais = [] } = {}) {
  const documento = {
    formato: 1,
    radio: { id: 'radio-e2e', slug: 'radio-e2e', nome: 'Rádio E2E', cores: ['#112233', '#445566'] },
    versao: 1,
    gerado_em: `${new Date().toISOString().slice(0, 19)}Z`,
    fuso: 'America/Sao_Paulo',
    regras: { ...REGRAS_SO_MUSICAS, ...regras },
    faixas: ids.map((id) => faixas.get(id)),
    grade: [],
    comerciais,
  };
  const r = validarManifesto(documento);
  assert.equal(r.ok, true, JSON.stringify(r.ok ? null : r.falhas));
  gravarManifesto(player.dados, documento);
}

/**
 * Cria o player na página com a ponte real, anotando o que ele manda ao
 * núcleo, cada começo de faixa e os elementos de áudio. `aleatorio` 0 faz
 * o sorteio pegar sempre a primeira candidata.
 */
async function montarNaPagina() {
  await aberta.pagina.evaluate(async () => {
    const ponte = await import('/js/ponte.js');
    const { criarPlayer } = await import('/js/reproducao.js');
    const { criarIntensidades } = await import('/js/intensidade.js');
    localStorage.clear();
    const t = { enviados: [], comecos: [], audios: [], midia: [], player: null, segurar: false, segurados: [] };
    // com `segurar`, cada ler_faixa espera soltar(): a troca fica em andamento
    t.soltar = () => {
      t.segurar = false;
      for (const r of t.segurados.splice(0)) r();
    };
    const invocar = async (comando, args) => {
      if (comando === 'ler_faixa' && t.segurar) await new Promise((r) => t.segurados.push(r));
      try {
        const r = await ponte.invocar(comando, args);
        t.enviados.push({ comando, args, ok: true });
        return r;
      } catch (erro) {
        t.enviados.push({ comando, args, ok: false, erro });
        throw erro;
      }
    };
    // cada "playing" e "ended" de cada elemento, na ordem: [índice do elemento, evento]
    const criarAudio = () => {
      const el = new Audio();
      const indice = t.audios.length;
      t.audios.push(el);
      for (const tipo of ['playing', 'ended']) el.addEventListener(tipo, () => t.midia.push([indice, tipo]));
      return el;
    };
    // o log do player, guardado e repassado ao console
    t.logs = [];
    const registro = {
      warn: (...d) => {
        t.logs.push(d.map(String));
        console.warn(...d);
      },
      error: (...d) => {
        t.logs.push(d.map(String));
        console.error(...d);
      },
    };
    t.player = criarPlayer({
      invocar,
      ouvir: ponte.ouvir,
      ativado: () => true,
      // um armazenamento à parte, limpo acima: o da página é do player dela
      armazenamento: localStorage,
      criarAudio,
      aleatorio: () => 0,
      registro,
      silenciosDe: (id) => criarIntensidades({ invocar }).silencios(id),
    });
    t.player.ao('comecar', (f) => {
      t.comecos.push({ id: f.id, tipo: f.tipo, proxima: t.player.proxima()?.id ?? null });
    });
    window.__t = t;
    return t.player.carregarManifesto();
  });
}

// A política de conteúdo da página proíbe avaliar texto: as condições vão
// como funções, que leem o estado do teste em window.__t.

/** @param {() => unknown} condicao */
/** Monta a página, começa a rádio e espera a primeira faixa soando. */
async function comecarATocar() {
  await montarNaPagina();
  await aberta.pagina.evaluate(() => window.__t.player.iniciar());
  await esperar(
    () => window.__t.comecos.length === 1 && window.__t.audios.some((a) => !a.paused && a.currentTime > 0.2),
  );
}

function esperar(condicao) {
  return aberta.pagina.waitForFunction(condicao, null, { timeout: PRAZO_MS });
}

/** @param {() => any} leitura */
function ler(leitura) {
  return aberta.pagina.evaluate(leitura);
}

/**
 * Comandos de histórico e de tocando agora: ou o núcleo aceitou, ou ainda não
 * os conhece; nos dois casos a página mandou o que devia.
 * @param {{ ok: boolean, erro?: unknown, comando: string }} envio
 */
function aceitoOuDesconhecido(envio) {
  assert.ok(envio.ok || envio.erro === `comando desconhecido: ${envio.comando}`, JSON.stringify(envio));
}

before(async () => {
  // a pasta fica entre os dois começos do núcleo; sai no fim
  player = await iniciarPlayer({ dados: pastaTemporaria() });
  navegador = await abrirNavegador();
  const lista = faixasDeTom(
    player.dados,
    [
      { id: 'tom-a', segundos: 5 },
      { id: 'tom-b', segundos: 5 },
      { id: 'tom-c', segundos: 5 },
      { id: 'longa', segundos: 12 },
      { id: 'comercial-1', tipo: 'comercial', segundos: 6 },
      { id: 'comercial-longo', tipo: 'comercial', segundos: 12 },
      { id: 'sumida', segundos: 3 },
    ],
    new Set(['sumida']),
  );
  faixas = new Map(lista.map((f) => [f.id, f]));
  faixas.set(CALADA, faixaComSilencio(player.dados));
  for (const f of faixasQueNaoSoam(player.dados)) faixas.set(f.id, f);
  const [alem] = faixasDeTom(player.dados, [
    { id: 'fim-alem', segundos: 4, extra: { duracao_ms: 60_000, fim_som_ms: 60_000 } },
  ]);
  faixas.set('fim-alem', alem);
  // O núcleo mede as faixas do cofre ao começar: de novo, agora com elas lá.
  await player.parar();
  player = await iniciarPlayer({ dados: player.dados });
  aberta = await abrirPagina(navegador, await player.endereco());
});

/**
 * Duas faixas que decodificam para nada, no cofre: um Opus de tom com as
 * páginas de áudio embaralhadas depois dos cabeçalhos (o Chromium não abre)
 * e um Opus de verdade sem nenhuma amostra (abre, toca e acaba na hora).
 * @param {string} dados
 */
function faixasQueNaoSoam(dados) {
  const pasta = pastaTemporaria('zafo-vazias-');
  try {
    const tom = readFileSync(gerarOpus(pasta, 'tom', 3));
    const embaralhada = Buffer.from(tom);
    // os cabeçalhos OpusHead e OpusTags ficam; o resto vira lixo
    const audio = embaralhada.indexOf('OggS', embaralhada.indexOf('OpusTags'));
    for (let i = audio + 60; i < embaralhada.length; i++) embaralhada[i] = (embaralhada[i] * 7 + 13) & 255;
    const wav = join(pasta, 'vazia.wav');
    const opus = join(pasta, 'vazia.opus');
    execFileSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '16', wav, 'trim', '0', '0']);
    execFileSync('opusenc', ['--quiet', wav, opus]);
    const vazia = readFileSync(opus);
    return [
      ['embaralhada', embaralhada, 3000],
      ['vazia', vazia, 0],
    ].map(([id, bytes, ms]) => {
      gravarNoCofre(dados, String(id), /** @type {Buffer} */ (bytes));
      return {
        id,
        tipo: 'musica',
        titulo: `Tom ${id}`,
        artista: null,
        duracao_ms: Math.max(1, Number(ms)),
        sha256_opus: createHash('sha256')
          .update(/** @type {Buffer} */ (bytes))
          .digest('hex'),
        etiquetas: [],
      };
    });
  } finally {
    rmSync(pasta, { recursive: true, force: true });
  }
}

/** Id de verdade (forma de UUID): só faixas assim o núcleo mede. */
const CALADA = '0b6a1c1e-8a55-4a8e-9d55-6f1c2b7e3a10';

/**
 * Faixa de 16 s: 2 s de tom, 12 s de silêncio digital e 2 s de tom, no cofre.
 * @param {string} dados
 */
function faixaComSilencio(dados) {
  const pasta = pastaTemporaria('zafo-calada-');
  try {
    const tom = gerarOpus(pasta, 'tom', 2).replace(/\.opus$/, '.wav');
    const silencio = join(pasta, 'silencio.wav');
    const wav = join(pasta, 'calada.wav');
    const opus = join(pasta, 'calada.opus');
    execFileSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '16', silencio, 'trim', '0', '12']);
    execFileSync('sox', [tom, silencio, tom, wav]);
    execFileSync('opusenc', ['--quiet', wav, opus]);
    const bytes = readFileSync(opus);
    gravarNoCofre(dados, CALADA, bytes);
    return {
      id: CALADA,
      tipo: 'musica',
      titulo: 'Tom calada',
      artista: null,
      duracao_ms: 16000,
      sha256_opus: createHash('sha256').update(bytes).digest('hex'),
      etiquetas: [],
    };
  } finally {
    rmSync(pasta, { recursive: true, force: true });
  }
}

afterEach(async () => {
  await aberta.pagina.evaluate(() => {
    window.__t?.player.parar(0);
    window.__t?.player.desligar();
  });
});

after(async () => {
  await navegador?.close();
  await player?.parar();
  if (player) rmSync(player.dados, { recursive: true, force: true });
});

describe('tocador com o núcleo', () => {
  test('uma faixa começa a soar e o núcleo fica sabendo', async () => {
    publicar(['tom-a', 'tom-b', 'tom-c']);
    await montarNaPagina();
    await aberta.pagina.evaluate(() => window.__t.player.iniciar());
    await esperar(
      () => window.__t.comecos.length >= 1 && window.__t.audios.some((a) => !a.paused && a.currentTime > 0.2),
    );
    const [primeiro] = await ler(() => window.__t.comecos);
    assert.equal(primeiro.id, 'tom-a');
    const enviados = await ler(() => window.__t.enviados);
    const bandeja = enviados.find((e) => e.comando === 'atualizar_bandeja');
    assert.deepEqual(bandeja, { comando: 'atualizar_bandeja', args: { pausado: false, podePular: true }, ok: true });
    await esperar(() => window.__t.enviados.some((e) => e.comando === 'informar_tocando'));
    const tocando = (await ler(() => window.__t.enviados)).find((e) => e.comando === 'informar_tocando');
    assert.deepEqual(tocando.args, { faixaId: 'tom-a' });
    aceitoOuDesconhecido(tocando);
    // Comando que o núcleo ainda não tem aparece como recurso 404; exceção ou
    // promessa rejeitada sem tratamento apareceria aqui de outro jeito.
    assert.deepEqual(
      aberta.errosConsole.filter((e) => !/^Failed to load resource/.test(e)),
      [],
    );
  });

  test('no fim da faixa entra, em cross-fade, a escolha adiantada do AutoDJ', async () => {
    publicar(['tom-a', 'tom-b', 'tom-c']);
    await montarNaPagina();
    await aberta.pagina.evaluate(() => window.__t.player.iniciar());
    // As duas soando ao mesmo tempo, a nova já audível: é cross-fade, não corte.
    await esperar(
      () =>
        window.__t.comecos.length === 2 &&
        window.__t.audios.filter((a) => a.getAttribute('src') && !a.paused && a.volume > 0).length === 2,
    );
    const [primeiro, segundo] = await ler(() => window.__t.comecos);
    assert.ok(primeiro.proxima, 'havia uma próxima escolhida');
    assert.equal(segundo.id, primeiro.proxima);
    // Terminado o fade, a que saiu larga o áudio.
    await esperar(
      () => window.__t.comecos.length === 2 && window.__t.audios.filter((a) => a.getAttribute('src')).length === 1,
    );
    await esperar(() => window.__t.enviados.some((e) => e.comando === 'registrar_reproducao'));
    const registro = (await ler(() => window.__t.enviados)).find((e) => e.comando === 'registrar_reproducao');
    aceitoOuDesconhecido(registro);
    assert.equal(registro.args.reproducao.faixa_id, primeiro.id);
    assert.equal(registro.args.reproducao.pulada, false);
    assert.equal(await ler(() => window.__t.player.diagnostico().silencios), 0, 'tom e cross-fade não são silêncio');
  });

  test('música pulada vai ao histórico como pulada; comercial não se pula nem se busca', async () => {
    const campanha = {
      id: 'campanha-e2e',
      faixa_id: 'comercial-1',
      inicio_data: dataUtc(-2),
      fim_data: dataUtc(365),
      limite_diario: null,
      horario_inicio: null,
      horario_fim: null,
    };
    publicar(['longa', 'comercial-1'], { regras: { comercial_a_cada_musicas: 1 }, comerciais: [campanha] });
    await montarNaPagina();
    await aberta.pagina.evaluate(() => window.__t.player.iniciar());
    await esperar(
      () => window.__t.comecos.length >= 1 && window.__t.audios.some((a) => !a.paused && a.currentTime > 0.3),
    );
    assert.equal(await ler(() => window.__t.player.tocando().id), 'longa');
    assert.equal(await ler(() => window.__t.player.pular()), true);
    await esperar(() => window.__t.comecos.length >= 2 && window.__t.player.posicao().duracao > 0);
    assert.equal(await ler(() => window.__t.player.tocando().tipo), 'comercial');
    const antes = await ler(() => window.__t.player.posicao().segundos);
    assert.equal(await ler(() => window.__t.player.pular()), false);
    assert.equal(await ler(() => window.__t.player.buscar(5)), false);
    assert.ok((await ler(() => window.__t.player.posicao().segundos)) < 5, 'a posição não pulou');
    assert.ok((await ler(() => window.__t.player.posicao().segundos)) >= antes);
    assert.equal(await ler(() => window.__t.player.tocando().id), 'comercial-1');
    // O relato da pulada sai logo depois de a próxima começar, sem esperar por ela.
    await esperar(() => window.__t.enviados.some((e) => e.comando === 'registrar_reproducao'));
    // as respostas chegam em qualquer ordem: espera a da bandeja do comercial também
    await esperar(
      () => window.__t.enviados.filter((e) => e.comando === 'atualizar_bandeja').at(-1)?.args.podePular === false,
    );
    const enviados = await ler(() => window.__t.enviados);
    const bandejas = enviados.filter((e) => e.comando === 'atualizar_bandeja').map((e) => e.args.podePular);
    assert.equal(bandejas.at(-1), false);
    const registro = enviados.find((e) => e.comando === 'registrar_reproducao');
    assert.ok(registro, 'a tocada pulada foi mandada');
    aceitoOuDesconhecido(registro);
    const r = registro.args.reproducao;
    assert.deepEqual([r.faixa_id, r.tipo, r.pulada, r.radio_id], ['longa', 'musica', true, 'radio-e2e']);
    assert.match(r.tocou_em, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.ok(r.duracao_tocada_ms > 0 && r.duracao_tocada_ms < PRAZO_MS, String(r.duracao_tocada_ms));
  });

  test('faixa que falta no cofre é passada adiante e contada no diagnóstico', async () => {
    publicar(['sumida', 'tom-b']);
    await montarNaPagina();
    await aberta.pagina.evaluate(() => window.__t.player.iniciar());
    await esperar(() => window.__t.comecos.length >= 1);
    assert.equal(await ler(() => window.__t.comecos[0].id), 'tom-b');
    const diag = await ler(() => window.__t.player.diagnostico());
    assert.equal(diag.erros, 1);
    assert.equal(diag.tocadas, 1);
    assert.match(diag.ultimoErro, /^Tom sumida: erro de arquivo no cofre: /);
    const leituras = (await ler(() => window.__t.enviados))
      .filter((e) => e.comando === 'ler_faixa')
      .map((e) => [e.args.id, e.ok]);
    assert.deepEqual(leituras, [
      ['sumida', false],
      ['tom-b', true],
    ]);
  });

  test('o comercial que entra depois de cinco falhas não é cortado pela nova troca agendada', async () => {
    publicar(['longa']);
    await comecarATocar();
    // toda escolha passa a faltar no cofre: o pulo dá cinco falhas e agenda uma nova troca em 3 s
    publicar(['sumida']);
    assert.equal(await ler(() => window.__t.player.carregarManifesto()), true);
    assert.equal(await ler(() => window.__t.player.pular()), true);
    await esperar(() => window.__t.player.diagnostico().erros === 5);
    publicar(['comercial-longo']);
    assert.equal(await ler(() => window.__t.player.carregarManifesto()), true);
    assert.equal(await ler(() => window.__t.player.pular()), true);
    // 4 s de comercial: a nova troca agendada, se valesse, já o teria cortado
    await esperar(() => window.__t.comecos.length >= 2 && window.__t.player.posicao().segundos >= 4);
    assert.deepEqual(
      (await ler(() => window.__t.comecos)).map((c) => c.id),
      ['longa', 'comercial-longo'],
    );
    assert.equal(await ler(() => window.__t.player.tocando().id), 'comercial-longo');
    const leituras = (await ler(() => window.__t.enviados)).filter((e) => e.comando === 'ler_faixa');
    assert.equal(leituras.length, 7, 'longa, cinco faltando e o comercial: nenhuma troca a mais');
  });

  test('pulo durante uma troca em andamento é recusado; a faixa que segue tocando não sai como pulada', async () => {
    publicar(['longa', 'sumida']);
    await comecarATocar();
    await aberta.pagina.evaluate(() => void (window.__t.segurar = true));
    assert.equal(await ler(() => window.__t.player.pular()), true, 'o primeiro pulo começa a troca');
    await esperar(() => window.__t.segurados.length === 1);
    assert.equal(await ler(() => window.__t.player.pular()), false, 'pulo com a troca em andamento');
    // sem manifesto válido a troca acaba sem faixa nova: a escolhida falta no cofre e não há outra
    gravarManifesto(player.dados, { formato: 99 });
    assert.equal(await ler(() => window.__t.player.carregarManifesto()), false);
    await aberta.pagina.evaluate(() => window.__t.soltar());
    await esperar(() => window.__t.player.diagnostico().erros === 1);
    assert.equal(await ler(() => window.__t.player.tocando().id), 'longa');
    assert.equal(await ler(() => window.__t.comecos.length), 1);
    assert.equal(await ler(() => window.__t.audios.some((a) => !a.paused && a.volume > 0)), true, 'longa segue soando');
    await aberta.pagina.evaluate(() => window.__t.player.parar());
    await esperar(() => window.__t.enviados.some((e) => e.comando === 'registrar_reproducao'));
    const registros = (await ler(() => window.__t.enviados)).filter((e) => e.comando === 'registrar_reproducao');
    assert.deepEqual(
      registros.map((e) => [e.args.reproducao.faixa_id, e.args.reproducao.pulada]),
      [['longa', false]],
    );
    const leituras = (await ler(() => window.__t.enviados)).filter((e) => e.comando === 'ler_faixa');
    assert.deepEqual(
      leituras.map((e) => e.args.id),
      ['longa', 'sumida'],
    );
  });

  test('faixas que decodificam para nada são passadas adiante e cada uma vai ao log uma vez', async () => {
    publicar(['embaralhada', 'vazia', 'tom-a']);
    await montarNaPagina();
    await aberta.pagina.evaluate(() => window.__t.player.iniciar());
    // tom-a entra, acaba, as duas falham de novo e tom-a volta
    await aberta.pagina.waitForFunction(() => window.__t.comecos.length === 2, null, { timeout: 30_000 });
    assert.deepEqual(
      (await ler(() => window.__t.comecos)).map((c) => c.id),
      ['tom-a', 'tom-a'],
    );
    const diag = await ler(() => window.__t.player.diagnostico());
    assert.deepEqual([diag.erros, diag.tocadas], [4, 2]);
    const falhas = (await ler(() => window.__t.logs)).filter((l) => l[0] === 'Falha ao tocar');
    assert.equal(falhas.length, 2, JSON.stringify(falhas));
    assert.match(falhas[0][1], /^Tom embaralhada: .*(no supported source|NotSupported)/);
    assert.equal(falhas[1][1], 'Tom vazia: a faixa não tem som (duração zero)');
    // nenhuma das duas entrou na história do AutoDJ (que guarda a última vez de cada faixa)
    const estado = JSON.parse(await ler(() => localStorage.getItem('zafo.estado-autodj')));
    assert.deepEqual(
      estado.historico.map((h) => h.faixa_id),
      ['tom-a'],
    );
  });

  test('fim do som além do fim do arquivo e duração longe da real: troca pelo fim real, um aviso de cada', async () => {
    publicar(['fim-alem', 'tom-b']);
    await montarNaPagina();
    await aberta.pagina.evaluate(() => window.__t.player.iniciar());
    // 4 s de arquivo com o fim do som marcado em 60 s: a troca vem aos 2 s
    await aberta.pagina.waitForFunction(() => window.__t.comecos.length === 3, null, { timeout: 30_000 });
    assert.deepEqual(
      (await ler(() => window.__t.comecos)).map((c) => c.id),
      ['fim-alem', 'tom-b', 'fim-alem'],
    );
    await esperar(() => window.__t.player.posicao().segundos > 1);
    const avisos = (await ler(() => window.__t.logs)).filter((l) => /manifesto|fim do som/.test(l[0]));
    assert.equal(avisos.length, 2, JSON.stringify(avisos));
    assert.match(
      avisos[0].join(' '),
      /^duração da faixa difere da do manifesto Tom fim-alem: 60000 ms no manifesto, 40\d\d ms no arquivo$/,
    );
    assert.match(
      avisos[1].join(' '),
      /^fim do som marcado além do fim da faixa Tom fim-alem: fim do som em 60000 ms, arquivo de 40\d\d ms$/,
    );
    assert.equal(await ler(() => window.__t.player.diagnostico().erros), 0);
  });

  test('12 s de silêncio digital no meio da faixa trocam de faixa uma vez; na volta dela, não', async () => {
    publicar([CALADA]);
    await montarNaPagina();
    // o núcleo acha o trecho calado ao medir a faixa, logo depois de começar
    const trechos = async () =>
      aberta.pagina.evaluate(async (id) => {
        const { invocar } = await import('/js/ponte.js');
        const r = await invocar('ler_intensidades', { faixa_ids: [id] });
        return r.faixas[id]?.silencios ?? null;
      }, CALADA);
    const prazo = Date.now() + 40_000;
    while ((await trechos()) === null && Date.now() < prazo) await new Promise((r) => setTimeout(r, 250));
    const [[inicio, fim]] = /** @type {[number, number][]} */ (await trechos());
    assert.ok(Math.abs(inicio - 2000) <= 1000 && Math.abs(fim - 14000) <= 1000, `${inicio}–${fim}`);
    await aberta.pagina.evaluate(() => window.__t.player.iniciar());
    // 2 s de tom e mais de 8 s calada: a troca vem por volta dos 11 s da faixa
    await aberta.pagina.waitForFunction(() => window.__t.player.diagnostico().silencios === 1, null, {
      timeout: 40_000,
    });
    await esperar(() => window.__t.comecos.length === 2);
    assert.deepEqual(
      (await ler(() => window.__t.comecos)).map((c) => c.id),
      [CALADA, CALADA],
    );
    // a segunda vez ela passa pelo silêncio inteiro: só o aviso de fim, aos 14 s, a troca
    await aberta.pagina.waitForFunction(() => window.__t.comecos.length === 3, null, { timeout: 40_000 });
    const diag = await ler(() => window.__t.player.diagnostico());
    assert.deepEqual([diag.silencios, diag.erros, diag.tocadas], [1, 0, 3]);
  });

  test('faixa que acabou sem próxima não volta a tocar; um manifesto válido traz a rádio de volta na hora', async () => {
    publicar(['tom-a']);
    await comecarATocar();
    // a próxima escolha passa a ser uma faixa que falta no cofre
    publicar(['sumida']);
    assert.equal(await ler(() => window.__t.player.carregarManifesto()), true);
    await esperar(() => window.__t.midia.some(([, tipo]) => tipo === 'ended'));
    // três rodadas de cinco falhas: o aviso de fim, o fim e uma nova troca 3 s depois; o vigia passou no meio
    await esperar(
      () => window.__t.enviados.filter((e) => e.comando === 'ler_faixa' && e.args.id === 'sumida').length >= 15,
    );
    const midia = await ler(() => window.__t.midia);
    const fim = midia.findIndex(([, tipo]) => tipo === 'ended');
    const deck = midia[fim][0];
    assert.deepEqual(
      midia.slice(fim + 1).filter(([i, tipo]) => i === deck && tipo === 'playing'),
      [],
      'o deck que acabou não tocou de novo',
    );
    assert.equal(await aberta.pagina.evaluate((i) => window.__t.audios[i].ended, deck), true);
    assert.equal(await ler(() => window.__t.comecos.length), 1);

    publicar(['tom-b']);
    await aberta.pagina.evaluate(async () => {
      await window.__t.player.carregarManifesto();
      window.__t.player.iniciar();
    });
    await esperar(() => window.__t.comecos.length === 2);
    assert.equal(await ler(() => window.__t.comecos[1].id), 'tom-b');
  });
});
