// O que a página lembra (as contagens do dia e a história do AutoDJ, o
// volume, os primeiros passos e a versão vistos) sobrevive à troca de porta:
// o núcleo sobe noutra porta porque a lembrada está tomada, a página abre
// noutra origem (com outro armazenamento local) e continua de onde estava.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import {
  REGRAS_SO_MUSICAS,
  abrirNavegador,
  abrirPagina,
  esperar,
  faixasDeTom,
  gravarAtivacaoCafeAurora,
  gravarManifesto,
  iniciarPlayer,
  pastaTemporaria,
} from './apoio.js';

const PRAZO_MS = 20_000;
const COMERCIAL = 'anuncio';
const CAMPANHA = 'campanha-do-dia';

/** @type {import('playwright-core').Browser} */
let navegador;
/** @type {string} */
let dados;

before(async () => {
  navegador = await abrirNavegador();
  dados = pastaTemporaria();
  const faixas = faixasDeTom(dados, [{ id: 'm1' }, { id: 'm2' }, { id: 'm3' }, { id: COMERCIAL, tipo: 'comercial' }]);
  gravarManifesto(dados, {
    formato: 1,
    radio: { id: 'cafe-aurora', slug: 'cafe-aurora', nome: 'Café Aurora', cores: ['#C2410C', '#ffffff'] },
    versao: 1,
    gerado_em: '2026-12-08T10:00:00Z',
    // um comercial depois de cada música, mas a campanha só vai ao ar uma vez por dia
    regras: { ...REGRAS_SO_MUSICAS, comercial_a_cada_musicas: 1 },
    faixas,
    comerciais: [
      { id: CAMPANHA, faixa_id: COMERCIAL, inicio_data: '2000-01-01', fim_data: '2999-12-31', limite_diario: 1 },
    ],
  });
  gravarAtivacaoCafeAurora(dados);
});

after(async () => {
  await navegador?.close();
  if (dados) rmSync(dados, { recursive: true, force: true });
});

/** As chaves que o núcleo guardou, lidas do disco. @returns {Record<string, string>} */
function chavesNoDisco() {
  try {
    return JSON.parse(readFileSync(join(dados, 'chaves-pagina.json'), 'utf8'));
  } catch {
    return {};
  }
}

/** @returns {{ historico: { faixa_id: string, tocou_em_ms: number }[], musicas_desde_comercial: number, execucoes_hoje: Record<string, number> } | null} */
function estadoNoDisco() {
  const texto = chavesNoDisco()['zafo.estado-autodj'];
  return texto ? JSON.parse(texto) : null;
}

/** @param {string} url */
async function abrir(url) {
  const aberta = await abrirPagina(navegador, url);
  await aberta.pagina.waitForSelector('html[data-pronta]', { timeout: PRAZO_MS });
  return aberta;
}

/** @param {import('playwright-core').Page} pagina @param {string} id */
const aberto = (pagina, id) =>
  pagina.evaluate((i) => /** @type {HTMLDialogElement} */ (document.getElementById(i)).open, id);

/** Uma porta tomada por outro programa. @param {number} porta */
async function tomarPorta(porta) {
  const servidor = createServer();
  await new Promise((resolver, rejeitar) => {
    servidor.once('error', rejeitar);
    servidor.listen(porta, '127.0.0.1', () => resolver(undefined));
  });
  return servidor;
}

describe('as chaves da página sobrevivem à troca de porta', () => {
  test('contagens do dia, história, volume, primeiros passos e versão vista voltam noutra origem', async () => {
    const primeiro = await iniciarPlayer({ dados });
    const porta = Number(new URL(primeiro.url).port);
    const antes = await abrir(await primeiro.endereco());
    // primeira vez nesta pasta: os primeiros passos abrem; fechados, ficam vistos
    await antes.pagina.locator('#primeiros-passos').waitFor({ state: 'visible', timeout: PRAZO_MS });
    await antes.pagina.locator('#primeiros-passos [data-acao="fechar"]').click();
    await antes.pagina.locator('#volume').evaluate((el) => {
      const barra = /** @type {HTMLInputElement} */ (el);
      barra.value = '35';
      barra.dispatchEvent(new Event('input', { bubbles: true }));
    });
    // a campanha foi ao ar uma vez e a rádio seguiu com músicas
    const estadoAntes = await esperar(
      async () => estadoNoDisco(),
      (e) => e !== null && e.execucoes_hoje[CAMPANHA] === 1 && e.historico.length >= 4,
      'a campanha do dia e algumas músicas',
    );
    const guardadas = await esperar(
      async () => chavesNoDisco(),
      (c) => c['zafo.volume'] === '35' && c['zafo.primeiros-passos-visto'] === '1',
      'o volume e os primeiros passos no núcleo',
    );
    assert.equal(typeof guardadas['zafo.versao-vista'], 'string');
    assert.deepEqual(
      await antes.pagina.evaluate(() => Object.keys(localStorage).filter((k) => k !== 'zafo.modo-teste')),
      [],
      'nada no armazenamento local',
    );
    await antes.contexto.close();
    await primeiro.parar();

    // a porta lembrada tomada: o núcleo sobe noutra, e a página noutra origem
    const tomada = await tomarPorta(porta);
    const segundo = await iniciarPlayer({ dados });
    try {
      assert.notEqual(new URL(segundo.url).port, String(porta));
      const depois = await abrir(await segundo.endereco());
      assert.equal(await aberto(depois.pagina, 'primeiros-passos'), false, 'os primeiros passos já vistos');
      assert.equal(await aberto(depois.pagina, 'novidades'), false, 'a versão já vista');
      assert.equal(await depois.pagina.locator('#volume').inputValue(), '35');
      // a rádio continua da história e das contagens de antes, e a campanha do dia não volta
      // (a história guarda só a última vez de cada faixa no dia: ela não cresce, quem cresce é a contagem)
      const estadoDepois = await esperar(
        async () => estadoNoDisco(),
        (e) => e !== null && e.musicas_desde_comercial >= estadoAntes.musicas_desde_comercial + 4,
        'mais músicas na página nova',
      );
      const ids = (/** @type {{ faixa_id: string }[]} */ h) => h.map((x) => x.faixa_id);
      for (const antes of estadoAntes.historico) {
        const depois = estadoDepois.historico.find((h) => h.faixa_id === antes.faixa_id);
        assert.ok(depois && depois.tocou_em_ms >= antes.tocou_em_ms, `${antes.faixa_id} segue na história`);
      }
      assert.deepEqual(
        estadoDepois.historico.find((h) => h.faixa_id === COMERCIAL),
        estadoAntes.historico.find((h) => h.faixa_id === COMERCIAL),
        'o comercial de antes, com o instante de antes',
      );
      assert.equal(estadoDepois.execucoes_hoje[CAMPANHA], 1);
      assert.equal(ids(estadoDepois.historico).filter((id) => id === COMERCIAL).length, 1);
      await depois.contexto.close();
    } finally {
      await segundo.parar();
      tomada.close();
    }
  });
});
