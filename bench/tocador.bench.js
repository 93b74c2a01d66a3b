// Tocador de ponta a ponta: o núcleo de verdade sem janela, o Chromium e a
// reprodução da página tocando faixas curtas uma atrás da outra. Mede a
// memória de script da página e os endereços de objeto vivos no começo e no
// fim, o maior silêncio entre faixas e o tempo de cada troca (pedido dos
// bytes até a faixa nova soar).
// Uso: node bench/tocador.bench.js [--tocadas 200] [--segundos 2.1] [--distintas 12]

import { parseArgs } from 'node:util';
import { validarManifesto } from '../ui/js/manifesto.js';
import {
  abrirNavegador,
  abrirPagina,
  faixasDeTom,
  gravarManifesto,
  iniciarPlayer,
  REGRAS_SO_MUSICAS,
} from '../tests/e2e/apoio.js';

const { values: opcoes } = parseArgs({
  options: {
    tocadas: { type: 'string', default: '200' },
    segundos: { type: 'string', default: '2.1' },
    distintas: { type: 'string', default: '12' },
  },
});
const TOCADAS = Number(opcoes.tocadas);
const SEGUNDOS = Number(opcoes.segundos);
const DISTINTAS = Number(opcoes.distintas);
const AQUECIMENTO = 5;
const LIMITE_SILENCIO_MS = 50;

/** @param {Awaited<ReturnType<typeof iniciarPlayer>>} player */
function publicarRadio(player) {
  const faixas = faixasDeTom(
    player.dados,
    Array.from({ length: DISTINTAS }, (_, i) => ({ id: `bench-${i}`, segundos: SEGUNDOS })),
  );
  const documento = {
    formato: 1,
    radio: { id: 'bench', slug: 'bench', nome: 'Bench', cores: ['#000000', '#ffffff'] },
    versao: 1,
    gerado_em: `${new Date().toISOString().slice(0, 19)}Z`,
    fuso: 'America/Sao_Paulo',
    regras: { ...REGRAS_SO_MUSICAS },
    faixas,
  };
  const r = validarManifesto(documento);
  if (!r.ok) throw new Error(`manifesto do benchmark inválido: ${JSON.stringify(r.falhas)}`);
  gravarManifesto(player.dados, documento);
}

/** Monta o player na página, com os elementos e endereços instrumentados. */
function montarNaPagina(pagina) {
  return pagina.evaluate(async () => {
    const ponte = await import('/js/ponte.js');
    const { criarPlayer } = await import('/js/reproducao.js');
    localStorage.clear();
    const t = { sons: [], abertos: new Map(), pedidos: [], trocas: [], vivos: 0, maxVivos: 0, player: null };
    const invocar = (comando, args) => {
      if (comando === 'ler_faixa') t.pedidos.push(performance.now());
      return ponte.invocar(comando, args);
    };
    // Um trecho "soando" vai do evento playing até pause, ended ou emptied.
    const criarAudio = () => {
      const el = new Audio();
      el.addEventListener('playing', () => {
        if (!t.abertos.has(el)) t.abertos.set(el, performance.now());
      });
      const fechar = () => {
        const inicio = t.abertos.get(el);
        if (inicio === undefined) return;
        t.abertos.delete(el);
        t.sons.push([inicio, performance.now()]);
      };
      for (const tipo of ['pause', 'ended', 'emptied', 'error']) el.addEventListener(tipo, fechar);
      return el;
    };
    const enderecos = {
      criar: (blob) => {
        t.vivos += 1;
        t.maxVivos = Math.max(t.maxVivos, t.vivos);
        return URL.createObjectURL(blob);
      },
      revogar: (url) => {
        t.vivos -= 1;
        URL.revokeObjectURL(url);
      },
    };
    t.player = criarPlayer({ invocar, ouvir: ponte.ouvir, armazenamento: localStorage, criarAudio, enderecos });
    t.player.ao('comecar', () => t.trocas.push(performance.now() - (t.pedidos.at(-1) ?? performance.now())));
    window.__bench = t;
    if (!(await t.player.carregarManifesto())) throw new Error('manifesto não carregou');
    t.player.iniciar();
  });
}

/** @param {import('playwright-core').CDPSession} cdp @param {import('playwright-core').Page} pagina */
async function medir(cdp, pagina) {
  await cdp.send('HeapProfiler.collectGarbage');
  const heap = await cdp.send('Runtime.getHeapUsage');
  const dom = await cdp.send('Memory.getDOMCounters');
  const pagina_ = await pagina.evaluate(() => ({
    vivos: window.__bench.vivos,
    tocadas: window.__bench.player.diagnostico().tocadas,
    erros: window.__bench.player.diagnostico().erros,
    historico: JSON.parse(localStorage.getItem('zafo.estado-autodj') ?? '{"historico":[]}').historico.length,
  }));
  return { heapMiB: heap.usedSize / 1048576, nos: dom.nodes, ouvintes: dom.jsEventListeners, ...pagina_ };
}

