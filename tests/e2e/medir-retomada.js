// Apoio da retomada de ponta a ponta (o teste e bench/retomada.bench.js): a
// rádio de tons publicada no backend local, o som da página ouvido por um
// analisador próprio e cada tipo de reinício, do fim do processo (ou do começo
// da recarga, a troca de versão) até o som voltar.
import { readdirSync, readFileSync, rmSync, copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { createHash, randomUUID } from 'node:crypto';
import { join } from 'node:path';
import {
  abrirNavegador,
  acessoDaLinha,
  esperar,
  gerarOpus,
  iniciarBackend,
  iniciarPlayer,
  pastaTemporaria,
  REGRAS_SO_MUSICAS,
} from './apoio.js';
import { prepararAtualizacoes } from './versao-de-teste.js';

// o mesmo limiar do vigia de som
export const LIMIAR_DB = -60;

/**
 * Roda na página antes dos módulos dela: cada elemento de áudio ganha, no
 * primeiro play, um analisador próprio (fonte → analisador e saída); uma
 * leitura a cada 20 ms anota o primeiro instante (relógio de parede) com som
 * acima do limiar e a posição do elemento que soava, e depois dele o maior
 * vão entre duas leituras com som (`zerarVao` recomeça a conta). Anota também
 * cada informar_tocando, o primeiro pedido para ceder a vez e, dos últimos 60 s, o nível de cada leitura
 * (instante e dB do elemento mais alto; -Infinity em silêncio).
 * @param {number} limiarDb
 */
export function instrumentarSom(limiarDb) {
  const m = {
    tocando: /** @type {[number, string | null][]} */ ([]),
    elementos: /** @type {{ el: HTMLMediaElement, analisador: AnalyserNode, dados: Float32Array }[]} */ ([]),
    primeiroSom: /** @type {number | null} */ (null),
    posicaoNoSom: /** @type {number | null} */ (null),
    ultimoSom: /** @type {number | null} */ (null),
    maiorVaoMs: 0,
    cedeuEm: /** @type {number | null} */ (null),
    amostras: /** @type {[number, number][]} */ ([]),
    zerarVao() {
      m.maiorVaoMs = 0;
      m.ultimoSom = m.ultimoSom === null ? null : agora();
    },
  };
  // @ts-ignore
  window.__som = m;
  const agora = () => performance.timeOrigin + performance.now();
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
        analisador.fftSize = 1024;
        fonte.connect(analisador);
        fonte.connect(contexto.destination);
        m.elementos.push({ el: this, analisador, dados: new Float32Array(analisador.fftSize) });
      } catch (erro) {
        console.error('medida: elemento sem analisador', erro);
      }
    }
    return tocar.call(this);
  };
  const buscar = window.fetch;
  window.fetch = function (entrada, init) {
    const url = String(entrada instanceof Request ? entrada.url : entrada);
    if (url.includes('/vez/ceder')) m.cedeuEm ??= agora();
    if (url.includes('/ipc/informar_tocando')) {
      try {
        m.tocando.push([agora(), JSON.parse(String(init?.body ?? '{}')).faixaId ?? null]);
      } catch {
        m.tocando.push([agora(), '?']);
      }
    }
    return buscar.call(this, entrada, init);
  };
  setInterval(() => {
    const t = agora();
    let maisAlto = -Infinity;
    /** @type {HTMLMediaElement | null} */
    let soando = null;
    for (const { el, analisador, dados } of m.elementos) {
      analisador.getFloatTimeDomainData(/** @type {Float32Array<ArrayBuffer>} */ (dados));
      let soma = 0;
      for (const x of dados) soma += x * x;
      const db = soma > 0 ? 10 * Math.log10(soma / dados.length) : -Infinity;
      if (db >= limiarDb) soando ??= el;
      maisAlto = Math.max(maisAlto, db);
    }
    m.amostras.push([t, maisAlto]);
    if (m.amostras.length > 3000) m.amostras.splice(0, m.amostras.length - 3000);
    if (soando === null) return;
    if (m.primeiroSom === null) {
      m.primeiroSom = t;
      m.posicaoNoSom = soando.currentTime;
    }
    if (m.ultimoSom !== null) m.maiorVaoMs = Math.max(m.maiorVaoMs, t - m.ultimoSom);
    m.ultimoSom = t;
  }, 20);
}

/**
 * O que a página ouviu e mandou até agora.
 * @param {import('playwright-core').Page} pagina
 */
