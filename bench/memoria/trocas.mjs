// Milhares de trocas de faixa numa tarde: o player com janela (Xvfb), entrado
// no backend local, tocando uma rádio de faixas Opus curtas de verdade (a de
// demonstração curta cortada em 3 s, com comerciais, músicas da marca, vinhetas, aviso e grade), ao lado de
// um WebKitGTK cru (bench_janela_nua) tocando os mesmos arquivos em laço,
// pelo mesmo caminho (fetch, Blob, endereço de objeto, um <audio>).
//
// Uso: node bench/memoria/trocas.mjs [--trocas 2000] [--minutos-max 60] [--amostra-s 15] [--duracao-s 3]
//                                     [--renovar-a-cada N]
//
// `--renovar-a-cada`: trocas até a página que toca ser trocada pela sucessora
// (sem a opção, a conta do player; 0 nunca). As trocas contam as das páginas
// somadas; as amostras tiradas com duas páginas vivas (a passagem) ficam de
// fora da conta do crescimento, e o número de páginas que tocaram sai no fim.
//
// A cada amostra: por processo da árvore (núcleo, página, rede e o vigia, se
// houver) USS, PSS, descritores e threads; da página, pelo relato que ela
// manda ao registro do núcleo, os endereços blob: vivos, os elementos de
// mídia, os ouvintes e os nós. No fim: crescimento na 1ª e na 2ª metade das
// trocas, por 1.000 trocas (inclinação dos mínimos quadrados) e o mês (12.000
// trocas) extrapolado, para o player e para a janela crua.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as dormir } from 'node:timers/promises';
import { parseArgs } from 'node:util';
import {
  EXECUTAVEL,
  PASTA_BUILD,
  RAIZ,
  esperar,
  iniciarBackend,
  iniciarPlayer,
  pastaTemporaria,
} from '../../tests/e2e/apoio.js';
import {
  arvore,
  descritoresPorEspecie,
  diferencaDeDescritores,
  fotografarPorPapel,
  iniciar,
  iniciarXvfb,
  invocar,
  papeis,
} from './processos.mjs';
import { diferencas, regioesDoProcesso } from './regioes.mjs';

const { values } = parseArgs({
  options: {
    trocas: { type: 'string', default: '2000' },
    'minutos-max': { type: 'string', default: '60' },
    'amostra-s': { type: 'string', default: '15' },
    'duracao-s': { type: 'string', default: '3' },
    'renovar-a-cada': { type: 'string' },
  },
});
const RENOVAR = values['renovar-a-cada'];
const TROCAS = Number(values.trocas);
const MINUTOS_MAX = Number(values['minutos-max']);
const AMOSTRA_MS = Number(values['amostra-s']) * 1000;
// As primeiras trocas enchem caches (decodificadores, fontes, JIT): a conta começa depois delas.
const AQUECIMENTO = Math.min(100, Math.round(TROCAS * 0.1));
const TROCAS_NO_MES = 12_000;
// Faixas de até 3 s: a troca começa 2 s antes do fim, então cada faixa soa sozinha ~1 s.
const DURACAO_S = Number(values['duracao-s']);

const EMAIL = 'trocas@zafo.local';
const SENHA = 'senha-da-medicao';
const JANELA_NUA = join(PASTA_BUILD, 'bench/bench_janela_nua');
const REGISTROS = join(RAIZ, 'out/bench-memoria');

// ---------- a rádio ----------

/** A rádio curta, com regras por contagem de músicas: todo tipo de troca acontece em minutos. */
async function prepararRadio(backend) {
  const conta = await backend.pedir('POST', '/admin/contas', { email: EMAIL, senha: SENHA, radios: ['Rádio Curta'] });
  const radioId = conta.radios[0].id;
  const pasta = join(pastaTemporaria('zafo-trocas-radio-'), 'radio');
  execFileSync(join(RAIZ, 'tools/backend-local/gerar-radio-demo'), [pasta, '--curto', '--nome', 'Rádio Curta'], {
    stdio: 'ignore',
  });
  const arquivo = join(pasta, 'manifesto.json');
  const manifesto = JSON.parse(readFileSync(arquivo, 'utf8'));
  for (const faixa of manifesto.faixas) encurtar(pasta, faixa);
  Object.assign(manifesto.regras, {
    musica_marca_a_cada_min: null,
    musica_marca_a_cada_musicas: 5,
    aviso_a_cada_min: null,
    aviso_a_cada_musicas: 11,
  });
  // sem limite diário: o comercial da padaria toca o dia todo
  for (const c of manifesto.comerciais) c.limite_diario = null;
  writeFileSync(arquivo, JSON.stringify(manifesto, null, 2));
  await backend.pedir('POST', '/admin/publicacoes', { radio_id: radioId, pasta });
  return { radioId, pasta, manifesto };
}

