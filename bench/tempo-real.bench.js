// Uma hora de verdade no Chromium: o backend local com uma conta e a rádio de
// demonstração curta (faixas Opus de 3 a 5 s), o núcleo sem janela ligado a
// ele e a página de verdade, ativada pela tela, tocando sozinha. A página não
// é mexida: um script posto antes dela ouve cada deck por um AnalyserNode
// próprio (ligado ao elemento no primeiro play) e anota cada
// informar_tocando. Imprime as faixas tocadas, o maior silêncio medido na
// saída, as trocas pelos vigias, o crescimento do heap e o ritmo das trocas
// contra o esperado pelas faixas que tocaram.
// Uso: node bench/tempo-real.bench.js [--minutos 60]

import { parseArgs } from 'node:util';
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { CROSSFADE_MS } from '../ui/js/tocador.js';
import { MENSAGEM_SILENCIO } from '../ui/js/vigia-som.js';
import { RAIZ, abrirNavegador, iniciarBackend, iniciarPlayer, pastaTemporaria } from '../tests/e2e/apoio.js';

const { values: opcoes } = parseArgs({
  options: { minutos: { type: 'string', default: '60' } },
});
const MINUTOS = Number(opcoes.minutos);
if (!(MINUTOS > 0)) throw new Error('--minutos precisa ser um número positivo');

const EMAIL = 'bench@exemplo.com';
const SENHA = 'senha-do-bench';
const AQUECIMENTO_MS = 20_000;
// o mesmo limiar do vigia de som
const LIMIAR_DB = -60;

/**
 * Roda na página antes dos módulos dela: guarda cada elemento de áudio, põe
 * um analisador próprio em cada fonte de mídia e anota os informar_tocando.
 * Uma leitura a cada 100 ms soma a energia dos decks (o volume do elemento
 * já vem aplicado pelo Chromium) e mede as corridas abaixo de −60 dBFS.
 * @param {number} limiarDb
 */
function instrumentar(limiarDb) {
  const m = {
    tocando: /** @type {[number, string | null][]} */ ([]),
    analisadores: /** @type {{ analisador: AnalyserNode, dados: Float32Array }[]} */ ([]),
    primeiroSom: /** @type {number | null} */ (null),
    caladoDesde: /** @type {number | null} */ (null),
    silencios: /** @type {[number, number][]} */ ([]),
    leituras: 0,
  };
  // @ts-ignore
  window.__medida = m;
  // Cada elemento que toca entra num grafo próprio (fonte → analisador e
  // saída) no primeiro play; a página mesma não usa Web Audio.
  /** @type {AudioContext | null} */
  let contexto = null;
  const MARCA = Symbol.for('zafo.medido');
  const tocar = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    const el = /** @type {any} */ (this);
    if (!el[MARCA]) {
      el[MARCA] = true;
      try {
        contexto ??= new AudioContext();
        void contexto.resume();
        const fonte = contexto.createMediaElementSource(this);
        const analisador = contexto.createAnalyser();
        analisador.fftSize = 2048;
        fonte.connect(analisador);
        fonte.connect(contexto.destination);
        m.analisadores.push({ analisador, dados: new Float32Array(analisador.fftSize) });
      } catch (erro) {
        console.error('bench: elemento sem analisador', erro);
      }
    }
    return tocar.call(this);
  };
  const buscar = window.fetch;
  window.fetch = function (entrada, init) {
    const url = String(entrada instanceof Request ? entrada.url : entrada);
    if (url.includes('/ipc/informar_tocando')) {
      try {
        const corpo = JSON.parse(String(init?.body ?? '{}'));
        m.tocando.push([performance.now(), corpo?.faixaId ?? corpo?.args?.faixaId ?? null]);
      } catch {
        m.tocando.push([performance.now(), '?']);
      }
    }
    return buscar.call(this, entrada, init);
  };
  setInterval(() => {
    const agora = performance.now();
    let energia = 0;
    for (const { analisador, dados } of m.analisadores) {
      analisador.getFloatTimeDomainData(/** @type {Float32Array<ArrayBuffer>} */ (dados));
      let soma = 0;
      for (const x of dados) soma += x * x;
      energia += soma / dados.length;
    }
    m.leituras += 1;
    const db = energia > 0 ? 10 * Math.log10(energia) : -Infinity;
    if (db >= limiarDb) {
      m.primeiroSom ??= agora;
      if (m.caladoDesde !== null) m.silencios.push([m.caladoDesde, agora]);
      m.caladoDesde = null;
    } else if (m.primeiroSom !== null && m.caladoDesde === null) {
      m.caladoDesde = agora;
    }
  }, 100);
}

