// Apoio dos testes de ponta a ponta: o zafo-player de verdade sem janela,
// numa pasta de dados própria, e o Chromium do Debian guiado pelo Playwright.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, readFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const RAIZ = resolve(import.meta.dirname, '../..');
export const PASTA_BUILD = process.env.ZAFO_BUILD ?? join(RAIZ, 'build');
// O player de outra compilação (o .exe do Windows) e o programa que o roda
// (wine64): o mesmo cenário contra o backend local deste Linux.
export const EXECUTAVEL = process.env.ZAFO_PLAYER ?? join(PASTA_BUILD, 'src/zafo-player');
export const EMULADOR = process.env.ZAFO_PLAYER_EMULADOR ?? '';
export const PASTA_CAPTURAS = process.env.ZAFO_CAPTURAS ?? join(RAIZ, 'out/capturas');
export const FERRAMENTA_COFRE = join(PASTA_BUILD, 'tests/ferramentas/zafo-cofre-teste');

export const ARGS_CHROMIUM = [
  '--headless=new',
  '--no-sandbox',
  '--disable-gpu',
  '--autoplay-policy=no-user-gesture-required',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-default-apps',
  '--disable-extensions',
  '--mute-audio',
];

/** Uma pasta temporária nova. */
export function pastaTemporaria(prefixo = 'zafo-e2e-') {
  return mkdtempSync(join(tmpdir(), prefixo));
}

/**
 * Sobe o player sem janela e espera o endereço da página na saída padrão.
 * `executavel` troca o programa (uma cópia que pode ser substituída).
 * @param {{dados?: string, ambiente?: Record<string, string>, executavel?: string}} [opcoes]
 */
export async function iniciarPlayer(opcoes = {}) {
  const dados = opcoes.dados ?? pastaTemporaria();
  const config = join(dados, 'config');
  mkdirSync(config, { recursive: true });
  const executavel = opcoes.executavel ?? EXECUTAVEL;
  const [programa, ...argumentos] = EMULADOR ? [EMULADOR, executavel] : [executavel];
  const processo = spawn(programa, [...argumentos, '--sem-janela'], {
    env: {
      ...process.env,
      ZAFO_PASTA_DADOS: dados,
      XDG_CONFIG_HOME: config,
      XDG_RUNTIME_DIR: dados,
      ZAFO_BACKEND_URL: 'http://127.0.0.1:9',
      ...opcoes.ambiente,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  /** @type {string[]} */
  const linhas = [];
  /** @type {(() => boolean)[]} quem espera uma linha; devolve true quando ela chegou */
  const esperas = [];
  const leitor = createInterface({ input: processo.stdout });
  const url = await new Promise((resolver, rejeitar) => {
    leitor.on('line', (linha) => {
      linhas.push(linha);
      if (linha.startsWith('http://127.0.0.1:')) resolver(linha.trim());
    });
    leitor.on('line', () => {
      for (const espera of esperas.splice(0)) {
        if (!espera()) esperas.push(espera);
      }
    });
    processo.on('exit', (codigo) => rejeitar(new Error(`zafo-player saiu com ${codigo}: ${linhas.join('\n')}`)));
  });
  return {
    dados,
    ...(await acessoDaLinha(url)),
    linhas,
    processo,
    /**
     * A primeira linha da saída, da posição `desde` em diante, que casa com `padrao`.
     * @param {RegExp} padrao @param {number} desde @param {number} [prazoMs]
     * @returns {Promise<string>}
     */
    esperarLinha(padrao, desde, prazoMs = 60_000) {
      return new Promise((resolver, rejeitar) => {
        const prazo = setTimeout(
          () => rejeitar(new Error(`esperei demais pela linha ${padrao}: ${linhas.slice(desde).join('\n')}`)),
          prazoMs,
        );
        const achou = () => {
          const linha = linhas.slice(desde).find((l) => padrao.test(l));
          if (linha === undefined) return false;
          clearTimeout(prazo);
          resolver(linha);
          return true;
        };
        if (!achou()) esperas.push(achou);
      });
    },
    async parar() {
      // morto por um sinal (um teste de queda), o processo já saiu
      if (processo.exitCode === null && processo.signalCode === null) {
        const fim = new Promise((r) => processo.once('exit', r));
        processo.kill('SIGTERM');
        await fim;
      }
      if (!opcoes.dados) rmSync(dados, { recursive: true, force: true });
    },
  };
}

/**
 * O acesso à ponte pelo endereço que o player imprimiu: o código de uso único
 * dele é trocado pelo token, como a página faz. `url` é a linha impressa (o
 * código dela já foi usado); `endereco(papel)` dá um endereço novo da página,
 * com código próprio, como a concha abre.
 * @param {string} url
 */
export async function acessoDaLinha(url) {
  const { origin: origem, hash } = new URL(url);
  const codigo = new URLSearchParams(hash.slice(1)).get('c') ?? '';
  const troca = await fetch(`${origem}/sessao`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ codigo }),
  });
  if (!troca.ok) throw new Error(`o código de ${url} não valeu: ${troca.status} ${await troca.text()}`);
  const token = String((await troca.json()).token);
  return {
    url,
    origem,
    token,
    /** @param {'unica' | 'tocador' | 'telas'} [papel] */
    async endereco(papel = 'unica') {
      const r = await fetch(`${origem}/sessao/codigo`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}` },
      });
      if (!r.ok) throw new Error(`sem código novo: ${r.status}`);
      const busca = papel === 'unica' ? '' : `?papel=${papel}`;
      return `${origem}/${busca}#c=${(await r.json()).codigo}`;
    },
  };
}