/**
 * Corta a faixa em DURACAO_S (com 2 s de cross-fade, uma troca a cada 1,2 s
 * mais ou menos), com os mesmos opusdec, sox e opusenc que a geram.
 * @param {string} pasta @param {{id: string, duracao_ms: number, sha256_opus: string, inicio_som_ms?: number, fim_som_ms?: number}} faixa
 */
function encurtar(pasta, faixa) {
  if (faixa.duracao_ms <= DURACAO_S * 1000) return;
  const opus = join(pasta, `${faixa.id}.opus`);
  const wav = join(pasta, `${faixa.id}.wav`);
  const curto = join(pasta, `${faixa.id}-curto.wav`);
  execFileSync('opusdec', ['--quiet', '--rate', '48000', opus, wav]);
  execFileSync('sox', [
    wav,
    '-b',
    '16',
    curto,
    'trim',
    '0',
    String(DURACAO_S),
    'fade',
    't',
    '0',
    String(DURACAO_S),
    '0.3',
  ]);
  execFileSync('opusenc', ['--quiet', '--bitrate', '64', curto, opus]);
  rmSync(wav);
  rmSync(curto);
  faixa.duracao_ms = DURACAO_S * 1000;
  faixa.sha256_opus = createHash('sha256').update(readFileSync(opus)).digest('hex');
  delete faixa.inicio_som_ms;
  delete faixa.fim_som_ms;
}

/** Entra e baixa a rádio com o núcleo sem janela, na pasta de dados que a janela usa depois. */
async function entrarSemJanela(dados, backend, radioId) {
  const player = await iniciarPlayer({ dados, ambiente: { ZAFO_BACKEND_URL: backend.url } });
  try {
    await invocar(player, 'ativar', { email: EMAIL, senha: SENHA, radioId });
    await invocar(player, 'sincronizar_agora');
  } finally {
    await player.parar();
  }
}

// ---------- a janela crua ----------

const PAGINA_NUA = (/** @type {number} */ n) => `<!doctype html><meta charset="utf-8"><title>nua</title>
<audio id="a" preload="auto"></audio>
<script>
const a = document.getElementById('a');
let i = 0;
let url = null;
let trocando = false;
// Como o player: os bytes por fetch, um endereço de objeto, o anterior revogado;
// a troca 2 s antes do fim, como o cross-fade.
async function proxima() {
  if (trocando) return;
  trocando = true;
  try {
    const b = await (await fetch('/faixa/' + (i++ % ${n}), { cache: 'no-store' })).blob();
    const novo = URL.createObjectURL(b.slice(0, b.size, 'audio/ogg'));
    a.src = novo;
    if (url) URL.revokeObjectURL(url);
    url = novo;
    await a.play();
  } catch (e) {
    setTimeout(proxima, 500);
  } finally {
    trocando = false;
  }
}
a.addEventListener('timeupdate', () => {
  if (Number.isFinite(a.duration) && a.duration - a.currentTime <= 2 && a.currentTime > 0.5) void proxima();
});
a.addEventListener('ended', () => void proxima());
a.addEventListener('error', () => void proxima());
void proxima();
</script>
`;

