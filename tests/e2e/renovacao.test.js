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
 * `ate`: o mais alto das últimas leituras de cada uma (de até 50 ms antes).
 * @param {[number, number][][]} listas @param {number} de @param {number} ate
 */
function nivelSomado(listas, de, ate) {
  const instantes = listas
    .flat()
    .map(([t]) => t)
    .filter((t) => t >= de && t <= ate)
    .sort((a, b) => a - b);
  return instantes.map((t) =>
    Math.max(
      ...listas.map((amostras) => {
        const ultima = amostras.findLast(([ta]) => ta <= t);
        return ultima && t - ultima[0] <= 50 ? ultima[1] : -Infinity;
      }),
    ),
  );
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
  const minimo = Math.min(...nivel);
  t.diagnostic(
    `a sucessora soou ${Math.round(/** @type {number} */ (somNova.primeiroSom) - cedeuEm)} ms depois do pedido de ceder e ${Math.round(sobreposicaoMs)} ms antes de a antiga calar; nível somado mínimo na passagem: ${minimo.toFixed(1)} dB`,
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
});