/** Abre o Chromium headless; devolve o navegador. */
export function abrirNavegador() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: ARGS_CHROMIUM });
}

/**
 * Abre a página do player e guarda as violações de política de conteúdo.
 * @param {import('playwright-core').Browser} navegador
 * @param {string} url
 */
export async function abrirPagina(navegador, url) {
  const contexto = await navegador.newContext();
  const pagina = await contexto.newPage();
  /** @type {string[]} */
  const violacoes = [];
  /** @type {string[]} */
  const errosConsole = [];
  pagina.on('console', (msg) => {
    const texto = msg.text();
    if (/Content Security Policy/i.test(texto)) violacoes.push(texto);
    if (msg.type() === 'error') errosConsole.push(texto);
  });
  pagina.on('pageerror', (erro) => errosConsole.push(String(erro)));
  await pagina.goto(url);
  return { contexto, pagina, violacoes, errosConsole };
}

/** Grava uma entrada no cofre da pasta de dados (com a chave do aparelho). */
export function gravarNoCofre(dados, nome, conteudo) {
  execFileSync(FERRAMENTA_COFRE, ['gravar', dados, nome, '-'], { input: conteudo });
}

/** Faz um Opus de verdade: `segundos` de um tom, com sox e opusenc. */
export function gerarOpus(pasta, nome, segundos = 3, frequencia = 440) {
  const wav = join(pasta, `${nome}.wav`);
  const opus = join(pasta, `${nome}.opus`);
  execFileSync('sox', [
    '-n',
    '-r',
    '48000',
    '-c',
    '2',
    '-b',
    '16',
    wav,
    'synth',
    String(segundos),
    'sine',
    String(frequencia),
    'vol',
    '0.3',
  ]);
  execFileSync('opusenc', ['--quiet', wav, opus]);
  return opus;
}

/**
 * Deixa o computador ativado na rádio Café Aurora (o registro que a entrada grava).
 * @param {string} dados
 */
export function gravarAtivacaoCafeAurora(dados) {
  gravarNoCofre(
    dados,
    'ativacao',
    JSON.stringify({
      dispositivo_id: 'd1',
      radio_id: 'cafe-aurora',
      radio_nome: 'Café Aurora',
      radio_slug: 'cafe-aurora',
      token: 't'.repeat(32),
      versao_publicada: 1,
    }),
  );
}

/**
 * Grava o manifesto corrente no cofre, no registro que o núcleo guarda.
 * @param {string} dados
 * @param {unknown} manifesto
 */
export function gravarManifesto(dados, manifesto, versao = 1) {
  const registro = { versao, sha256: null, recebido_ms: Date.now(), manifesto };
  gravarNoCofre(dados, 'manifesto', JSON.stringify(registro));
}

/** Regras de uma rádio só de músicas, sem intervalo de repetição, com 2 s de cross-fade. */
export const REGRAS_SO_MUSICAS = Object.freeze({
  comercial_a_cada_musicas: null,
  comercial_a_cada_min: null,
  musica_marca_a_cada_min: null,
  musica_marca_a_cada_musicas: null,
  intervalo_repeticao_min: 0,
  vinheta_a_cada_musicas: null,
  vinheta_a_cada_min: null,
  aviso_a_cada_musicas: null,
  aviso_a_cada_min: null,
  crossfade_ms: 2000,
});

/**
 * Faixas de tom (Opus de verdade) gravadas no cofre com o id de cada uma;
 * devolve as entradas de manifesto correspondentes. Ids em `foraDoCofre`
 * entram no manifesto sem arquivo no cofre.
 * @param {string} dados pasta de dados do player
 * @param {{id: string, tipo?: string, segundos?: number, extra?: Record<string, unknown>}[]} faixas
 * @param {Set<string>} [foraDoCofre]
 */