/** O servidor da janela crua: a página e as faixas, contando as trocas. @param {string[]} arquivos */
async function servirNua(arquivos) {
  const estado = { trocas: 0 };
  const bytes = arquivos.map((a) => readFileSync(a));
  const servidor = createServer((pedido, resposta) => {
    const faixa = pedido.url?.match(/^\/faixa\/(\d+)/);
    if (faixa) {
      estado.trocas += 1;
      resposta.writeHead(200, { 'Content-Type': 'audio/ogg', 'Cache-Control': 'no-store' });
      resposta.end(bytes[Number(faixa[1]) % bytes.length]);
      return;
    }
    resposta.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    resposta.end(PAGINA_NUA(bytes.length));
  });
  await new Promise((r) => servidor.listen(0, '127.0.0.1', () => r(undefined)));
  const endereco = /** @type {import('node:net').AddressInfo} */ (servidor.address());
  return { estado, url: `http://127.0.0.1:${endereco.port}/`, parar: () => servidor.close() };
}

// ---------- números ----------

const mb = (/** @type {number} */ kb) => kb / 1024;
const fmt = (/** @type {number} */ n, casas = 2) => (n >= 0 ? '+' : '') + n.toFixed(casas);

/** Inclinação dos mínimos quadrados de y por x. @param {number[]} x @param {number[]} y */
function inclinacao(x, y) {
  const n = x.length;
  if (n < 2) return NaN;
  const mx = x.reduce((a, b) => a + b, 0) / n;
  const my = y.reduce((a, b) => a + b, 0) / n;
  let num = 0;
  let den = 0;
  for (let i = 0; i < n; i++) {
    num += (x[i] - mx) * (y[i] - my);
    den += (x[i] - mx) ** 2;
  }
  return den === 0 ? NaN : num / den;
}

/** Mediana. @param {number[]} v */
function mediana(v) {
  const s = [...v].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s[Math.floor(s.length / 2)];
}

/**
 * Crescimento de uma série por trocas: inclinação por 1.000 trocas em cada
 * metade e no todo, e os valores na ponta (mediana de 5 amostras, para a
 * coleta de lixo não decidir).
 * @param {{trocas: number, valor: number}[]} serie
 */
function crescimento(serie) {
  const meio = serie[0].trocas + (serie[serie.length - 1].trocas - serie[0].trocas) / 2;
  const a = serie.filter((p) => p.trocas <= meio);
  const b = serie.filter((p) => p.trocas >= meio);
  // o último quarto das trocas: uma curva que amansa (caches e alocadores
  // enchendo) mostra ali o ritmo de depois, que um mês de loja segue
  const quarto = serie.filter((p) => p.trocas >= serie[0].trocas + (serie.at(-1).trocas - serie[0].trocas) * 0.75);
  const por1000 = (/** @type {typeof serie} */ s) =>
    1000 *
    inclinacao(
      s.map((p) => p.trocas),
      s.map((p) => p.valor),
    );
  const ponta = (/** @type {typeof serie} */ s) => mediana(s.map((p) => p.valor));
  return {
    inicio: ponta(serie.slice(0, 5)),
    meio: ponta(serie.filter((p) => Math.abs(p.trocas - meio) <= (meio - serie[0].trocas) * 0.1)),
    fim: ponta(serie.slice(-5)),
    primeira: por1000(a),
    segunda: por1000(b),
    todo: por1000(serie),
    ultimoQuarto: por1000(quarto),
    faixaPrimeira: [Math.min(...a.map((p) => p.valor)), Math.max(...a.map((p) => p.valor))],
    faixaSegunda: [Math.min(...b.map((p) => p.valor)), Math.max(...b.map((p) => p.valor))],
    min: Math.min(...serie.map((p) => p.valor)),
    max: Math.max(...serie.map((p) => p.valor)),
  };
}

/**
 * A tabela de um lado (player ou janela crua).
 * @param {string} rotulo
 * @param {{trocas: number, papeis: ReturnType<typeof fotografarPorPapel>}[]} amostras
 */
