// A memória só do processo (USS) separada por região do /proc/PID/smaps, para
// saber em que alocador fica o que cresce: o heap principal do glibc, as
// arenas das threads (reservas de 64 MB alinhadas, seguidas da parte sem
// acesso), o resto da memória anônima (o alocador do WebKit, pilhas, o
// JavaScript) e cada arquivo mapeado.
import { readFileSync } from 'node:fs';
import { basename } from 'node:path';

const ARENA_DO_GLIBC = 64n * 1024n * 1024n;

/**
 * @typedef {{ inicio: bigint, fim: bigint, permissoes: string, caminho: string, uss: number }} Mapa
 */

/** Os mapas do processo, com o USS de cada um em kB. @param {string} texto */
function lerMapas(texto) {
  /** @type {Mapa[]} */
  const mapas = [];
  for (const linha of texto.split('\n')) {
    const cabecalho = linha.match(/^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$/);
    if (cabecalho) {
      mapas.push({
        inicio: BigInt(`0x${cabecalho[1]}`),
        fim: BigInt(`0x${cabecalho[2]}`),
        permissoes: cabecalho[3],
        caminho: cabecalho[4],
        uss: 0,
      });
      continue;
    }
    const privada = linha.match(/^Private_(?:Clean|Dirty):\s+(\d+)/);
    if (privada && mapas.length > 0) mapas[mapas.length - 1].uss += Number(privada[1]);
  }
  return mapas;
}

/** A região de um mapa. @param {Mapa[]} mapas @param {number} i */
function regiao(mapas, i) {
  const m = mapas[i];
  if (m.caminho === '[heap]') return 'heap principal do glibc';
  if (m.caminho.startsWith('[')) return m.caminho;
  if (m.caminho !== '') return basename(m.caminho.replace(/ \(deleted\)$/, ''));
  const seguinte = mapas[i + 1];
  const arena =
    m.inicio % ARENA_DO_GLIBC === 0n &&
    seguinte?.caminho === '' &&
    seguinte.inicio === m.fim &&
    seguinte.permissoes.startsWith('---') &&
    seguinte.fim - m.inicio === ARENA_DO_GLIBC;
  return arena ? 'arenas do glibc' : 'outra memória anônima';
}

/** USS em kB por região. @param {string} texto @returns {Map<string, number>} */
export function ussPorRegiao(texto) {
  const mapas = lerMapas(texto);
  /** @type {Map<string, number>} */
  const total = new Map();
  mapas.forEach((m, i) => {
    if (m.uss === 0) return;
    const nome = regiao(mapas, i);
    total.set(nome, (total.get(nome) ?? 0) + m.uss);
  });
  return total;
}

/** USS por região de um processo vivo; vazio se ele já saiu. @param {number} pid */
export function regioesDoProcesso(pid) {
  try {
    return ussPorRegiao(readFileSync(`/proc/${pid}/smaps`, 'utf8'));
  } catch {
    return new Map();
  }
}

/**
 * O que mudou entre duas fotografias, do maior para o menor, só as mudanças
 * de pelo menos `minimoKb`.
 * @param {Map<string, number>} antes @param {Map<string, number>} depois @param {number} minimoKb
 */
export function diferencas(antes, depois, minimoKb) {
  const nomes = new Set([...antes.keys(), ...depois.keys()]);
  return [...nomes]
    .map((nome) => ({ nome, kb: (depois.get(nome) ?? 0) - (antes.get(nome) ?? 0) }))
    .filter((d) => Math.abs(d.kb) >= minimoKb)
    .sort((x, y) => Math.abs(y.kb) - Math.abs(x.kb));
}