export function faixasDeTom(dados, faixas, foraDoCofre = new Set()) {
  const pasta = pastaTemporaria('zafo-tons-');
  try {
    return faixas.map(({ id, tipo = 'musica', segundos = 3, extra = {} }, i) => {
      const opus = readFileSync(gerarOpus(pasta, id, segundos, 220 + 55 * (i % 12)));
      if (!foraDoCofre.has(id)) gravarNoCofre(dados, id, opus);
      return {
        id,
        tipo,
        titulo: `Tom ${id}`,
        artista: null,
        duracao_ms: Math.round(segundos * 1000),
        sha256_opus: createHash('sha256').update(opus).digest('hex'),
        etiquetas: [],
        ...extra,
      };
    });
  } finally {
    rmSync(pasta, { recursive: true, force: true });
  }
}

export const BACKEND_LOCAL = join(PASTA_BUILD, 'tools/backend-local/zafo-backend-local');

/**
 * Sobe o backend local numa pasta própria, com a administração de testes.
 * @returns {Promise<{url: string, admin: string, processo: import('node:child_process').ChildProcess, parar: () => Promise<void>, pedir: (metodo: string, caminho: string, corpo?: unknown) => Promise<any>}>}
 */
export async function iniciarBackend() {
  const dados = pastaTemporaria('zafo-backend-e2e-');
  const processo = spawn(BACKEND_LOCAL, ['servir', '--dados', dados, '--porta', '0', '--admin-porta', '0'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const leitor = createInterface({ input: processo.stdout });
  /** @type {Record<string, string>} */
  const enderecos = {};
  await new Promise((resolver, rejeitar) => {
    leitor.on('line', (linha) => {
      const publico = linha.match(/ouvindo em (http\S+)/);
      const admin = linha.match(/Administração \(só testes\) em (http\S+)/);
      if (publico) enderecos.url = publico[1];
      if (admin) enderecos.admin = admin[1];
      if (enderecos.url && enderecos.admin) resolver(undefined);
    });
    processo.on('exit', (codigo) => rejeitar(new Error(`backend local saiu com ${codigo}`)));
  });
  /** @param {string} metodo @param {string} caminho @param {unknown} [corpo] */
  async function pedir(metodo, caminho, corpo) {
    const resposta = await fetch(`${enderecos.admin}${caminho}`, {
      method: metodo,
      headers: { 'Content-Type': 'application/json' },
      body: corpo === undefined ? undefined : JSON.stringify(corpo),
    });
    const texto = await resposta.text();
    if (!resposta.ok) throw new Error(`${metodo} ${caminho}: ${resposta.status} ${texto}`);
    return texto ? JSON.parse(texto) : null;
  }
  return {
    url: enderecos.url,
    admin: enderecos.admin,
    processo,
    pedir,
    async parar() {
      // morto por um sinal (um teste de queda), o processo já saiu
      if (processo.exitCode === null && processo.signalCode === null) {
        const fim = new Promise((r) => processo.once('exit', r));
        processo.kill('SIGTERM');
        await fim;
      }
      rmSync(dados, { recursive: true, force: true });
    },
  };
}

/**
 * Espera uma condição assíncrona ficar verdadeira (sem dormir um tempo fixo).
 * @template T
 * @param {() => Promise<T>} ler
 * @param {(valor: T) => boolean} pronto
 * @param {string} oQue
 * @param {number} [prazoMs]
 */
export async function esperar(ler, pronto, oQue, prazoMs = 60_000) {
  const limite = Date.now() + prazoMs;
  let ultimo;
  while (Date.now() < limite) {
    ultimo = await ler();
    if (pronto(ultimo)) return ultimo;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`esperei demais: ${oQue} (último valor: ${JSON.stringify(ultimo)?.slice(0, 500)})`);
}

/**
 * Salva uma captura da página em PASTA_CAPTURAS, sem animações a meio caminho.
 * @param {import('playwright-core').Page} pagina
 * @param {string} nome
 */
export async function capturar(pagina, nome) {
  await pagina.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => {})),
    ),
  );
  await pagina.screenshot({ path: join(PASTA_CAPTURAS, `${nome}.png`) });
}

const AXE = join(RAIZ, 'node_modules/axe-core/axe.min.js');

/**
 * Audita a tela como está com o axe-core (regras WCAG 2 A e AA), depois de
 * terminarem as transições e a revelação do tema; devolve cada elemento
 * reprovado como "regra: seletor".
 * @param {import('playwright-core').Page} pagina
 * @returns {Promise<string[]>}
 */
export async function auditarAcessibilidade(pagina) {
  // pelo protocolo do navegador, sem passar pela política de conteúdo da página
  if (!(await pagina.evaluate(() => 'axe' in window))) await pagina.evaluate(readFileSync(AXE, 'utf8'));
  await pagina.waitForFunction(
    () =>
      document
        .getAnimations()
        .every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity),
    null,
    { timeout: 5000, polling: 50 },
  );
  return pagina.evaluate(async () => {
    const axe = /** @type {any} */ (window).axe;
    const r = await axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa'] } });
    return r.violations.flatMap((/** @type {any} */ v) =>
      v.nodes.map((/** @type {any} */ n) => `${v.id}: ${n.target.join(' ')}`),
    );
  });
}
