// A renovação da página que toca, de ponta a ponta: o núcleo sem janela
// imprime o endereço da sucessora (quem lê a saída faz o papel da concha e a
// abre), a página que toca passa a vez a ela perto do fim de uma música e sai
// num fade, e a sucessora entra com a faixa seguinte antes de a antiga calar.
// Com o backend local e o som medido na saída de cada página.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { esperar } from './apoio.js';
import { LIMIAR_DB, esperarSom, lerSom, montarCenario } from './medir-retomada.js';

const SEGUNDOS = 14;

/** @type {import('./medir-retomada.js').Cenario} */
let c;
/** a página que toca depois da primeira renovação */
/** @type {import('playwright-core').Page} */
let tocando;
/** as linhas da saída do núcleo já vistas pela primeira renovação */
let linhasVistas = 0;

before(async () => {
  // uma troca basta: a primeira faixa já pede a sucessora
  c = await montarCenario({ faixas: 3, segundos: SEGUNDOS, ambienteExtra: { ZAFO_TROCAS_POR_RENOVACAO: '1' } });
});

after(async () => {
  await c?.fechar();
});

/** As linhas do registro do núcleo que contêm `texto`. @param {string} texto */
function linhasDoRegistro(texto) {
  const pasta = join(c.dados, 'logs');
  return readdirSync(pasta).flatMap((nome) =>
    readFileSync(join(pasta, nome), 'utf8')
      .split('\n')
      .filter((l) => l.includes(texto)),
  );
}

/**
 * O nível das duas páginas juntas a cada leitura de qualquer uma entre `de` e
 * `ate`: o mais alto das últimas leituras de cada uma (um relógio da página
 * que atrasa não é silêncio: vale a leitura de antes).
 * @param {[number, number][][]} listas @param {number} de @param {number} ate
 * @returns {[number, number][]} instante e nível
 */
function nivelSomado(listas, de, ate) {
  const instantes = listas
    .flat()
    .map(([t]) => t)
    .filter((t) => t >= de && t <= ate)
    .sort((a, b) => a - b);
  return instantes.map((t) => [
    t,
    Math.max(...listas.map((amostras) => amostras.findLast(([ta]) => ta <= t)?.[1] ?? -Infinity)),
  ]);
}

/** @param {import('playwright-core').Page} pagina */
const amostras = (pagina) =>
  pagina.evaluate(() => /** @type {[number, number][]} */ (/** @type {any} */ (window).__som.amostras));

test('a página que toca passa a vez à sucessora numa troca de música, sem vão no som', async (t) => {
  const antiga = c.janela.pagina;
  // a ativação foi feita com cliques e teclas: recarregada, a página está quieta
  const desde = c.player.linhas.length;
  await antiga.reload();
  await esperarSom(antiga, 60_000);
  await antiga.evaluate(() => {
    /** @type {any} */ (window).__mesmaCarga = true;
  });
  const linha = await c.player.esperarLinha(/sucessora=1/, desde, 60_000);
  linhasVistas = c.player.linhas.indexOf(linha) + 1;
  const nova = await c.janela.contexto.newPage();
  await nova.goto(linha.trim());

  const somNova = await esperarSom(nova, 60_000);
  const somAntiga = await esperar(
    () => lerSom(antiga),
    (s) => s.posicao === null,
    'a antiga calada depois do fade',
    30_000,
  );
  const sobreposicaoMs = /** @type {number} */ (somAntiga.ultimoSom) - /** @type {number} */ (somNova.primeiroSom);
  const cedeuEm = await antiga.evaluate(() => /** @type {number | null} */ (/** @type {any} */ (window).__som.cedeuEm));
  assert.ok(cedeuEm !== null, 'a antiga pediu para ceder a vez');
  const nivel = nivelSomado(
    [await amostras(antiga), await amostras(nova)],
    cedeuEm - 1000,
    /** @type {number} */ (somAntiga.ultimoSom),
  );
  const [quando, minimo] = nivel.reduce((menor, x) => (x[1] < menor[1] ? x : menor));
  t.diagnostic(
    `a sucessora soou ${Math.round(/** @type {number} */ (somNova.primeiroSom) - cedeuEm)} ms depois do pedido de ceder e ${Math.round(sobreposicaoMs)} ms antes de a antiga calar; nível somado mínimo na passagem: ${minimo.toFixed(1)} dB, ${Math.round(quando - cedeuEm)} ms depois do pedido`,
  );
  assert.ok(sobreposicaoMs > 0, 'a sucessora começa antes de a antiga acabar o fade');
  assert.ok(minimo >= LIMIAR_DB, `nenhuma fatia de 20 ms calada na passagem (${minimo.toFixed(1)} dB)`);
  assert.notEqual(somNova.faixa, somAntiga.faixa, 'a sucessora segue a rádio com a faixa seguinte');
  assert.equal(
    await antiga.evaluate(() => /** @type {any} */ (window).__mesmaCarga === true),
    true,
    'a antiga não recarregou ao perder a vez',
  );
  assert.equal(linhasDoRegistro('cedeu a vez à sucessora').length, 1);
  await esperar(
    async () => linhasDoRegistro('a página sucessora assumiu').length,
    (n) => n === 1,
    'a sucessora pediu para assumir',
  );

  // a mesma medida numa troca comum da sucessora, para comparar
  const comum = await esperar(
    () => lerSom(nova),
    (som) => som.tocando.filter(([, f]) => f !== null).length >= 2,
    'uma troca comum na sucessora',
  );
  const trocaComum = /** @type {number} */ (comum.tocando.filter(([, f]) => f !== null)[1][0]);
  await esperar(
    () => lerSom(nova),
    (som) => /** @type {number} */ (som.ultimoSom) > trocaComum + 3000,
    'três segundos depois da troca comum',
  );
  const nivelComum = nivelSomado([await amostras(nova)], trocaComum - 500, trocaComum + 2500);
  const minimoComum = Math.min(...nivelComum.map(([, db]) => db));
  t.diagnostic(`numa troca comum (cross-fade de 2 s) o nível mínimo foi ${minimoComum.toFixed(1)} dB`);

  // a concha fecha a antiga: a sucessora segue tocando, na mesma carga
  await nova.evaluate(() => {
    /** @type {any} */ (window).__mesmaCarga = true;
  });
  const antes = await lerSom(nova);
  await antiga.close();
  const depois = await esperar(
    () => lerSom(nova),
    (s) => s.posicao !== null && (s.faixa !== antes.faixa || s.posicao >= /** @type {number} */ (antes.posicao) + 3),
    'três segundos de som na sucessora depois de a antiga fechar',
  );
  assert.ok(depois.posicao !== null);
  assert.equal(await nova.evaluate(() => /** @type {any} */ (window).__mesmaCarga === true), true);
  tocando = nova;
});

