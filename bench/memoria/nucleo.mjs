// O núcleo sozinho num mês acelerado: o zafo-player sem janela, entrado no
// backend local, recebe pela ponte o que a página manda num mês e mais: em
// cada um de N ciclos, 20 ler_faixa, 100 reproduções na fila, sinais de vida
// (informar_tocando de nada para uma faixa e de volta) e um ciclo de
// sincronização (sincronizar_agora: sinal de vida, envio da fila, manifesto).
// Um ciclo em cada cinco com uma falha do backend (503, resposta cortada,
// atraso, HTML no lugar de JSON) num caminho diferente; a cada 50 ciclos uma
// publicação nova com uma faixa nova, cujo download falha uma vez no meio.
//
// Uso: node bench/memoria/nucleo.mjs [--ciclos 500]
// Imprime, do núcleo (o processo que serve a ponte: o filho, se houver vigia),
// descritores, threads e USS no começo, no meio e no fim, e as inclinações por
// 1.000 ciclos; e o que o backend recebeu.
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { RAIZ, esperar, gerarOpus, iniciarBackend, iniciarPlayer, pastaTemporaria } from '../../tests/e2e/apoio.js';
import { arvore, memoria, papeis, recursos } from './processos.mjs';
import { diferencas, regioesDoProcesso } from './regioes.mjs';
import { createHash, randomUUID } from 'node:crypto';

const { values } = parseArgs({ options: { ciclos: { type: 'string', default: '500' } } });
const CICLOS = Number(values.ciclos);
const LEITURAS_POR_CICLO = 20;
const REPRODUCOES_POR_CICLO = 100;
const SINAIS_POR_CICLO = 4;
const EMAIL = 'nucleo@zafo.local';
const SENHA = 'senha-da-medicao';

const FALHAS = [
  { caminho: '/functions/v1/app-sync', status: 503, corpo: '<html>fora do ar</html>', tipo_conteudo: 'text/html' },
  { caminho: '/functions/v1/app-logs', cortar_apos_bytes: 10 },
  { caminho: '/functions/v1/app-heartbeat', status: 500, corpo: { erro: 'banco', codigo: 'interno' } },
  { caminho: '/functions/v1/app-logs', atraso_ms: 1500 },
  { caminho: '/functions/v1/app-heartbeat', cortar_apos_bytes: 5 },
];

