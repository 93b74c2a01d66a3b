// Leitura do /proc e os processos de apoio das medições de memória: a árvore
// de processos de um pid, a memória, os descritores e as threads de cada um,
// o Xvfb e um processo com a saída guardada.
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';

/** @param {number} pid */
export function lerStat(pid) {
  const texto = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fimNome = texto.lastIndexOf(')');
  const nome = texto.slice(texto.indexOf('(') + 1, fimNome);
  const campos = texto.slice(fimNome + 2).split(' ');
  // campos[0] é o estado (3º campo): ppid é o 4º, utime o 14º, stime o 15º.
  return { nome, ppid: Number(campos[1]), cpu: Number(campos[11]) + Number(campos[12]) };
}

/** O processo e todos os descendentes. @param {number} raiz */
export function arvore(raiz) {
  /** @type {Map<number, {nome: string, ppid: number, cpu: number}>} */
  const todos = new Map();
  for (const nome of readdirSync('/proc')) {
    if (!/^\d+$/.test(nome)) continue;
    try {
      todos.set(Number(nome), lerStat(Number(nome)));
    } catch {
      // terminou enquanto líamos
    }
  }
  const dentro = new Set([raiz]);
  let cresceu = true;
  while (cresceu) {
    cresceu = false;
    for (const [pid, info] of todos) {
      if (!dentro.has(pid) && dentro.has(info.ppid)) {
        dentro.add(pid);
        cresceu = true;
      }
    }
  }
  return [...dentro].filter((pid) => todos.has(pid)).map((pid) => ({ pid, ...todos.get(pid) }));
}

/** Rss, Pss e a memória só do processo (USS), em kB. @param {number} pid */
export function memoria(pid) {
  const texto = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const ler = (/** @type {string} */ campo) => Number(texto.match(new RegExp(`^${campo}:\\s+(\\d+)`, 'm'))?.[1] ?? 0);
  return { rss: ler('Rss'), pss: ler('Pss'), uss: ler('Private_Clean') + ler('Private_Dirty') };
}

/** Descritores abertos e threads do processo. @param {number} pid */
export function recursos(pid) {
  const threads = Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/^Threads:\s+(\d+)/m)?.[1] ?? 0);
  return { fds: readdirSync(`/proc/${pid}/fd`).length, threads };
}

/**
 * Os descritores do processo por espécie (soquete, pipe, eventfd…; um arquivo
 * pelo caminho), para dizer o que sobrou quando o número sobe.
 * @param {number} pid
 * @returns {Map<string, number>}
 */
export function descritoresPorEspecie(pid) {
  /** @type {Map<string, number>} */
  const especies = new Map();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    let alvo;
    try {
      alvo = readlinkSync(`/proc/${pid}/fd/${fd}`);
    } catch {
      continue; // fechou enquanto líamos
    }
    const especie = alvo.replace(/^(socket|pipe):\[\d+\]$/, '$1').replace(/^anon_inode:/, '');
    especies.set(especie, (especies.get(especie) ?? 0) + 1);
  }
  return especies;
}

/** O que mudou entre duas contagens de descritores, como texto. @param {Map<string, number>} antes @param {Map<string, number>} depois */
export function diferencaDeDescritores(antes, depois) {
  const mudou = [];
  for (const especie of new Set([...antes.keys(), ...depois.keys()])) {
    const d = (depois.get(especie) ?? 0) - (antes.get(especie) ?? 0);
    if (d !== 0) mudou.push(`${especie} ${d > 0 ? '+' : ''}${d}`);
  }
  return mudou.join(', ') || 'nada';
}

/**
 * O papel de cada processo da árvore: o processo da página, o de rede, o
 * núcleo e, se o executável iniciado tem um filho do mesmo nome, o vigia.
 * @param {{pid: number, nome: string, ppid: number}[]} processos
 * @param {number} raiz
 */
export function papeis(processos, raiz) {
  const raizInfo = processos.find((p) => p.pid === raiz);
  const filhoIgual = processos.find((p) => p.ppid === raiz && p.nome === raizInfo?.nome);
  return processos.map((p) => {
    let papel = `outro ${p.nome}`;
    if (p.nome.startsWith('WebKitWebProces')) papel = 'página';
    else if (p.nome.startsWith('WebKitNetworkP')) papel = 'rede';
    else if (p.pid === raiz) papel = filhoIgual ? 'vigia' : 'núcleo';
    else if (p === filhoIgual) papel = 'núcleo';
    return { ...p, papel };
  });
}

/**
 * Cada processo da árvore com memória, descritores e threads, pelo papel
 * (somados quando há mais de um do mesmo papel).
 * @param {number} raiz
 * @returns {Record<string, {uss: number, pss: number, rss: number, fds: number, threads: number, n: number}>}
 */
export function fotografarPorPapel(raiz) {
  /** @type {Record<string, {uss: number, pss: number, rss: number, fds: number, threads: number, n: number}>} */
  const porPapel = {};
  for (const p of papeis(arvore(raiz), raiz)) {
    let m;
    let r;
    try {
      m = memoria(p.pid);
      r = recursos(p.pid);
    } catch {
      continue;
    }
    const t = (porPapel[p.papel] ??= { uss: 0, pss: 0, rss: 0, fds: 0, threads: 0, n: 0 });
    t.uss += m.uss;
    t.pss += m.pss;
    t.rss += m.rss;
    t.fds += r.fds;
    t.threads += r.threads;
    t.n += 1;
  }
  return porPapel;
}

export async function iniciarXvfb() {
  const processo = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const numero = await new Promise((resolver, rejeitar) => {
    let texto = '';
    processo.stdio[3].on('data', (d) => {
      texto += d;
      if (texto.includes('\n')) resolver(texto.trim());
    });
    processo.on('exit', () => rejeitar(new Error('o Xvfb não subiu')));
  });
  return { processo, tela: `:${numero}` };
}

/**
 * Um processo com a saída num arquivo, parado com SIGTERM. `aoLinha` recebe
 * cada pedaço da saída padrão, para quem lê o registro enquanto ele corre.
 * @param {string} comando @param {string[]} args @param {NodeJS.ProcessEnv} ambiente @param {string} registro
 * @param {(pedaco: string) => void} [aoSaida]
 */
export function iniciar(comando, args, ambiente, registro, aoSaida) {
  /** @type {Buffer[]} */
  const saida = [];
  const processo = spawn(comando, args, { env: ambiente, stdio: ['ignore', 'pipe', 'pipe'] });
  processo.stdout.on('data', (d) => {
    saida.push(d);
    aoSaida?.(String(d));
  });
  processo.stderr.on('data', (d) => saida.push(d));
  return {
    processo,
    gravar: () => writeFileSync(registro, Buffer.concat(saida)),
    async parar() {
      if (processo.exitCode === null && processo.signalCode === null) {
        const fim = new Promise((r) => processo.once('exit', r));
        processo.kill('SIGTERM');
        await fim;
      }
    },
  };
}

/** Uma janela pelo título, na tela dada. @param {string} tela @param {string} titulo */
export function janelaPorTitulo(tela, titulo) {
  const saida = execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${titulo}$`], {
    env: { ...process.env, DISPLAY: tela },
    encoding: 'utf8',
  });
  return saida.trim().split('\n')[0];
}

/** Chama um comando da ponte de um player sem janela. */
export async function invocar(player, comando, args = {}) {
  const resposta = await fetch(`${player.origem}/ipc/${comando}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${player.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  if (!resposta.ok) throw new Error(`${comando}: ${resposta.status} ${await resposta.text()}`);
  return resposta.json();
}
