// Memória e processador do player com janela contra um WebKitGTK cru, lado a
// lado num Xvfb: (a) bench_janela_nua tocando um Opus num <audio>, com os
// mesmos ajustes do WebKit do player; (b) o zafo-player com janela, entrado no
// backend local e tocando a rádio de demonstração. Também o núcleo sem janela.
//
// Uso: node bench/memoria/medir.mjs [--minutos 10]
// Depois de MINUTOS de música: PSS e RSS somados na árvore de processos, a
// parte do processo da página, o processador por minuto de música e as razões
// (b)/(a). Cada número é tirado duas vezes; a diferença entre as duas é a
// dispersão. A memória aos 2 minutos mostra se ela cresce com o tempo.
// Antes do player, (a') é a mesma janela crua com um quadrado de 40 px
// girando no ritmo dos cubos da fita, ao lado de (a): (a')/(a) é o piso de
// processador de qualquer giro na tela sem GPU, abaixo do qual nenhuma
// página que gira os cubos fica.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync, copyFileSync, mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as dormir } from 'node:timers/promises';
import { parseArgs } from 'node:util';
import { GIRO_TOCANDO } from '../../ui/js/visual.js';
import { PASSO_GRAUS } from '../../ui/js/fita.js';
import {
  EXECUTAVEL,
  PASTA_BUILD,
  RAIZ,
  esperar,
  iniciarBackend,
  iniciarPlayer,
  pastaTemporaria,
} from '../../tests/e2e/apoio.js';
import { diferencas, regioesDoProcesso } from './regioes.mjs';
import { arvore, iniciar, iniciarXvfb, invocar, janelaPorTitulo, memoria } from './processos.mjs';

const { values } = parseArgs({ options: { minutos: { type: 'string', default: '10' } } });
const MINUTOS = Number(values.minutos);
if (!(MINUTOS >= 2)) throw new Error('--minutos precisa ser 2 ou mais');

const EMAIL = 'medicao@zafo.local';
const SENHA = 'senha-da-medicao';
const JANELA_NUA = join(PASTA_BUILD, 'bench/bench_janela_nua');
const FECHAR_JANELA = join(PASTA_BUILD, 'bench/bench_fechar_janela');
const REGISTROS = join(RAIZ, 'out/bench-memoria');
const TICKS = 100; // _SC_CLK_TCK no Linux

/** Uma fotografia da árvore: memória somada, a da página e o processador. @param {number} raiz */
function fotografar(raiz) {
  const total = {
    rss: 0,
    pss: 0,
    uss: 0,
    rssPagina: 0,
    pssPagina: 0,
    cpuS: 0,
    processos: 0,
    /** @type {Record<string, number>} */
    cpuPorNome: {},
  };
  for (const p of arvore(raiz)) {
    let m;
    try {
      m = memoria(p.pid);
    } catch {
      continue;
    }
    total.rss += m.rss;
    total.pss += m.pss;
    total.uss += m.uss;
    total.cpuS += p.cpu / TICKS;
    total.cpuPorNome[p.nome] = (total.cpuPorNome[p.nome] ?? 0) + p.cpu / TICKS;
    total.processos += 1;
    if (p.nome.startsWith('WebKitWebProces')) {
      total.rssPagina += m.rss;
      total.pssPagina += m.pss;
    }
  }
  return total;
}

/** USS por região de cada processo da árvore, pelo nome e pid. @param {number} raiz */
function fotografarRegioes(raiz) {
  return arvore(raiz).map((p) => ({ processo: `${p.nome} ${p.pid}`, regioes: regioesDoProcesso(p.pid) }));
}

/** Quantas reproduções o backend recebeu até agora. */
async function contarReproducoes(backend) {
  const lista = await backend.pedir('GET', '/admin/reproducoes');
  return Array.isArray(lista) ? lista.length : 0;
}

// ---------- preparação ----------

async function prepararRadio(backend) {
  const conta = await backend.pedir('POST', '/admin/contas', { email: EMAIL, senha: SENHA, radios: ['Rádio Demo'] });
  const radioId = conta.radios[0].id;
  const pasta = join(pastaTemporaria('zafo-medicao-radio-'), 'radio');
  execFileSync(join(RAIZ, 'tools/backend-local/gerar-radio-demo'), [pasta], { stdio: 'ignore' });
  await backend.pedir('POST', '/admin/publicacoes', { radio_id: radioId, pasta });
  return { radioId, pasta };
}