function tabela(rotulo, amostras) {
  const nomes = [...new Set(amostras.flatMap((a) => Object.keys(a.papeis)))];
  /** @type {Record<string, any>} */
  const saida = {};
  console.log(`\n${rotulo}: ${amostras[0].trocas} → ${amostras.at(-1)?.trocas} trocas medidas`);
  console.log(
    '  processo  medida    início     1ª metade  2ª metade  por 1.000  mês (12.000)  último ¼  mín–máx (após o aquecimento)',
  );
  for (const nome of nomes) {
    const presentes = amostras.filter((a) => a.papeis[nome]);
    if (presentes.length < 4) continue;
    saida[nome] = {};
    for (const medida of /** @type {const} */ (['uss', 'pss', 'fds', 'threads'])) {
      const memoria = medida === 'uss' || medida === 'pss';
      const serie = presentes.map((a) => ({
        trocas: a.trocas,
        valor: memoria ? mb(a.papeis[nome][medida]) : a.papeis[nome][medida],
      }));
      const c = crescimento(serie);
      saida[nome][medida] = c;
      if (memoria) {
        console.log(
          `  ${nome.padEnd(9)} ${medida.padEnd(8)} ${c.inicio.toFixed(2).padStart(7)} MB ` +
            `${fmt(c.primeira).padStart(9)} ${fmt(c.segunda).padStart(10)} ${fmt(c.todo).padStart(10)} ` +
            `${fmt((c.todo * TROCAS_NO_MES) / 1000, 1).padStart(10)}  ${fmt(c.ultimoQuarto).padStart(9)}  ` +
            `${c.min.toFixed(2)}–${c.max.toFixed(2)}`,
        );
      } else {
        // descritores e threads: o que importa é o piso e o teto de cada metade; os dois
        // subindo é um degrau que ficou (uma conexão a mais num instante não é)
        console.log(
          `  ${nome.padEnd(9)} ${medida.padEnd(8)} ${String(c.inicio).padStart(7)}    ` +
            `${`${c.faixaPrimeira[0]}–${c.faixaPrimeira[1]}`.padStart(9)} ${`${c.faixaSegunda[0]}–${c.faixaSegunda[1]}`.padStart(10)}` +
            `${c.faixaSegunda[0] > c.faixaPrimeira[0] && c.faixaSegunda[1] > c.faixaPrimeira[1] ? '  subiu' : '  sem degrau'}`,
        );
      }
    }
  }
  console.log(
    '  (memória: 1ª e 2ª metade, o todo e o último quarto em MB por 1.000 trocas, inclinação dos mínimos quadrados;\n' +
      '   mês = todo × 12;\n' +
      '   descritores e threads: mínimo–máximo em cada metade)',
  );
  return saida;
}

/** O tamanho do -wal e do -shm do armazenamento local da página, em kB. @param {string} dados */
function armazenamentoLocal(dados) {
  const pasta = join(dados, 'web/dados/localstorage');
  const soma = (/** @type {string} */ fim) => {
    try {
      return readdirSync(pasta)
        .filter((n) => n.endsWith(fim))
        .reduce((t, n) => t + statSync(join(pasta, n)).size / 1024, 0);
    } catch {
      return 0;
    }
  };
  return { wal: soma('-wal'), shm: soma('-shm') };
}

/** A soma do tamanho dos arquivos de uma pasta. @param {string} pasta */
function tamanhoDaPasta(pasta) {
  try {
    return readdirSync(pasta).reduce((t, nome) => t + statSync(join(pasta, nome)).size, 0);
  } catch {
    return 0;
  }
}

// ---------- a medição ----------