test('a sucessora que não assume devolve a vez: a página de antes recomeça a rádio na mesma carga', async () => {
  // a que toca agora já passou do limite: pede outra sucessora logo na primeira faixa
  const linha = await c.player.esperarLinha(/sucessora=1/, linhasVistas, 60_000);
  const falha = await c.janela.contexto.newPage();
  // pronta, ela não consegue dizer à concha que assumiu
  await falha.route('**/ipc/assumir_sucessora', (rota) => rota.abort());
  await falha.goto(linha.trim());
  await falha.evaluate(() => {
    /** @type {any} */ (window).__mesmaCarga = true;
  });
  await esperarSom(falha, 60_000);
  const cedeuEm = await tocando.evaluate(() => /** @type {number} */ (/** @type {any} */ (window).__som.cedeuEm));
  assert.equal(linhasDoRegistro('a sucessora não assumiu').length, 0);

  // 20 s depois da cessão a vez volta: a de antes toca de novo, a outra recarrega e espera calada
  await esperar(
    async () => linhasDoRegistro('a sucessora não assumiu: a vez voltou à página de antes').length,
    (n) => n === 1,
    'a vez de volta à página de antes',
    60_000,
  ).catch((erro) => {
    throw new Error(`${erro.message}\n${linhasDoRegistro('sucessora').join('\n')}`);
  });
  const deVolta = await esperar(
    () => lerSom(tocando),
    (som) => som.posicao !== null && som.tocando.some(([t, f]) => f !== null && t > cedeuEm),
    'a rádio de volta na página de antes',
  );
  assert.ok(deVolta.faixa);
  assert.equal(
    await tocando.evaluate(() => /** @type {any} */ (window).__mesmaCarga === true),
    true,
    'sem recarregar: recarregar largaria a vez de novo',
  );
  await esperar(
    () => falha.evaluate(() => /** @type {any} */ (window).__mesmaCarga === true),
    (mesma) => !mesma,
    'a sucessora recarregada',
  );
  await esperar(
    () => lerSom(falha),
    (som) => som.posicao === null && som.primeiroSom === null,
    'a sucessora calada, esperando a vez',
  );
  // e a de antes segue com a vez: três segundos de som depois
  const agora = await lerSom(tocando);
  await esperar(
    () => lerSom(tocando),
    (som) =>
      som.posicao !== null && (som.faixa !== agora.faixa || som.posicao >= /** @type {number} */ (agora.posicao) + 3),
    'a rádio seguindo na página de antes',
  );
});