/**
 * Entra na conta e baixa a rádio com o núcleo sem janela; mede o núcleo
 * sozinho (duas vezes) já entrado e com a rádio no cofre.
 */
async function entrarSemJanela(dados, backend, radioId) {
  const player = await iniciarPlayer({ dados, ambiente: { ZAFO_BACKEND_URL: backend.url } });
  try {
    await invocar(player, 'ativar', { email: EMAIL, senha: SENHA, radioId });
    await invocar(player, 'sincronizar_agora');
    await dormir(5000);
    const tomadas = [];
    for (let i = 0; i < 2; i++) {
      tomadas.push(fotografar(player.processo.pid));
      await dormir(5000);
    }
    return tomadas;
  } finally {
    await player.parar();
  }
}

// ---------- números ----------

const mb = (/** @type {number} */ kb) => kb / 1024;
const fmt = (/** @type {number} */ n, casas = 1) => n.toFixed(casas);

/** "média ±dispersão" de duas tomadas. */
function par(a, b, casas = 1) {
  return `${fmt((a + b) / 2, casas).padStart(7)} ±${fmt(Math.abs(a - b) / 2, casas)}`;
}

function imprimirMemoria(rotulo, [t1, t2]) {
  console.log(`  ${rotulo}`);
  console.log(`    PSS total        ${par(mb(t1.pss), mb(t2.pss))} MB`);
  console.log(`    RSS total        ${par(mb(t1.rss), mb(t2.rss))} MB`);
  console.log(`    USS total        ${par(mb(t1.uss), mb(t2.uss))} MB`);
  if (t1.rssPagina > 0) {
    console.log(`    PSS da página    ${par(mb(t1.pssPagina), mb(t2.pssPagina))} MB`);
    console.log(`    RSS da página    ${par(mb(t1.rssPagina), mb(t2.rssPagina))} MB`);
  }
  console.log(`    processos        ${t1.processos}`);
}

/** Processador por minuto entre duas fotografias. */
const cpuPorMinuto = (antes, depois, ms) => (depois.cpuS - antes.cpuS) / (ms / 60_000);

/** O USS por região que mudou entre 2 min e o fim, por processo. */
function imprimirOndeCresceu(antes, depois) {
  console.log(
    `onde o USS mudou entre 2 e ${MINUTOS} min (≥ 0.3 MB por região; ` +
      `${depois.reproducoes - antes.reproducoes} reproduções relatadas ao backend no trecho)`,
  );
  for (const q of /** @type {const} */ (['a', 'b'])) {
    for (const { processo, regioes } of depois[q]) {
      const inicio = antes[q].find((/** @type {{processo: string}} */ p) => p.processo === processo);
      if (!inicio) continue;
      const lista = diferencas(inicio.regioes, regioes, 300)
        .map((d) => `${d.nome} ${d.kb > 0 ? '+' : ''}${fmt(mb(d.kb))}`)
        .join(', ');
      console.log(`  (${q}) ${processo}: ${lista || 'nada'}`);
    }
  }
}

// ---------- a medição ----------