async function main() {
  mkdirSync(REGISTROS, { recursive: true });
  /** @type {(() => unknown)[]} */
  const limpar = [];
  /** @type {ReturnType<typeof iniciar> | undefined} */
  let nua;
  /** @type {ReturnType<typeof iniciar> | undefined} */
  let player;
  const tmp = pastaTemporaria('zafo-trocas-');
  limpar.push(() => rmSync(tmp, { recursive: true, force: true }));
  const comeco = Date.now();
  try {
    console.log(
      `trocas de faixa: até ${TROCAS} trocas (no máximo ${MINUTOS_MAX} min), amostra a cada ${AMOSTRA_MS / 1000} s`,
    );
    const backend = await iniciarBackend();
    limpar.push(() => backend.parar());
    const { radioId, pasta, manifesto } = await prepararRadio(backend);
    limpar.push(() => rmSync(join(pasta, '..'), { recursive: true, force: true }));
    const duracoes = manifesto.faixas.map((/** @type {{duracao_ms: number}} */ f) => f.duracao_ms / 1000);
    console.log(
      `  rádio: ${manifesto.faixas.length} faixas de ${Math.min(...duracoes).toFixed(1)} a ${Math.max(...duracoes).toFixed(1)} s`,
    );

    const dados = join(tmp, 'player');
    mkdirSync(join(dados, 'config'), { recursive: true });
    await entrarSemJanela(dados, backend, radioId);

    const servidorNua = await servirNua(
      manifesto.faixas.map((/** @type {{id: string}} */ f) => join(pasta, `${f.id}.opus`)),
    );
    limpar.push(() => servidorNua.parar());
    const xvfb = await iniciarXvfb();
    limpar.push(() => xvfb.processo.kill('SIGTERM'));
    const ambienteX = { ...process.env, DISPLAY: xvfb.tela, GDK_BACKEND: 'x11' };
    delete ambienteX.WAYLAND_DISPLAY;

    const nuaDados = join(tmp, 'nua');
    mkdirSync(nuaDados);
    nua = iniciar(
      JANELA_NUA,
      [servidorNua.url, join(nuaDados, 'web')],
      { ...ambienteX, XDG_RUNTIME_DIR: nuaDados },
      join(REGISTROS, 'trocas-nua.log'),
    );
    limpar.push(() => nua?.parar());

    /** @type {Record<string, any> | null} */
    let relato = null;
    // a sucessora conta as trocas dela do zero: a conta somada segue
    let trocasDasAnteriores = 0;
    let ultimasTocadas = 0;
    let linhas = 0;
    let resto = '';
    player = iniciar(
      EXECUTAVEL,
      [],
      {
        ...ambienteX,
        ZAFO_PASTA_DADOS: dados,
        XDG_CONFIG_HOME: join(dados, 'config'),
        XDG_RUNTIME_DIR: dados,
        ZAFO_BACKEND_URL: backend.url,
        ZAFO_RELATO_PAGINA_S: String(Math.max(1, Math.round(AMOSTRA_MS / 3000))),
        ...(RENOVAR === undefined ? {} : { ZAFO_TROCAS_POR_RENOVACAO: RENOVAR }),
      },
      join(REGISTROS, 'trocas-player.log'),
      (pedaco) => {
        const partes = (resto + pedaco).split('\n');
        resto = partes.pop() ?? '';
        linhas += partes.length;
        for (const linha of partes) {
          const achou = linha.match(/página: (\{.*\})\s*$/);
          if (!achou) continue;
          try {
            const lido = JSON.parse(achou[1]);
            if (lido.tocadas < ultimasTocadas) trocasDasAnteriores += ultimasTocadas;
            ultimasTocadas = lido.tocadas;
            relato = { ...lido, tocadas: trocasDasAnteriores + lido.tocadas };
          } catch {
            // linha cortada no limite do registro
          }
        }
      },
    );
    limpar.push(() => player?.parar());
    const raizPlayer = /** @type {number} */ (player.processo.pid);
    const raizNua = /** @type {number} */ (nua.processo.pid);

    await esperar(
      async () => relato,
      (r) => r !== null && r.tocadas >= AQUECIMENTO,
      `o player tocar ${AQUECIMENTO} faixas`,
      10 * 60_000,
    );
    const trocasNuaAntes = servidorNua.estado.trocas;
    const regioesAntes = arvore(raizPlayer).map((p) => ({
      pid: p.pid,
      nome: p.nome,
      regioes: regioesDoProcesso(p.pid),
      descritores: descritoresPorEspecie(p.pid),
    }));
    const regioesNuaAntes = arvore(raizNua).map((p) => ({
      pid: p.pid,
      nome: p.nome,
      regioes: regioesDoProcesso(p.pid),
    }));
    console.log(`  aquecimento: ${AQUECIMENTO} trocas em ${((Date.now() - comeco) / 60_000).toFixed(1)} min`);

    /** @type {{ms: number, trocas: number, papeis: ReturnType<typeof fotografarPorPapel>, relato: any, pagina: number | null}[]} */
    const amostras = [];
    /** @type {{ms: number, trocas: number, papeis: ReturnType<typeof fotografarPorPapel>}[]} */
    const amostrasNua = [];
    let maiorWal = 0;
    let passagens = 0;
    /** @type {Set<number>} */
    const paginasQueTocaram = new Set();
    /** @type {number | null} o processo da página na última amostra */
    let paginaAgora = null;
    const t0 = Date.now();
    const limite = t0 + MINUTOS_MAX * 60_000;
    for (let i = 0; ; i++) {
      const alvo = t0 + i * AMOSTRA_MS;
      if (alvo > Date.now()) await dormir(alvo - Date.now());
      const r = /** @type {Record<string, any>} */ (relato);
      const papeisAgora = fotografarPorPapel(raizPlayer);
      for (const p of papeis(arvore(raizPlayer), raizPlayer)) {
        if (p.papel !== 'página') continue;
        paginasQueTocaram.add(p.pid);
        paginaAgora = p.pid;
      }
      // duas páginas vivas: a sucessora esperando ou a anterior acabando o fade
      if ((papeisAgora['página']?.n ?? 0) > 1) {
        passagens += 1;
        if (r.tocadas - AQUECIMENTO >= TROCAS || Date.now() >= limite) break;
        continue;
      }
      amostras.push({ ms: Date.now() - t0, trocas: r.tocadas, papeis: papeisAgora, relato: r, pagina: paginaAgora });
      amostrasNua.push({ ms: Date.now() - t0, trocas: servidorNua.estado.trocas, papeis: fotografarPorPapel(raizNua) });
      if (i % 20 === 0) {
        const p = amostras.at(-1)?.papeis ?? {};
        const local = armazenamentoLocal(dados);
        maiorWal = Math.max(maiorWal, local.wal);
        console.log(
          `  ${((Date.now() - t0) / 60_000).toFixed(1)} min: ${r.tocadas} trocas (crua ${servidorNua.estado.trocas}); ` +
            Object.entries(p)
              .map(([n, v]) => `${n} ${mb(v.uss).toFixed(1)} MB ${v.fds} fd ${v.threads} th`)
              .join(', ') +
            `; localStorage -wal ${(local.wal / 1024).toFixed(1)} MB, -shm ${local.shm.toFixed(0)} kB`,
        );
      }
      if (r.tocadas - AQUECIMENTO >= TROCAS || Date.now() >= limite) break;
    }
    const duracaoMin = (Date.now() - t0) / 60_000;
    const regioesDepois = arvore(raizPlayer).map((p) => ({
      pid: p.pid,
      nome: p.nome,
      regioes: regioesDoProcesso(p.pid),
      descritores: descritoresPorEspecie(p.pid),
    }));
    const regioesNuaDepois = arvore(raizNua).map((p) => ({
      pid: p.pid,
      nome: p.nome,
      regioes: regioesDoProcesso(p.pid),
    }));
    const reproducoes = await backend.pedir('GET', '/admin/reproducoes');
    const tiposTocados = {};
    const tipoDe = new Map(manifesto.faixas.map((/** @type {{id: string, tipo: string}} */ f) => [f.id, f.tipo]));
    for (const rep of reproducoes)
      tiposTocados[tipoDe.get(rep.faixa_id) ?? '?'] = (tiposTocados[tipoDe.get(rep.faixa_id) ?? '?'] ?? 0) + 1;

    const trocasPlayer = amostras.at(-1).trocas - amostras[0].trocas;
    const trocasNua = amostrasNua.at(-1).trocas - amostrasNua[0].trocas;
    console.log(
      `\nmedição: ${duracaoMin.toFixed(1)} min depois do aquecimento (${((Date.now() - comeco) / 60_000).toFixed(1)} min ao todo); ` +
        `player ${trocasPlayer} trocas (${((duracaoMin * 60) / trocasPlayer).toFixed(2)} s por troca), janela crua ${trocasNua}`,
    );
    console.log(`  reproduções relatadas ao backend por tipo: ${JSON.stringify(tiposTocados)}`);
    console.log(
      `  páginas que tocaram: ${paginasQueTocaram.size} (processos); amostras fora da conta por caírem numa passagem: ${passagens}`,
    );
    // Cada processo de página na vida dele: a conta por metade junta processos diferentes.
    for (const pid of new Set(amostras.map((a) => a.pagina))) {
      const dela = amostras.filter((a) => a.pagina === pid).map((a) => a.papeis['página']);
      const fds = dela.map((p) => p.fds);
      console.log(
        `  página ${pid}: ${dela.length} amostras, USS ${mb(dela[0].uss).toFixed(1)} → ${mb(dela.at(-1).uss).toFixed(1)} MB, ` +
          `descritores ${Math.min(...fds)}–${Math.max(...fds)}, threads ${Math.min(...dela.map((p) => p.threads))}–${Math.max(...dela.map((p) => p.threads))}`,
      );
    }
    const resultado = {
      duracaoMin,
      trocasPlayer,
      trocasNua,
      player: tabela('(b) Zafo Player com janela', amostras),
      nua: tabela('(a) WebKit cru, mesmas faixas em laço', amostrasNua),
    };

    // O que a página segura, do relato dela.
    console.log('\na página (relato ao registro do núcleo), início → meio → fim, e o máximo');
    const meio = amostras[Math.floor(amostras.length / 2)].relato;
    for (const campo of ['enderecos', 'midias_criadas', 'midias_no_documento', 'ouvintes', 'nos', 'heap']) {
      const v = amostras.map((a) => a.relato[campo]);
      console.log(
        `  ${campo.padEnd(20)} ${v[0]} → ${meio[campo]} → ${v.at(-1)}; máximo ${Math.max(...v.map((x) => Number(x ?? 0)))}` +
          (campo === 'heap' && v[0] === null ? ' (o WebKitGTK não mostra o heap à página)' : ''),
      );
    }

    // Onde o USS mudou, por região, do fim do aquecimento ao fim.
    console.log('\nonde o USS mudou do aquecimento ao fim (≥ 0,3 MB por região)');
    for (const [rotulo, antes, depois] of /** @type {const} */ ([
      ['(b)', regioesAntes, regioesDepois],
      ['(a)', regioesNuaAntes, regioesNuaDepois],
    ])) {
      for (const p of depois) {
        const inicio = antes.find((x) => x.pid === p.pid);
        if (!inicio) continue;
        const lista = diferencas(inicio.regioes, p.regioes, 300)
          .map((d) => `${d.nome} ${d.kb > 0 ? '+' : ''}${mb(d.kb).toFixed(1)}`)
          .join(', ');
        console.log(`  ${rotulo} ${p.nome} ${p.pid}: ${lista || 'nada'}`);
      }
    }

    // Os descritores do player por espécie, do aquecimento ao fim (um instante
    // cada: uma conexão de passagem aparece aqui sem ter ficado).
    console.log('\ndescritores do player por espécie, do aquecimento ao fim');
    for (const p of regioesDepois) {
      const inicio = regioesAntes.find((x) => x.pid === p.pid);
      if (inicio) console.log(`  ${p.nome} ${p.pid}: ${diferencaDeDescritores(inicio.descritores, p.descritores)}`);
    }

    // O registro do núcleo: linhas por troca e a pasta.
    const pastaLogs = join(dados, 'logs');
    console.log(
      `\nregistro do núcleo: ${linhas} linhas na saída (com os relatos da página), ${(linhas / Math.max(1, amostras.at(-1).trocas)).toFixed(2)} por troca; ` +
        `pasta de logs ${(tamanhoDaPasta(pastaLogs) / 1024).toFixed(0)} kB`,
    );
    console.log(
      `papéis na árvore do player: ${papeis(arvore(raizPlayer), raizPlayer)
        .map((p) => `${p.papel} (${p.nome})`)
        .join(', ')}`,
    );
    writeFileSync(join(REGISTROS, 'trocas.json'), JSON.stringify({ ...resultado, amostras, amostrasNua }, null, 1));
    console.log(`amostras em ${join(REGISTROS, 'trocas.json')}`);
    void trocasNuaAntes;
  } finally {
    nua?.gravar();
    player?.gravar();
    for (const fn of limpar.reverse()) await fn();
  }
}

await main();