export function lerSom(pagina) {
  return pagina.evaluate(() => {
    const m = /** @type {any} */ (window).__som;
    const soando = m.elementos
      .map((/** @type {any} */ e) => e.el)
      .filter((/** @type {HTMLMediaElement} */ el) => el.getAttribute('src') && !el.paused && el.volume > 0);
    return {
      primeiroSom: /** @type {number | null} */ (m.primeiroSom),
      posicaoNoSom: /** @type {number | null} */ (m.posicaoNoSom),
      ultimoSom: /** @type {number | null} */ (m.ultimoSom),
      faixa: /** @type {string | null} */ (
        m.tocando.filter((/** @type {any} */ t) => t[1] !== null).at(-1)?.[1] ?? null
      ),
      tocando: /** @type {[number, string | null][]} */ (m.tocando),
      posicao: soando.length > 0 ? soando.at(-1).currentTime : null,
    };
  });
}

/**
 * Espera o som na página, devolve o instante e a posição do elemento que soou.
 * @param {import('playwright-core').Page} pagina
 * @param {number} [prazoMs]
 */
export async function esperarSom(pagina, prazoMs = 60_000) {
  await pagina.waitForFunction(() => /** @type {any} */ (window).__som?.primeiroSom !== null, null, {
    timeout: prazoMs,
    polling: 50,
  });
  return lerSom(pagina);
}

/**
 * O processo do player sob o pid lançado: o mais fundo chamado zafo-player
 * (com o vigia na frente, o player é filho dele; sem vigia, é o próprio).
 * @param {number} pid
 * @returns {number}
 */
