// Volume igual e programação prevista com o núcleo de verdade e o Chromium:
// o núcleo mede as faixas do cofre em fundo e serve cada uma com o ganho no
// cabeçalho Opus, a página lê a contagem e a seção "Programação prevista"
// mostra as faixas das regras com a hora e o motivo; capturas nos dois temas.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import {
  PASTA_CAPTURAS,
  abrirNavegador,
  abrirPagina,
  capturar,
  esperar,
  faixasDeTom,
  gravarManifesto,
  gravarAtivacaoCafeAurora,
  iniciarPlayer,
  pastaTemporaria,
} from './apoio.js';

const PRAZO_MS = 20_000;

/** @type {import('playwright-core').Browser} */
let navegador;
/** @type {Awaited<ReturnType<typeof iniciarPlayer>>} */
let player;
/** @type {string[]} */
let ids;
/** @type {string} */
let dados;

before(async () => {
  mkdirSync(PASTA_CAPTURAS, { recursive: true });
  navegador = await abrirNavegador();
  // a primeira partida só cria a chave do aparelho; as faixas entram no cofre
  // com o núcleo parado e a segunda partida as acha e mede (recomeço)
  dados = pastaTemporaria();
  await (await iniciarPlayer({ dados })).parar();
  const faixas = faixasDeTom(dados, [
    { id: 'a1b2c3d4-0000-4000-8000-000000000001', segundos: 40, extra: { titulo: 'Manhã de Domingo' } },
    { id: 'a1b2c3d4-0000-4000-8000-000000000002', segundos: 40, extra: { titulo: 'Vitrine' } },
    { id: 'a1b2c3d4-0000-4000-8000-000000000003', segundos: 40, extra: { titulo: 'Feira Livre' } },
    {
      id: 'a1b2c3d4-0000-4000-8000-000000000004',
      tipo: 'comercial',
      segundos: 8,
      extra: { titulo: 'Promoção de Verão' },
    },
    { id: 'a1b2c3d4-0000-4000-8000-000000000005', tipo: 'vinheta', segundos: 4, extra: { titulo: 'Vinheta da Casa' } },
  ]);
  ids = faixas.map((f) => f.id);
  gravarManifesto(dados, {
    formato: 1,
    radio: { id: 'cafe-aurora', slug: 'cafe-aurora', nome: 'Café Aurora', cores: ['#C2410C', '#ffffff'] },
    versao: 1,
    gerado_em: '2026-12-08T10:00:00Z',
    regras: { comercial_a_cada_musicas: 2, vinheta_a_cada_min: 3, musica_marca_a_cada_min: null },
    faixas,
    comerciais: [
      { id: 'verao', faixa_id: ids[3], inicio_data: '2000-01-01', fim_data: '2999-12-31', limite_diario: null },
    ],
  });
  gravarAtivacaoCafeAurora(dados);
  player = await iniciarPlayer({ dados });
});

after(async () => {
  await navegador?.close();
  await player?.parar();
  if (dados) rmSync(dados, { recursive: true, force: true });
});

test('medidas de volume pela ponte e a programação prevista nas configurações, nos dois temas', async () => {
  const { pagina, contexto, violacoes } = await abrirPagina(navegador, await player.endereco());
  await pagina.waitForSelector('html[data-pronta]', { timeout: PRAZO_MS });
  const invocar = (/** @type {string} */ c, /** @type {Record<string, unknown>} */ a) =>
    pagina.evaluate(async ([c, a]) => (await import('/js/ponte.js')).invocar(c, a), /** @type {const} */ ([c, a]));

  // o medidor de fundo acha as cinco faixas do cofre e mede todas
  const medidas = await esperar(
    () => invocar('ler_intensidades', { faixa_ids: ids }),
    (r) => r.medidas === 5 && r.pendentes === 0,
    'as cinco faixas medidas',
  );
  for (const id of ids) {
    const m = medidas.faixas[id];
    // tom de volume 0.3 em estéreo: perto de −13 LUFS, pico abaixo de −10 dBTP
    assert.ok(m.lufs > -16 && m.lufs < -10, `${id}: ${m.lufs}`);
    assert.ok(m.pico_dbtp < -9, `${id}: ${m.pico_dbtp}`);
    // tom contínuo: nenhum trecho de silêncio
    assert.deepEqual(m.silencios, [], id);
  }
  assert.deepEqual((await invocar('ler_intensidades', { faixa_ids: ['nao-existe'] })).faixas, {});

  // a faixa medida sai da ponte com o ganho dela no cabeçalho Opus (o ganho de
  // saída, em 1/256 dB, no primeiro pacote); o opusenc o grava como 0
  const { lufs, pico_dbtp } = medidas.faixas[ids[0]];
  const ganhoDb = Math.min(Math.max(Math.min(-16 - lufs, -1 - pico_dbtp), -12), 6);
  const noCabecalho = await pagina.evaluate(async (id) => {
    const { invocar } = await import('/js/ponte.js');
    const b = new DataView(await (await invocar('ler_faixa', { id })).arrayBuffer());
    return b.getInt16(27 + b.getUint8(26) + 16, true);
  }, ids[0]);
  assert.notEqual(noCabecalho, 0);
  assert.equal(noCabecalho, Math.round(ganhoDb * 256));

  await pagina.locator('#primeiros-passos [data-acao="fechar"]').click({ timeout: PRAZO_MS });
  await pagina.waitForFunction(() => document.getElementById('cena-fita')?.classList.contains('tocando'), null, {
    timeout: PRAZO_MS,
  });
  await pagina.locator('#abrir-configuracoes').click();
  await pagina.waitForFunction(
    () => document.querySelectorAll('#programacao-lista .programacao-item').length > 3,
    null,
    {
      timeout: PRAZO_MS,
    },
  );
  const linhas = await pagina.locator('#programacao-lista > li').allTextContents();
  assert.ok(
    linhas.some((l) => /^\d\d:\d\dComercial: Promoção de VerãoComercial: 2 músicas desde o último/.test(l)),
    linhas.join('\n'),
  );
  assert.ok(linhas.some((l) => /^\d\d:\d\dVinheta: Vinheta da CasaVinheta: \d+ min desde a última/.test(l)));
  assert.ok(linhas.some((l) => /^\d+ músicas?$/.test(l)));
  assert.match(String(await pagina.locator('#programacao-nota').textContent()), /seguem as regras/);
  await pagina.waitForFunction(
    () => /volume medido em 5 faixas/.test(document.getElementById('diagnostico')?.textContent ?? ''),
    null,
    {
      timeout: PRAZO_MS,
    },
  );

  await pagina.locator('#grupo-programacao').scrollIntoViewIfNeeded();
  for (const tema of /** @type {const} */ (['claro', 'escuro'])) {
    await pagina.getByText(tema === 'claro' ? 'Claro' : 'Escuro', { exact: true }).click();
    await pagina.waitForFunction((t) => document.documentElement.dataset.visual === t, tema, { timeout: PRAZO_MS });
    await pagina.locator('#grupo-programacao').scrollIntoViewIfNeeded();
    await capturar(pagina, `programacao-prevista-${tema}`);
  }
  assert.deepEqual(violacoes, []);
  await contexto.close();
});
