// Quedas de energia simuladas: a pasta de dados do player fica numa imagem
// ext4 montada em loop, e a imagem é copiada em momentos sorteados enquanto o
// player de verdade (sem janela) inicia pela primeira vez, entra na conta,
// sincroniza, grava preferências e registra reproduções. A cópia é o disco
// como a queda o deixaria: o que o núcleo não mandou ao disco não está nela.
// Cada cópia passa pelo e2fsck e é conferida com o player subindo sobre ela.
//
// Uso (como root): node scripts/queda-de-energia.mjs [cortes] [semente]
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { esperar, iniciarBackend, iniciarPlayer, pastaTemporaria } from '../tests/e2e/apoio.js';

const CORTES = Number(process.argv[2] ?? process.env.CORTES ?? 24);
let semente = Number(process.argv[3] ?? process.env.SEMENTE ?? Date.now() % 1_000_000);
const SEMENTE_INICIAL = semente;
const TAMANHO_IMAGEM_MB = 48;

// Sorteio reprodutível (mulberry32): a mesma semente repete os mesmos cortes.
function sorteio() {
  semente = (semente + 0x6d2b79f5) | 0;
  let t = semente;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const dormir = (ms) => new Promise((r) => setTimeout(r, ms));
const sha256 = (b) => createHash('sha256').update(b).digest('hex');

function rodar(programa, args) {
  return spawnSync(programa, args, { encoding: 'utf8' });
}
function montar(imagem, ponto) {
  mkdirSync(ponto, { recursive: true });
  execFileSync('mount', ['-o', 'loop', imagem, ponto]);
}
function desmontar(ponto) {
  execFileSync('umount', [ponto]);
}

/** Chama um comando da ponte como a página faria. */
async function invocar(player, comando, args = {}) {
  const r = await fetch(`${player.origem}/ipc/${comando}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${player.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const tipo = r.headers.get('content-type') ?? '';
  const corpo = tipo.includes('json') ? await r.json() : Buffer.from(await r.arrayBuffer());
  return { ok: r.ok, corpo };
}

async function sincronizar(player) {
  return esperar(
    () => invocar(player, 'sincronizar_agora'),
    (r) => r.ok,
    'sincronizar_agora',
    30_000,
  );
}

// Uma rádio publicada: faixas de bytes sorteados (o núcleo não decodifica áudio).
async function publicarRadio(backend, pasta, radio, quantas) {
  const faixas = [];
  for (let i = 0; i < quantas; i++) {
    const id = `5a1e0000-0000-4000-8000-${String(i).padStart(12, '0')}`;
    const bytes = Buffer.alloc(150_000 + i * 7_000);
    for (let k = 0; k < bytes.length; k += 4) bytes.writeUInt32LE((sorteio() * 2 ** 32) >>> 0, k);
    writeFileSync(join(pasta, `${id}.opus`), bytes);
    faixas.push({ id, sha: sha256(bytes) });
  }
  const manifesto = {
    formato: 1,
    radio: { id: radio, slug: 'loja', nome: 'Loja', cores: ['#112233', '#445566'] },
    versao: 1,
    gerado_em: '2026-12-01T10:00:00Z',
    regras: {},
    faixas: faixas.map((f) => ({
      id: f.id,
      tipo: 'musica',
      titulo: f.id.slice(-4),
      duracao_ms: 1000,
      sha256_opus: f.sha,
    })),
  };
  writeFileSync(join(pasta, 'manifesto.json'), JSON.stringify(manifesto));
  await backend.pedir('POST', '/admin/publicacoes', { radio_id: radio, pasta });
  return faixas;
}

const TEMAS = ['automatico', 'claro', 'escuro'];
let contadorReproducao = 0;

/**
 * Uma rodada: imagem nova, primeiro início, entrada, sincronização,
 * preferências e reproduções, com cópias da imagem no meio de cada etapa.
 */
async function rodada(n, backend, conta, faixas, raiz, quantasCopias) {
  const imagem = join(raiz, `rodada-${n}.img`);
  const ponto = join(raiz, `rodada-${n}`);
  execFileSync('truncate', ['-s', `${TAMANHO_IMAGEM_MB}M`, imagem]);
  execFileSync('mkfs.ext4', ['-q', '-F', imagem]);
  montar(imagem, ponto);
  const dados = join(ponto, 'dados');
  const execucao = pastaTemporaria('zafo-queda-exec-');
  const feito = { ativado: false, sincronizado: false, preferencias: null, emVoo: null, reproducoes: [] };
  const copias = [];
  const copiar = (etapa) => {
    if (copias.length >= quantasCopias) return;
    const destino = join(raiz, `copia-${n}-${copias.length}.img`);
    // O que está confirmado agora; respostas que chegarem durante a cópia contam depois.
    const esperado = structuredClone(feito);
    execFileSync('cp', ['--sparse=always', imagem, destino]);
    copias.push({ destino, etapa, esperado });
  };
  const noMeio = async (etapa, operacao, atrasoMaxMs) => {
    const promessa = operacao();
    if (sorteio() < 0.5) {
      await dormir(sorteio() * atrasoMaxMs);
      copiar(etapa);
    }
    return promessa;
  };

  // Primeiro início: cópias enquanto a chave, as pastas e a porta são criadas.
  const cortesInicio = [sorteio() * 150, sorteio() * 600].map((ms) => dormir(ms).then(() => copiar('primeiro início')));
  const player = await iniciarPlayer({ dados, ambiente: { ZAFO_BACKEND_URL: backend.url, XDG_RUNTIME_DIR: execucao } });
  await Promise.all(cortesInicio);

  const ativacao = await noMeio(
    'entrada na conta',
    () => invocar(player, 'ativar', { email: conta.email, senha: conta.senha, radioId: null }),
    150,
  );
  if (!ativacao.ok) throw new Error(`ativar falhou: ${JSON.stringify(ativacao.corpo)}`);
  feito.ativado = true;
  await noMeio('sincronização', () => sincronizar(player), 800);
  feito.sincronizado = true;
  for (let i = 0; i < 4; i++) {
    const preferencias = { comecar_ao_ligar: i % 2 === 0, continuar_com_janela_fechada: true, tema: TEMAS[i % 3] };
    feito.emVoo = preferencias;
    const r = await noMeio('preferências', () => invocar(player, 'gravar_preferencias', { preferencias }), 15);
    if (!r.ok) throw new Error(`gravar_preferencias falhou: ${JSON.stringify(r.corpo)}`);
    feito.preferencias = preferencias;
    feito.emVoo = null;
  }
  for (let i = 0; i < 30 && copias.length < quantasCopias; i++) {
    const tocou_em = new Date(Date.UTC(2026, 11, 1, 10) + ++contadorReproducao * 1000).toISOString();
    const reproducao = {
      faixa_id: faixas[i % faixas.length].id,
      radio_id: null,
      tipo: 'musica',
      tocou_em,
      duracao_tocada_ms: 1000,
      pulada: false,
    };
    const r = await noMeio('reproduções', () => invocar(player, 'registrar_reproducao', { reproducao }), 5);
    if (!r.ok) throw new Error(`registrar_reproducao falhou: ${JSON.stringify(r.corpo)}`);
    feito.reproducoes.push(tocou_em);
  }
  copiar('reproduções');
  await player.parar();
  desmontar(ponto);
  rmSync(imagem);
  rmSync(execucao, { recursive: true, force: true });
  return copias;
}

/** Confere uma cópia: e2fsck, o player sobe, nada confirmado se perdeu. */
async function conferir(copia, backend, faixas, raiz) {
  const problemas = [];
  const fsck = rodar('e2fsck', ['-fy', copia.destino]);
  if (fsck.status >= 4) return [`e2fsck não consertou (${fsck.status}): ${fsck.stdout.slice(-300)}`];
  const ponto = join(raiz, 'conferindo');
  montar(copia.destino, ponto);
  const dados = join(ponto, 'dados');
  const execucao = pastaTemporaria('zafo-queda-exec-');
  let player;
  try {
    const { esperado } = copia;
    // Reproduções confirmadas: na fila da cópia ou já no backend.
    const fila = join(dados, 'fila-logs.jsonl');
    const naFila = new Set();
    if (existsSync(fila)) {
      for (const linha of readFileSync(fila, 'utf8').split('\n')) {
        try {
          naFila.add(JSON.parse(linha).tocou_em);
        } catch {
          // linha cortada pela metade: não é um registro
        }
      }
    }
    const noBackend = new Set((await backend.pedir('GET', '/admin/reproducoes')).map((r) => r.tocou_em));
    const perdidas = esperado.reproducoes.filter((t) => !naFila.has(t) && !noBackend.has(t));
    if (perdidas.length) problemas.push(`${perdidas.length} reproduções confirmadas perdidas (${perdidas[0]}…)`);

    try {
      player = await iniciarPlayer({ dados, ambiente: { ZAFO_BACKEND_URL: backend.url, XDG_RUNTIME_DIR: execucao } });
    } catch (erro) {
      problemas.push(`o player não iniciou: ${String(erro.message).slice(0, 300)}`);
      return problemas;
    }
    const prefs = await invocar(player, 'ler_preferencias');
    if (!prefs.ok) problemas.push(`ler_preferencias falhou: ${JSON.stringify(prefs.corpo)}`);
    else if (esperado.preferencias) {
      const aceitas = [esperado.preferencias, esperado.emVoo].filter(Boolean).map((p) => JSON.stringify(p));
      const lidas = JSON.stringify({
        comecar_ao_ligar: prefs.corpo.comecar_ao_ligar,
        continuar_com_janela_fechada: prefs.corpo.continuar_com_janela_fechada,
        tema: prefs.corpo.tema,
      });
      if (!aceitas.includes(lidas)) problemas.push(`preferências ${lidas}, esperava ${aceitas.join(' ou ')}`);
    }
    const ativacao = await invocar(player, 'estado_ativacao');
    const ativado = ativacao.ok && ativacao.corpo.ativado === true;
    if (esperado.ativado && !ativado) problemas.push(`ativação confirmada perdida: ${JSON.stringify(ativacao.corpo)}`);
    if (esperado.sincronizado) {
      const local = await invocar(player, 'manifesto_local');
      if (!local.ok || local.corpo === null) problemas.push('manifesto confirmado perdido');
    }
    if (ativado) {
      // Cada faixa decifra, ou a sincronização seguinte a traz de novo.
      await sincronizar(player);
      for (let volta = 0; volta < 2; volta++) {
        const ruins = [];
        for (const f of faixas) {
          const r = await invocar(player, 'ler_faixa', { id: f.id });
          if (!r.ok || sha256(r.corpo) !== f.sha) ruins.push(f.id);
        }
        if (!ruins.length) break;
        if (volta === 1) problemas.push(`faixas ilegíveis depois de sincronizar: ${ruins.join(', ')}`);
        else await sincronizar(player);
      }
    }
  } finally {
    if (player) await player.parar();
    desmontar(ponto);
    rmSync(execucao, { recursive: true, force: true });
    rmSync(copia.destino);
  }
  return problemas;
}

async function principal() {
  if (process.getuid?.() !== 0) throw new Error('precisa de root (mount -o loop)');
  const raiz = pastaTemporaria('zafo-queda-');
  const backend = await iniciarBackend();
  const resumo = { cortes: 0, falhas: 0, porEtapa: {} };
  try {
    const conta = { email: 'loja@exemplo.com', senha: 'senha-boa' };
    const criada = await backend.pedir('POST', '/admin/contas', { ...conta, radios: ['Loja'] });
    const publicacao = join(raiz, 'publicacao');
    mkdirSync(publicacao);
    const faixas = await publicarRadio(backend, publicacao, criada.radios[0].id, 6);
    for (let n = 0; resumo.cortes < CORTES; n++) {
      const copias = await rodada(n, backend, conta, faixas, raiz, Math.min(12, CORTES - resumo.cortes));
      for (const copia of copias) {
        const problemas = await conferir(copia, backend, faixas, raiz);
        resumo.cortes++;
        const etapa = (resumo.porEtapa[copia.etapa] ??= { cortes: 0, falhas: 0 });
        etapa.cortes++;
        if (problemas.length) {
          resumo.falhas++;
          etapa.falhas++;
          console.log(`FALHA no corte ${resumo.cortes} (${copia.etapa}): ${problemas.join('; ')}`);
        }
      }
    }
  } finally {
    await backend.parar();
    rmSync(raiz, { recursive: true, force: true });
  }
  for (const [etapa, c] of Object.entries(resumo.porEtapa)) {
    console.log(`  ${etapa}: ${c.cortes} cortes, ${c.falhas} falhas`);
  }
  console.log(`semente ${SEMENTE_INICIAL}: ${resumo.cortes} cortes tentados`);
  console.log(`${resumo.cortes - resumo.falhas} passed, ${resumo.falhas} failed`);
  process.exitCode = resumo.falhas ? 1 : 0;
}

await principal();