export function processoDoPlayer(pid) {
  /** @type {Map<number, { nome: string, filhos: number[] }>} */
  const arvore = new Map();
  for (const nome of readdirSync('/proc')) {
    if (!/^\d+$/.test(nome)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${nome}/stat`, 'utf8');
    } catch {
      continue; // acabou enquanto a lista era lida
    }
    const fecha = stat.lastIndexOf(')');
    const comando = stat.slice(stat.indexOf('(') + 1, fecha);
    const pai = Number(stat.slice(fecha + 2).split(' ')[1]);
    const no = arvore.get(Number(nome)) ?? { nome: '', filhos: [] };
    no.nome = comando;
    arvore.set(Number(nome), no);
    const noPai = arvore.get(pai) ?? { nome: '', filhos: [] };
    noPai.filhos.push(Number(nome));
    arvore.set(pai, noPai);
  }
  let atual = pid;
  for (;;) {
    const filho = arvore.get(atual)?.filhos.find((f) => arvore.get(f)?.nome === 'zafo-player');
    if (filho === undefined) return atual;
    atual = filho;
  }
}

/**
 * A rádio de tons de `segundos` cada (músicas só), publicada no backend local
 * numa conta nova; devolve o e-mail, a senha e as faixas.
 * @param {Awaited<ReturnType<typeof iniciarBackend>>} backend
 * @param {{ faixas?: number, segundos?: number }} [opcoes]
 */
export async function publicarRadioDeTons(backend, { faixas = 3, segundos = 20 } = {}) {
  const email = `retomada-${randomUUID().slice(0, 8)}@exemplo.com`;
  const senha = 'senha-de-teste';
  const conta = await backend.pedir('POST', '/admin/contas', { email, senha, radios: ['Retomada'] });
  const trabalho = pastaTemporaria('zafo-retomada-');
  const pasta = join(trabalho, 'radio');
  mkdirSync(pasta);
  try {
    const lista = [];
    for (let i = 0; i < faixas; i++) {
      const id = randomUUID();
      const opus = gerarOpus(trabalho, `tom-${i}`, segundos, 330 + 110 * i);
      copyFileSync(opus, join(pasta, `${id}.opus`));
      lista.push({
        id,
        tipo: 'musica',
        titulo: `Tom ${i + 1}`,
        artista: null,
        duracao_ms: segundos * 1000,
        sha256_opus: createHash('sha256').update(readFileSync(opus)).digest('hex'),
        etiquetas: [],
      });
    }
    const manifesto = {
      formato: 1,
      radio: { id: conta.radios[0].id, slug: 'retomada', nome: 'Retomada', cores: ['#112233', '#445566'] },
      versao: 1,
      gerado_em: `${new Date().toISOString().slice(0, 19)}Z`,
      fuso: 'America/Sao_Paulo',
      regras: { ...REGRAS_SO_MUSICAS },
      faixas: lista,
      grade: [],
      comerciais: [],
    };
    writeFileSync(join(pasta, 'manifesto.json'), JSON.stringify(manifesto));
    await backend.pedir('POST', '/admin/publicacoes', { radio_id: conta.radios[0].id, pasta });
    return { email, senha, faixas: lista, radioId: conta.radios[0].id };
  } finally {
    rmSync(trabalho, { recursive: true, force: true });
  }
}

/**
 * O cenário: backend local com a rádio de tons, o núcleo sem janela ligado a
 * ele, o Chromium com a medida do som, a página ativada pela tela e tocando.
 * `executavel` troca o player (outra compilação, para comparar). Com
 * `atualizavel`, o player roda de uma cópia instalada numa pasta própria e
 * há sempre uma versão nova publicada, oferecida na verificação que ele faz
 * logo depois de subir (reinício "atualizacao").
 * @param {{ faixas?: number, segundos?: number, executavel?: string, atualizavel?: boolean, ambienteExtra?: Record<string, string> }} [opcoes]
 */
export async function montarCenario({
  faixas = 3,
  segundos = 20,
  executavel = undefined,
  atualizavel = false,
  ambienteExtra = {},
} = {}) {
  const backend = await iniciarBackend();
  const radio = await publicarRadioDeTons(backend, { faixas, segundos });
  const dados = pastaTemporaria();
  const pastaVersoes = atualizavel ? pastaTemporaria('zafo-versoes-') : null;
  const atualizacoes = pastaVersoes ? await prepararAtualizacoes(pastaVersoes, executavel) : null;
  if (atualizacoes) executavel = atualizacoes.instalado;
  const ambiente = { ZAFO_BACKEND_URL: backend.url, ...atualizacoes?.ambiente, ...ambienteExtra };
  let versoes = 0;
  let oferecida = '';
  const publicarVersao = () => {
    if (!atualizacoes) throw new Error('cenário sem atualizações: montarCenario({ atualizavel: true })');
    versoes += 1;
    oferecida = `9.0.${versoes}`;
    atualizacoes.publicar(oferecida);
    return oferecida;
  };
  if (atualizacoes) publicarVersao();
  let player = await iniciarPlayer({ dados, ambiente, executavel });
  const navegador = await abrirNavegador();
  /** Uma janela nova (contexto novo: sem o armazenamento local da anterior). */
  async function abrirJanela(/** @type {string} */ url) {
    const contexto = await navegador.newContext();
    await contexto.addInitScript(instrumentarSom, LIMIAR_DB);
    const pagina = await contexto.newPage();
    await pagina.goto(url);
    return { contexto, pagina };
  }
  let janela = await abrirJanela(await player.endereco());
  await janela.pagina.fill('#ativacao-email', radio.email);
  await janela.pagina.fill('#ativacao-senha', radio.senha);
  await janela.pagina.click('#botao-ativar');
  await janela.pagina.locator('#tela-player').waitFor({ state: 'visible' });
  // a primeira sincronização baixa a rádio e ela começa sozinha
  await esperarSom(janela.pagina, 120_000);
  return {
    backend,
    radio,
    dados,
    get player() {
      return player;
    },
    get janela() {
      return janela;
    },
    navegador,
    abrirJanela,
    /** @param {Awaited<ReturnType<typeof iniciarPlayer>>} novo @param {typeof janela} nova */
    trocar(novo, nova) {
      player = novo;
      janela = nova;
    },
    /** Sobe outro núcleo na mesma pasta de dados. */
    subirNucleo: () => iniciarPlayer({ dados, ambiente, executavel }),
    /** Publica uma versão acima de todas as de antes; devolve o número dela. */
    publicarVersao,
    /** A última versão publicada. */
    get versaoOferecida() {
      return oferecida;
    },
    /** Espera o aviso da versão nova na janela (o player confere logo depois de subir). */
    esperarOferta: () => janela.pagina.locator('#aviso-atualizacao').waitFor({ state: 'visible', timeout: 120_000 }),
    async fechar() {
      await navegador.close();
      await player.parar();
      await backend.parar();
      await atualizacoes?.fechar();
      rmSync(dados, { recursive: true, force: true });
      if (pastaVersoes) rmSync(pastaVersoes, { recursive: true, force: true });
    },
  };
}

/** @typedef {Awaited<ReturnType<typeof montarCenario>>} Cenario */

/**
 * Os reinícios medidos. Cada um devolve o instante em que o som de antes
 * acabou (a recarga começou, o processo terminou), a página nova e, se o som
 * seguiu depois do começo do reinício, o que a página ouvia quando ele acabou.
 * @type {Record<string, (c: Cenario) => Promise<{ t0: number, pagina: import('playwright-core').Page, antes?: Awaited<ReturnType<typeof lerSom>> }>>}
 */
export const REINICIOS = {
  // a mesma janela, o mesmo núcleo, o mesmo armazenamento local
  async recarga(c) {
    const t0 = Date.now();
    await c.janela.pagina.reload();
    return { t0, pagina: c.janela.pagina };
  },
  // o processo do player morto com SIGKILL; a janela morre com ele. Com o
  // vigia na frente ele sobe o player de novo; sem vigia, sobe aqui. A
  // janela nova abre sem o armazenamento local: só o núcleo sabe onde estava.
  async 'kill-9'(c) {
    const lancado = c.player;
    const alvo = processoDoPlayer(/** @type {number} */ (lancado.processo.pid));
    const comVigia = alvo !== lancado.processo.pid;
    const desde = lancado.linhas.length;
    const saiu = new Promise((r) => lancado.processo.once('exit', () => r('saiu')));
    process.kill(alvo, 'SIGKILL');
    await esperarFimDoProcesso(alvo);
    const t0 = Date.now();
    await c.janela.contexto.close();
    let url = null;
    if (comVigia) {
      const linha = lancado.esperarLinha(/^http:\/\/127\.0\.0\.1:/, desde).catch(() => null);
      url = await Promise.race([saiu.then(() => null), linha]);
    }
    const novo = url === null ? await c.subirNucleo() : { ...lancado, ...(await acessoDaLinha(url.trim())) };
    const janela = await c.abrirJanela(await novo.endereco());
    c.trocar(novo, janela);
    return { t0, pagina: janela.pagina };
  },
  // a versão nova já oferecida na página (c.esperarOferta) aceita ali: o
  // núcleo baixa, confere, troca o executável e recomeça nele. No Linux a
  // janela morre com o processo de antes: o som acaba na troca (ou antes, se a
  // página já tiver parado) e a janela nova abre no endereço novo. A próxima
  // versão já fica publicada para a oferta seguinte.
  async atualizacao(c) {
    const versao = c.versaoOferecida;
    const lancado = c.player;
    const desde = lancado.linhas.length;
    await c.janela.pagina.locator('#atualizar-agora').click({ timeout: 5_000 });
    c.publicarVersao();
    await lancado.esperarLinha(new RegExp(`versão ${versao.replaceAll('.', '\\.')} instalada; reabrindo o app`), desde);
    const troca = Date.now();
    const antes = await lerSom(c.janela.pagina);
    await c.janela.contexto.close();
    const t0 = Math.min(troca, antes.ultimoSom ?? troca);
    const linha = await lancado.esperarLinha(/^http:\/\/127\.0\.0\.1:/, desde);
    const novo = { ...lancado, ...(await acessoDaLinha(linha.trim())) };
    const janela = await c.abrirJanela(await novo.endereco());
    c.trocar(novo, janela);
    // a faixa seguiu tocando durante o download: o de antes é o da troca
    return { t0, pagina: janela.pagina, antes };
  },
};

/** Espera o processo sumir de /proc (já morto e recolhido, ou zumbi). */
async function esperarFimDoProcesso(/** @type {number} */ pid) {
  for (;;) {
    let estado = '';
    try {
      estado = readFileSync(`/proc/${pid}/stat`, 'utf8');
    } catch {
      return;
    }
    if (estado.slice(estado.lastIndexOf(')') + 2).startsWith('Z')) return;
    await new Promise((r) => setTimeout(r, 5));
  }
}

/**
 * Reinicia do jeito dado e mede o silêncio: do fim do som de antes até o
 * primeiro som da página nova, e o que ela tocou.
 * @param {Cenario} c
 * @param {keyof typeof REINICIOS} tipo
 */
export async function medirReinicio(c, tipo) {
  const inicio = await lerSom(c.janela.pagina);
  const { t0, pagina, antes = inicio } = await REINICIOS[tipo](c);
  const depois = await esperarSom(pagina);
  return { antes, depois, silencioMs: /** @type {number} */ (depois.primeiroSom) - t0 };
}

/**
 * Espera a faixa atual estar entre `de` e `ate` segundos (longe do fim).
 * @param {Cenario} c
 */
export function esperarMeioDaFaixa(c, de = 5, ate = 9) {
  return esperar(
    () => lerSom(c.janela.pagina),
    (s) => s.faixa !== null && s.posicao !== null && s.posicao >= de && s.posicao <= ate,
    `uma faixa entre ${de} e ${ate} s`,
    120_000,
  );
}