/** @param {{origem: string, token: string}} player @param {string} comando @param {unknown} [args] */
async function invocar(player, comando, args = {}) {
  const resposta = await fetch(`${player.origem}/ipc/${comando}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${player.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const corpo = await resposta.arrayBuffer();
  return { status: resposta.status, bytes: corpo.byteLength, texto: () => Buffer.from(corpo).toString('utf8') };
}

/** O núcleo na árvore do pid iniciado. @param {number} raiz */
function pidDoNucleo(raiz) {
  return papeis(arvore(raiz), raiz).find((p) => p.papel === 'núcleo')?.pid ?? raiz;
}

/** @param {number} pid */
function medir(pid) {
  return { ...recursos(pid), uss: memoria(pid).uss / 1024 };
}

/** Uma publicação da rádio com mais uma faixa de tom. */
async function publicar(backend, radioId, pasta, manifesto, n) {
  const id = randomUUID();
  const opus = gerarOpus(pasta, id, 2, 330 + 10 * n);
  manifesto.faixas.push({
    id,
    tipo: 'musica',
    titulo: `Tom ${n}`,
    artista: null,
    duracao_ms: 2000,
    sha256_opus: createHash('sha256').update(readFileSync(opus)).digest('hex'),
    etiquetas: [],
  });
  rmSync(join(pasta, `${id}.wav`), { force: true });
  writeFileSync(join(pasta, 'manifesto.json'), JSON.stringify(manifesto));
  await backend.pedir('POST', '/admin/publicacoes', { radio_id: radioId, pasta });
  return id;
}

async function main() {
  const backend = await iniciarBackend();
  const tmp = pastaTemporaria('zafo-nucleo-');
  let player;
  try {
    const conta = await backend.pedir('POST', '/admin/contas', { email: EMAIL, senha: SENHA, radios: ['Núcleo'] });
    const radioId = conta.radios[0].id;
    const pasta = join(tmp, 'radio');
    execFileSync(join(RAIZ, 'tools/backend-local/gerar-radio-demo'), [pasta, '--curto'], { stdio: 'ignore' });
    const manifesto = JSON.parse(readFileSync(join(pasta, 'manifesto.json'), 'utf8'));
    await backend.pedir('POST', '/admin/publicacoes', { radio_id: radioId, pasta });
    const ids = manifesto.faixas.map((/** @type {{id: string}} */ f) => f.id);

    player = await iniciarPlayer({ dados: join(tmp, 'player'), ambiente: { ZAFO_BACKEND_URL: backend.url } });
    const p = player;
    const ativacao = await invocar(p, 'ativar', { email: EMAIL, senha: SENHA, radioId });
    if (ativacao.status !== 200) throw new Error(`ativar: ${ativacao.status} ${ativacao.texto()}`);
    await invocar(p, 'sincronizar_agora');
    const nucleo = pidDoNucleo(/** @type {number} */ (p.processo.pid));

    /** @type {{ciclo: number, fds: number, threads: number, uss: number}[]} */
    const amostras = [];
    const contagem = {
      leituras: 0,
      bytes: 0,
      recusas: 0,
      reproducoes: 0,
      sinais: 0,
      ciclosComFalha: 0,
      ciclosRecusados: 0,
    };
    // Espera as threads soltas (sinal de vida) acabarem: a medida é do núcleo parado.
    const amostrar = async (/** @type {number} */ ciclo) => {
      const base = amostras[0]?.threads ?? 0;
      await esperar(
        async () => medir(nucleo),
        (m) => base === 0 || m.threads <= base,
        'as threads soltas acabarem',
        5000,
      ).catch(() => {});
      amostras.push({ ciclo, ...medir(nucleo) });
    };
    await amostrar(0);
    const comeco = Date.now();
    /** @type {Map<string, number>} */
    let regioesAntes = new Map();
    let tocouEm = Date.parse('2026-12-01T03:00:00Z');
    for (let c = 1; c <= CICLOS; c++) {
      for (let i = 0; i < LEITURAS_POR_CICLO; i++) {
        const r = await invocar(p, 'ler_faixa', { id: ids[(c * LEITURAS_POR_CICLO + i) % ids.length] });
        contagem.leituras += 1;
        contagem.bytes += r.bytes;
        if (r.status !== 200) contagem.recusas += 1;
      }
      for (let i = 0; i < REPRODUCOES_POR_CICLO; i++) {
        tocouEm += 3000;
        const faixa = ids[i % ids.length];
        const r = await invocar(p, 'registrar_reproducao', {
          reproducao: {
            faixa_id: faixa,
            radio_id: radioId,
            tipo: 'musica',
            tocou_em: new Date(tocouEm).toISOString(),
            duracao_tocada_ms: 3000,
            pulada: false,
          },
        });
        if (r.status === 200) contagem.reproducoes += 1;
      }
      for (let i = 0; i < SINAIS_POR_CICLO; i++) {
        await invocar(p, 'informar_tocando', { faixaId: i % 2 === 0 ? ids[c % ids.length] : null });
        contagem.sinais += 1;
      }
      if (c % 5 === 0) {
        await backend.pedir('POST', '/admin/falhas', { ...FALHAS[(c / 5) % FALHAS.length], vezes: 1 });
        contagem.ciclosComFalha += 1;
      }
      if (c % 50 === 0) {
        const nova = await publicar(backend, radioId, pasta, manifesto, c / 50);
        ids.push(nova);
        await backend.pedir('POST', '/admin/falhas', {
          caminho: '/storage/v1/object/sign/*',
          cortar_apos_bytes: 200,
          vezes: 1,
        });
      }
      const ciclo = await invocar(p, 'sincronizar_agora');
      if (ciclo.status !== 200) contagem.ciclosRecusados += 1;
      await backend.pedir('DELETE', '/admin/falhas');
      if (c === 25) regioesAntes = regioesDoProcesso(nucleo);
      if (c % 25 === 0) {
        await amostrar(c);
        const a = amostras.at(-1);
        console.log(
          `  ciclo ${c}: ${a?.fds} fd, ${a?.threads} threads, USS ${a?.uss.toFixed(1)} MB (${((Date.now() - comeco) / 1000).toFixed(0)} s)`,
        );
      }
    }
    // Um último ciclo limpo leva o que sobrou na fila.
    await invocar(p, 'sincronizar_agora');
    await amostrar(CICLOS + 1);
    const recebidas = await backend.pedir('GET', '/admin/reproducoes');
    const sinais = await backend.pedir('GET', '/admin/heartbeats');

    const inicio = amostras[1] ?? amostras[0];
    const meio = amostras[Math.floor(amostras.length / 2)];
    const fim = amostras.at(-1);
    console.log(`\nnúcleo sozinho: ${CICLOS} ciclos em ${((Date.now() - comeco) / 60_000).toFixed(1)} min`);
    console.log(
      `  ${contagem.leituras} ler_faixa (${(contagem.bytes / 1048576).toFixed(0)} MB, ${contagem.recusas} recusados), ` +
        `${contagem.reproducoes} reproduções na fila, ${contagem.sinais} informar_tocando, ` +
        `${contagem.ciclosComFalha} ciclos com falha injetada (${contagem.ciclosRecusados} ciclos recusados), ` +
        `${Math.floor(CICLOS / 50)} publicações com um download cortado`,
    );
    console.log(`  o backend recebeu ${recebidas.length} reproduções e ${sinais.length} sinais de vida`);
    console.log('              ciclo 25   meio    fim    mín–máx');
    for (const medida of /** @type {const} */ (['fds', 'threads', 'uss'])) {
      const v = amostras.slice(1).map((a) => a[medida]);
      const casas = medida === 'uss' ? 1 : 0;
      console.log(
        `  ${medida.padEnd(9)} ${inicio[medida].toFixed(casas).padStart(7)} ${meio[medida].toFixed(casas).padStart(6)} ${fim?.[medida].toFixed(casas).padStart(6)}` +
          `    ${Math.min(...v).toFixed(casas)}–${Math.max(...v).toFixed(casas)}`,
      );
    }
    const mudou = diferencas(regioesAntes, regioesDoProcesso(nucleo), 100)
      .map((d) => `${d.nome} ${d.kb > 0 ? '+' : ''}${d.kb} kB`)
      .join(', ');
    console.log(`  onde o USS mudou do ciclo 25 ao fim (≥ 100 kB por região): ${mudou || 'nada'}`);
    // O registro: linhas por ciclo (o ritmo de um dia com o backend falhando).
    const linhas = p.linhas.filter((l) => /^\d{4}-\d\d-\d\dT/.test(l));
    const avisos = linhas.filter((l) => /\[(WARN|ERROR)\]/.test(l));
    const bytesLinhas = linhas.reduce((t, l) => t + Buffer.byteLength(l) + 1, 0);
    console.log(
      `  registro: ${linhas.length} linhas (${avisos.length} avisos e erros), ${(bytesLinhas / 1024).toFixed(0)} kB; ` +
        `${(linhas.length / CICLOS).toFixed(2)} linhas e ${(bytesLinhas / CICLOS).toFixed(0)} bytes por ciclo`,
    );
    const metade = Math.floor(amostras.length / 2);
    console.log(
      `  USS: 1ª metade ${(meio.uss - inicio.uss).toFixed(2)} MB, 2ª metade ${((fim?.uss ?? 0) - meio.uss).toFixed(2)} MB ` +
        `(amostras ${amostras.length}, metade na ${metade}ª)`,
    );
  } finally {
    await player?.parar();
    await backend.parar();
    rmSync(tmp, { recursive: true, force: true });
  }
}

await main();