/** @param {import('playwright-core').Page} pagina */
async function ativar(pagina) {
  await pagina.locator('#tela-ativacao').waitFor({ state: 'visible', timeout: 60_000 });
  await pagina.fill('#ativacao-email', EMAIL);
  await pagina.fill('#ativacao-senha', SENHA);
  await pagina.click('#botao-ativar');
  await pagina.locator('#tela-player').waitFor({ state: 'visible', timeout: 60_000 });
}

/** @param {import('playwright-core').CDPSession} cdp */
async function heapMiB(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  return usedSize / 1048576;
}

/**
 * Tempo que cada faixa deve ocupar na rádio: do início ao fim audível, menos
 * o cross-fade em que a próxima já entra.
 * @param {any} faixa
 */
function periodoEsperadoMs(faixa) {
  const fim = Math.min(faixa.fim_som_ms ?? faixa.duracao_ms, faixa.duracao_ms);
  const audivel = fim - (faixa.inicio_som_ms ?? 0);
  return Math.max(0, audivel - CROSSFADE_MS);
}

async function principal() {
  const backend = await iniciarBackend();
  const pastaRadio = join(pastaTemporaria('zafo-radio-bench-'), 'radio');
  /** @type {Awaited<ReturnType<typeof iniciarPlayer>> | null} */
  let player = null;
  /** @type {import('playwright-core').Browser | null} */
  let navegador = null;
  try {
    const conta = await backend.pedir('POST', '/admin/contas', { email: EMAIL, senha: SENHA, radios: ['Bench'] });
    execFileSync(join(RAIZ, 'tools/backend-local/gerar-radio-demo'), [pastaRadio, '--curto'], { stdio: 'ignore' });
    await backend.pedir('POST', '/admin/publicacoes', { radio_id: conta.radios[0].id, pasta: pastaRadio });
    const manifesto = JSON.parse(readFileSync(join(pastaRadio, 'manifesto.json'), 'utf8'));
    const porId = new Map(manifesto.faixas.map((/** @type {any} */ f) => [f.id, f]));

    player = await iniciarPlayer({ ambiente: { ZAFO_BACKEND_URL: backend.url } });
    navegador = await abrirNavegador();
    const contexto = await navegador.newContext();
    await contexto.addInitScript(instrumentar, LIMIAR_DB);
    const pagina = await contexto.newPage();
    const contagem = { silencioNaSaida: 0, errosDeConsole: /** @type {string[]} */ ([]) };
    pagina.on('console', (msg) => {
      if (msg.text().startsWith(MENSAGEM_SILENCIO)) contagem.silencioNaSaida += 1;
      if (msg.type() === 'error' && !/^Failed to load resource/.test(msg.text()))
        contagem.errosDeConsole.push(msg.text());
    });
    pagina.on('pageerror', (erro) => contagem.errosDeConsole.push(String(erro)));
    await pagina.goto(await player.endereco());
    const cdp = await contexto.newCDPSession(pagina);
    await ativar(pagina);
    // a primeira sincronização baixa a rádio e o player começa sozinho
    await pagina.waitForFunction(() => window.__medida.primeiroSom !== null, null, { timeout: 120_000 });
    await pagina.waitForTimeout(AQUECIMENTO_MS);

    const heapInicio = await heapMiB(cdp);
    const inicio = await pagina.evaluate(() => ({
      t: performance.now(),
      tocadas: window.__medida.tocando.length,
      silencios: window.__medida.silencios.length,
    }));
    const relogioInicio = Date.now();
    // a medida é a própria passagem do tempo: a página toca sozinha enquanto isso
    await pagina.waitForTimeout(MINUTOS * 60_000);
    const heapFim = await heapMiB(cdp);
    const dados = await pagina.evaluate((desde) => {
      const m = window.__medida;
      const agora = performance.now();
      const silencios = m.silencios.slice(desde.silencios).map(([a, b]) => b - a);
      if (m.caladoDesde !== null) silencios.push(agora - m.caladoDesde);
      return { agora, tocando: m.tocando.slice(desde.tocadas), silencios, leituras: m.leituras };
    }, inicio);
    // os primeiros passos abrem na primeira entrada e cobrem as configurações
    if (await pagina.locator('#primeiros-passos').evaluate((d) => /** @type {HTMLDialogElement} */ (d).open)) {
      await pagina.keyboard.press('Escape');
    }
    await pagina.click('#abrir-configuracoes');
    const diagnostico = await pagina.textContent('#diagnostico');

    const comecos = dados.tocando.filter(([, id]) => id !== null);
    const decorridoMs = dados.agora - inicio.t;
    // o esperado: cada faixa que começou ocupa o seu período (a última só até agora)
    let esperadoMs = 0;
    comecos.forEach(([t, id], i) => {
      const faixa = porId.get(String(id));
      const periodo = faixa ? periodoEsperadoMs(faixa) : 0;
      esperadoMs += i === comecos.length - 1 ? Math.min(periodo, dados.agora - t) : periodo;
    });
    const porTipo = new Map();
    for (const [, id] of comecos) {
      const tipo = /** @type {any} */ (porId.get(String(id)))?.tipo ?? '?';
      porTipo.set(tipo, (porTipo.get(tipo) ?? 0) + 1);
    }
    const maior = Math.max(0, ...dados.silencios);
    const acima = (/** @type {number} */ ms) => dados.silencios.filter((s) => s > ms).length;
    console.log(
      `tempo real: ${MINUTOS} min medidos (${((Date.now() - relogioInicio) / 60000).toFixed(1)} min de relógio) depois de ${AQUECIMENTO_MS / 1000} s de aquecimento; rádio de demonstração curta com ${porId.size} faixas`,
    );
    console.log(`  faixas que começaram: ${comecos.length} (${[...porTipo].map(([t, n]) => `${t} ${n}`).join(', ')})`);
    console.log(
      `  maior silêncio na saída (analisador, abaixo de ${LIMIAR_DB} dBFS, leituras de 100 ms): ${(maior / 1000).toFixed(1)} s; ${acima(1000)} acima de 1 s, ${acima(8000)} acima de 8 s, em ${dados.silencios.length} silêncios e ${dados.leituras} leituras`,
    );
    console.log(`  trocas pelo vigia de som: ${contagem.silencioNaSaida}; diagnóstico da página: ${diagnostico}`);
    console.log(
      `  heap de script da página: ${heapInicio.toFixed(2)} MiB -> ${heapFim.toFixed(2)} MiB (${heapFim - heapInicio >= 0 ? '+' : ''}${(heapFim - heapInicio).toFixed(2)} MiB)`,
    );
    console.log(
      `  ritmo das trocas: ${((comecos.length / decorridoMs) * 3_600_000).toFixed(0)} por hora contra ${((comecos.length / esperadoMs) * 3_600_000).toFixed(0)} esperadas pelas faixas tocadas; razão ${(esperadoMs / decorridoMs).toFixed(3)}`,
    );
    if (contagem.errosDeConsole.length)
      console.log(`  erros no console: ${contagem.errosDeConsole.slice(0, 5).join(' | ')}`);
  } finally {
    await navegador?.close();
    await player?.parar();
    await backend.parar();
    rmSync(join(pastaRadio, '..'), { recursive: true, force: true });
  }
}

await principal();