/** Maior intervalo sem nenhum deck soando, depois do primeiro som. @param {[number, number][]} sons */
function silencios(sons) {
  const ordenados = [...sons].sort((a, b) => a[0] - b[0]);
  const lacunas = [];
  let fim = ordenados[0]?.[1] ?? 0;
  for (const [inicio, termino] of ordenados.slice(1)) {
    if (inicio > fim) lacunas.push(inicio - fim);
    fim = Math.max(fim, termino);
  }
  return lacunas;
}

/** @param {number[]} valores @param {number} p */
function percentil(valores, p) {
  const v = [...valores].sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.floor((p / 100) * v.length))] ?? NaN;
}

async function principal() {
  const player = await iniciarPlayer();
  const navegador = await abrirNavegador();
  try {
    publicarRadio(player);
    const { pagina, errosConsole } = await abrirPagina(navegador, await player.endereco());
    const cdp = await pagina.context().newCDPSession(pagina);
    const comeco = Date.now();
    await montarNaPagina(pagina);
    await pagina.waitForFunction((n) => window.__bench.player.diagnostico().tocadas >= n, AQUECIMENTO, {
      timeout: 60_000,
    });
    const inicio = await medir(cdp, pagina);
    await pagina.waitForFunction((n) => window.__bench.player.diagnostico().tocadas >= n, Math.floor(TOCADAS / 2), {
      timeout: TOCADAS * 5000,
      polling: 500,
    });
    const meio = await medir(cdp, pagina);
    await pagina.waitForFunction((n) => window.__bench.player.diagnostico().tocadas >= n, TOCADAS, {
      timeout: TOCADAS * 5000,
      polling: 500,
    });
    const fim = await medir(cdp, pagina);
    const dados = await pagina.evaluate(() => {
      const t = window.__bench;
      t.player.parar(0);
      t.player.desligar();
      for (const [el, ini] of t.abertos) t.sons.push([ini, performance.now()]);
      return { sons: t.sons, trocas: t.trocas, maxVivos: t.maxVivos };
    });
    const lacunas = silencios(dados.sons);
    const maior = Math.max(0, ...lacunas);
    const trocas = dados.trocas.slice(1);
    console.log(
      `tocador: ${fim.tocadas} faixas de ${SEGUNDOS} s (${DISTINTAS} distintas) em ${((Date.now() - comeco) / 1000).toFixed(1)} s; ${fim.erros} erros`,
    );
    console.log(
      `  heap de script da página: ${inicio.heapMiB.toFixed(2)} MiB depois de ${inicio.tocadas} faixas -> ${fim.heapMiB.toFixed(2)} MiB depois de ${fim.tocadas} (${fim.heapMiB - inicio.heapMiB >= 0 ? '+' : ''}${(fim.heapMiB - inicio.heapMiB).toFixed(2)} MiB)`,
    );
    // O histórico do AutoDJ guarda 24 h de escolhas: cresce um pouco a cada faixa até o dia fechar.
    console.log(
      `  (no meio: ${meio.heapMiB.toFixed(2)} MiB depois de ${meio.tocadas}; histórico do AutoDJ com ${fim.historico} escolhas no fim)`,
    );
    console.log(`  nós do DOM ${inicio.nos} -> ${fim.nos}; ouvintes ${inicio.ouvintes} -> ${fim.ouvintes}`);
    console.log(`  endereços de objeto vivos: ${inicio.vivos} -> ${fim.vivos} (máximo ${dados.maxVivos})`);
    console.log(
      `  silêncio entre faixas: maior ${maior.toFixed(1)} ms; ${lacunas.filter((l) => l > LIMITE_SILENCIO_MS).length} acima de ${LIMITE_SILENCIO_MS} ms em ${lacunas.length} lacunas`,
    );
    console.log(
      `  troca (pedido dos bytes -> faixa soando): mediana ${percentil(trocas, 50).toFixed(1)} ms, p95 ${percentil(trocas, 95).toFixed(1)} ms, máximo ${Math.max(...trocas).toFixed(1)} ms`,
    );
    const errosGraves = errosConsole.filter((e) => !/^Failed to load resource/.test(e));
    if (errosGraves.length) console.log(`  erros no console: ${errosGraves.join(' | ')}`);
  } finally {
    await navegador.close();
    await player.parar();
  }
}

await principal();