async function main() {
  mkdirSync(REGISTROS, { recursive: true });
  const limpar = [];
  /** @type {ReturnType<typeof iniciar> | undefined} */
  let a;
  /** @type {ReturnType<typeof iniciar> | undefined} */
  let b;
  /** @type {ReturnType<typeof iniciar> | undefined} */
  let g;
  const tmp = pastaTemporaria('zafo-medicao-');
  limpar.push(() => rmSync(tmp, { recursive: true, force: true }));
  try {
    console.log(`medição de memória e processador: ${MINUTOS} min de música`);
    const backend = await iniciarBackend();
    limpar.push(() => backend.parar());
    const { radioId, pasta } = await prepararRadio(backend);
    limpar.push(() => rmSync(join(pasta, '..'), { recursive: true, force: true }));

    const dados = join(tmp, 'player');
    mkdirSync(join(dados, 'config'), { recursive: true });
    const semJanela = await entrarSemJanela(dados, backend, radioId);

    // A faixa da linha de base: uma música da própria rádio, em laço.
    const manifesto = JSON.parse(readFileSync(join(pasta, 'manifesto.json'), 'utf8'));
    const musica = manifesto.faixas.find((/** @type {{tipo: string}} */ f) => f.tipo === 'musica');
    const nua = join(tmp, 'nua');
    mkdirSync(nua);
    copyFileSync(join(pasta, `${musica.id}.opus`), join(nua, 'faixa.opus'));
    writeFileSync(
      join(nua, 'pagina.html'),
      '<!doctype html><meta charset="utf-8"><title>nua</title><audio src="faixa.opus" autoplay loop></audio>\n',
    );
    const passoMs = Math.round((PASSO_GRAUS / GIRO_TOCANDO) * 1000);
    writeFileSync(
      join(nua, 'giro.html'),
      '<!doctype html><meta charset="utf-8"><title>giro</title><audio src="faixa.opus" autoplay loop></audio>' +
        '<div id="q" style="width:40px;height:40px;margin:80px;background:linear-gradient(#ddd,#777)"></div>' +
        `<script>let p = 0; const q = document.getElementById('q'); setInterval(() => ` +
        `{ p = (p + 1) % ${360 / PASSO_GRAUS}; q.style.transform = 'rotate(' + -p * ${PASSO_GRAUS} + 'deg)'; }, ${passoMs});</script>\n`,
    );

    const xvfb = await iniciarXvfb();
    limpar.push(async () => xvfb.processo.kill('SIGTERM'));
    const ambienteX = { ...process.env, DISPLAY: xvfb.tela, GDK_BACKEND: 'x11' };
    delete ambienteX.WAYLAND_DISPLAY;

    a = iniciar(
      JANELA_NUA,
      [join(nua, 'pagina.html'), join(nua, 'web')],
      { ...ambienteX, XDG_RUNTIME_DIR: nua },
      join(REGISTROS, 'nua.log'),
    );
    limpar.push(() => a?.parar());
    // O piso do giro, antes do player: (a) e (a') lado a lado por um minuto e
    // meio. Depois (a') sai, para não dividir bibliotecas com os outros dois
    // e baixar o PSS deles.
    g = iniciar(
      JANELA_NUA,
      [join(nua, 'giro.html'), join(nua, 'web-giro'), 'janela nua com giro'],
      { ...ambienteX, XDG_RUNTIME_DIR: nua },
      join(REGISTROS, 'giro.log'),
    );
    limpar.push(() => g?.parar());
    await dormir(30_000);
    const giro = [];
    for (let i = 0; i < 3; i++) {
      if (i > 0) await dormir(30_000);
      giro.push({ ms: Date.now(), a: fotografar(a.processo.pid), g: fotografar(g.processo.pid) });
    }
    await g.parar();

    b = iniciar(
      EXECUTAVEL,
      [],
      {
        ...ambienteX,
        ZAFO_PASTA_DADOS: dados,
        XDG_CONFIG_HOME: join(dados, 'config'),
        XDG_RUNTIME_DIR: dados,
        ZAFO_BACKEND_URL: backend.url,
      },
      join(REGISTROS, 'player.log'),
    );
    limpar.push(() => b?.parar());

    const inicioEspera = Date.now();
    await esperar(
      () => backend.pedir('GET', '/admin/heartbeats'),
      (h) => h.some((/** @type {{faixa_atual_id: string|null}} */ x) => x.faixa_atual_id),
      'o player com janela tocando',
      120_000,
    );
    console.log(`  o player começou a tocar em ${fmt((Date.now() - inicioEspera) / 1000)} s`);

    // Fotografias a cada 30 s a partir daqui; a primeira aos 0 min.
    const PASSO_MS = 30_000;
    /** @type {{ms: number, a: ReturnType<typeof fotografar>, b: ReturnType<typeof fotografar>}[]} */
    const fotos = [];
    // Aos 2 min e no fim, também a memória por região e as reproduções já
    // relatadas, para saber em que processo e alocador fica o que cresce.
    const FOTO_DOIS_MIN = (2 * 60_000) / PASSO_MS;
    const detalhes = [];
    const t0 = Date.now();
    for (let i = 0; i <= MINUTOS * 2; i++) {
      const alvo = t0 + i * PASSO_MS;
      if (alvo > Date.now()) await dormir(alvo - Date.now());
      fotos.push({ ms: Date.now() - t0, a: fotografar(a.processo.pid), b: fotografar(b.processo.pid) });
      if (i === FOTO_DOIS_MIN || i === MINUTOS * 2) {
        detalhes.push({
          a: fotografarRegioes(a.processo.pid),
          b: fotografarRegioes(b.processo.pid),
          reproducoes: await contarReproducoes(backend),
        });
      }
    }
    const emMinuto = (/** @type {number} */ m) => fotos[Math.round(m * 2)];
    const fim = emMinuto(MINUTOS);
    const quaseFim = emMinuto(MINUTOS - 0.5);
    const doisMin = emMinuto(2);
    const umMin = emMinuto(1);
    const meio = emMinuto((1 + MINUTOS) / 2);

    // Escondidas: o player na bandeja (fechar), a nua também escondida.
    execFileSync(FECHAR_JANELA, [janelaPorTitulo(xvfb.tela, 'Zafo Player')], { env: ambienteX });
    execFileSync(FECHAR_JANELA, [janelaPorTitulo(xvfb.tela, 'janela nua')], { env: ambienteX });
    await dormir(10_000);
    const esc = [];
    for (let i = 0; i < 3; i++) {
      if (i > 0) await dormir(PASSO_MS);
      esc.push({ ms: Date.now(), a: fotografar(a.processo.pid), b: fotografar(b.processo.pid) });
    }

    console.log();
    console.log(`núcleo sem janela (entrado, rádio no cofre, sem página)`);
    imprimirMemoria('', semJanela);
    console.log();
    console.log(`depois de ${MINUTOS} min tocando (tomadas em ${MINUTOS - 0.5} e ${MINUTOS} min)`);
    imprimirMemoria('(a) WebKit cru tocando um Opus', [quaseFim.a, fim.a]);
    imprimirMemoria('(b) Zafo Player com janela', [quaseFim.b, fim.b]);

    const cpu = (/** @type {'a'|'b'|'g'} */ q, x, y) => cpuPorMinuto(x[q], y[q], y.ms - x.ms);
    const cpuA = [cpu('a', umMin, meio), cpu('a', meio, fim)];
    const cpuG = [cpu('g', giro[0], giro[1]), cpu('g', giro[1], giro[2])];
    const cpuA0 = [cpu('a', giro[0], giro[1]), cpu('a', giro[1], giro[2])];
    const cpuB = [cpu('b', umMin, meio), cpu('b', meio, fim)];
    const escA = [cpu('a', esc[0], esc[1]), cpu('a', esc[1], esc[2])];
    const escB = [cpu('b', esc[0], esc[1]), cpu('b', esc[1], esc[2])];
    console.log();
    console.log('processador, segundos por minuto de música (duas metades da medição)');
    console.log(`  (a) à vista        ${par(cpuA[0], cpuA[1], 2)} s`);
    console.log(`  (b) à vista        ${par(cpuB[0], cpuB[1], 2)} s`);
    console.log(
      `  (a') com o giro    ${par(cpuG[0], cpuG[1], 2)} s, ao lado de (a) com ${par(cpuA0[0], cpuA0[1], 2)} s`,
    );
    console.log(`  (a) escondida      ${par(escA[0], escA[1], 2)} s`);
    console.log(`  (b) na bandeja     ${par(escB[0], escB[1], 2)} s`);
    const porProcesso = (/** @type {'a'|'b'} */ q, x, y) =>
      Object.keys(y[q].cpuPorNome)
        .map(
          (nome) =>
            `${nome} ${fmt((y[q].cpuPorNome[nome] - (x[q].cpuPorNome[nome] ?? 0)) / ((y.ms - x.ms) / 60_000), 2)}`,
        )
        .join(', ');
    console.log(`  por processo, à vista: (a) ${porProcesso('a', umMin, fim)}`);
    console.log(`                         (b) ${porProcesso('b', umMin, fim)}`);
    console.log(`  por processo, escondidas: (a) ${porProcesso('a', esc[0], esc[2])}`);
    console.log(`                            (b) ${porProcesso('b', esc[0], esc[2])}`);

    const razao = (/** @type {number[]} */ x, /** @type {number[]} */ y) => [x[0] / y[0], x[1] / y[1]];
    console.log();
    console.log('razões (b)/(a) (meta entre parênteses)');
    console.log(
      `  PSS total          ${par(...razao([quaseFim.b.pss, fim.b.pss], [quaseFim.a.pss, fim.a.pss]), 2)} (≤ 1.3)`,
    );
    console.log(`  RSS total          ${par(...razao([quaseFim.b.rss, fim.b.rss], [quaseFim.a.rss, fim.a.rss]), 2)}`);
    console.log(
      `  PSS da página      ${par(...razao([quaseFim.b.pssPagina, fim.b.pssPagina], [quaseFim.a.pssPagina, fim.a.pssPagina]), 2)}`,
    );
    console.log(`  processador        ${par(...razao(cpuB, cpuA), 2)} (≤ 1.5)`);
    console.log(`  processador, piso do giro (a')/(a) ${par(...razao(cpuG, cpuA0), 2)}`);
    console.log(`  processador, (b) na bandeja / (a) à vista ${par(...razao(escB, cpuA), 2)} (≤ 1.0)`);
    console.log(`  núcleo sem janela: RSS ${par(mb(semJanela[0].rss), mb(semJanela[1].rss))} MB (meta < 25)`);

    // O PSS muda quando outros processos da máquina passam a dividir (ou
    // largam) as mesmas bibliotecas; o crescimento se lê na memória só do
    // processo (USS), que não depende dos vizinhos. A página sobe e desce
    // com a coleta de lixo do JavaScript: uma fotografia só pode cair num
    // pico ou num vale. O que mostra vazamento é o piso (o menor valor) e o
    // teto de cada trecho subindo de um trecho para o outro.
    console.log();
    const trecho = (/** @type {number} */ de, /** @type {number} */ ate) =>
      fotos.filter((f) => f.ms >= de * 60_000 - 1000 && f.ms <= ate * 60_000 + 1000);
    const inicio = trecho(1, Math.min(3, MINUTOS));
    const final = trecho(Math.max(1, MINUTOS - 2), MINUTOS);
    for (const q of /** @type {const} */ (['a', 'b'])) {
      const piso = (/** @type {typeof fotos} */ t) => Math.min(...t.map((f) => f[q].uss));
      const teto = (/** @type {typeof fotos} */ t) => Math.max(...t.map((f) => f[q].uss));
      const dispersao = Math.abs(fim[q].uss - quaseFim[q].uss);
      const crescimento = fim[q].uss - doisMin[q].uss;
      console.log(
        `crescimento do (${q}) entre 2 e ${MINUTOS} min: USS ${fmt(mb(crescimento))} MB ` +
          `(dispersão ${fmt(mb(dispersao))} MB), PSS ${fmt(mb(fim[q].pss - doisMin[q].pss))} MB; ` +
          `piso do USS ${fmt(mb(piso(inicio)))} → ${fmt(mb(piso(final)))} MB, ` +
          `teto ${fmt(mb(teto(inicio)))} → ${fmt(mb(teto(final)))} MB ` +
          `(min 1–${Math.min(3, MINUTOS)} contra ${Math.max(1, MINUTOS - 2)}–${MINUTOS})`,
      );
    }
    imprimirOndeCresceu(detalhes[0], detalhes[detalhes.length - 1]);
    console.log('USS do (b) por meio minuto (MB):', fotos.map((f) => fmt(mb(f.b.uss), 0)).join(' '));
    console.log('USS do (a) por meio minuto (MB):', fotos.map((f) => fmt(mb(f.a.uss), 0)).join(' '));
    console.log('PSS do (b) por meio minuto (MB):', fotos.map((f) => fmt(mb(f.b.pss), 0)).join(' '));
  } finally {
    a?.gravar();
    b?.gravar();
    g?.gravar();
    for (const fn of limpar.reverse()) await fn();
  }
}

await main();
