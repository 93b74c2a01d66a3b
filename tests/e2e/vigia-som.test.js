// O vigia do som na primeira vez de uma faixa: logo depois da primeira
// sincronização o medidor do núcleo ainda tem a rádio inteira na fila; a
// faixa que começa a tocar passa à frente e o silêncio dela troca de faixa já
// nesta vez.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  abrirNavegador,
  abrirPagina,
  esperar,
  gerarOpus,
  iniciarBackend,
  iniciarPlayer,
  pastaTemporaria,
  REGRAS_SO_MUSICAS,
} from './apoio.js';

const EMAIL = 'vigia@exemplo.com';
const SENHA = 'senha-de-teste';
const CALADA = '7c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f';
// Faixas longas que só enchem a fila do medidor: vinhetas que as regras nunca chamam.
const CARGAS = 40;
const SEGUNDOS_CARGA = 120;
// 4 s de tom, 16 s de silêncio digital, 10 s de tom: mais de 8 s no silêncio, aos 12 s.
const LIMITE_MS = 17_000;

/** @type {Awaited<ReturnType<typeof iniciarBackend>>} */
let backend;
/** @type {Awaited<ReturnType<typeof iniciarPlayer>>} */
let player;
/** @type {import('playwright-core').Browser} */
let navegador;
const trabalho = pastaTemporaria('zafo-vigia-');

/** @param {string} id @param {string} tipo @param {string} arquivo @param {number} segundos */
function faixa(id, tipo, arquivo, segundos) {
  return {
    id,
    tipo,
    titulo: `Faixa ${id.slice(0, 4)}`,
    artista: null,
    duracao_ms: segundos * 1000,
    sha256_opus: createHash('sha256').update(readFileSync(arquivo)).digest('hex'),
    etiquetas: [],
  };
}

/** A faixa calada: tom, silêncio digital e tom, no opusenc. */
function gerarCalada() {
  const tom = gerarOpus(trabalho, 'tom', 4).replace(/\.opus$/, '.wav');
  const fim = gerarOpus(trabalho, 'fim', 10, 660).replace(/\.opus$/, '.wav');
  const silencio = join(trabalho, 'silencio.wav');
  const wav = join(trabalho, 'calada.wav');
  const opus = join(trabalho, 'calada.opus');
  execFileSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '16', silencio, 'trim', '0', '16']);
  execFileSync('sox', [tom, silencio, fim, wav]);
  execFileSync('opusenc', ['--quiet', wav, opus]);
  return opus;
}

/** Publica a rádio: as cargas primeiro (baixadas antes) e a calada, a única música, no fim. */
async function publicarRadio(radioId) {
  const pasta = join(trabalho, 'radio');
  mkdirSync(pasta);
  const carga = gerarOpus(trabalho, 'carga', SEGUNDOS_CARGA, 330);
  const faixas = [];
  for (let i = 0; i < CARGAS; i++) {
    const id = `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
    copyFileSync(carga, join(pasta, `${id}.opus`));
    faixas.push(faixa(id, 'vinheta', carga, SEGUNDOS_CARGA));
  }
  const calada = gerarCalada();
  copyFileSync(calada, join(pasta, `${CALADA}.opus`));
  faixas.push(faixa(CALADA, 'musica', calada, 30));
  const manifesto = {
    formato: 1,
    radio: { id: radioId, slug: 'vigia', nome: 'Vigia', cores: ['#112233', '#445566'] },
    versao: 1,
    gerado_em: `${new Date().toISOString().slice(0, 19)}Z`,
    fuso: 'America/Sao_Paulo',
    regras: { ...REGRAS_SO_MUSICAS },
    faixas,
    grade: [],
    comerciais: [],
  };
  writeFileSync(join(pasta, 'manifesto.json'), JSON.stringify(manifesto));
  await backend.pedir('POST', '/admin/publicacoes', { radio_id: radioId, pasta });
}

before(async () => {
  backend = await iniciarBackend();
  const conta = await backend.pedir('POST', '/admin/contas', { email: EMAIL, senha: SENHA, radios: ['Vigia'] });
  await publicarRadio(conta.radios[0].id);
  player = await iniciarPlayer({ ambiente: { ZAFO_BACKEND_URL: backend.url } });
  navegador = await abrirNavegador();
});

after(async () => {
  await navegador?.close();
  await player?.parar();
  await backend?.parar();
  rmSync(trabalho, { recursive: true, force: true });
});

describe('vigia do som logo depois da primeira sincronização', () => {
  test('a faixa que toca é medida antes da fila e o silêncio dela troca de faixa já na primeira vez', async () => {
    const { pagina } = await abrirPagina(navegador, await player.endereco());
    /** @type {{ faixa_id: string, duracao_tocada_ms: number }[]} */
    const tocadas = [];
    /** @type {{ aguardando: string[] }[]} */
    const medidas = [];
    pagina.on('request', (pedido) => {
      if (new URL(pedido.url()).pathname === '/ipc/registrar_reproducao') {
        tocadas.push(JSON.parse(pedido.postData() ?? '{}').reproducao);
      }
    });
    pagina.on('response', async (resposta) => {
      if (new URL(resposta.url()).pathname !== '/ipc/ler_intensidades') return;
      const corpo = await resposta.json().catch(() => null);
      if (corpo?.aguardando?.length) medidas.push(corpo);
    });
    await pagina.fill('#ativacao-email', EMAIL);
    await pagina.fill('#ativacao-senha', SENHA);
    await pagina.click('#botao-ativar');
    await pagina.locator('#tela-player').waitFor({ state: 'visible' });
    // a primeira sincronização baixa a rádio e a calada, a única música, começa sozinha
    await esperar(
      async () => tocadas.filter((t) => t.faixa_id === CALADA).length,
      (n) => n > 0,
      'a primeira vez da calada relatada',
      90_000,
    );
    const [primeira] = tocadas.filter((t) => t.faixa_id === CALADA);
    assert.ok(primeira, 'a calada tocou e foi relatada');
    assert.ok(
      primeira.duracao_tocada_ms > 12_000 && primeira.duracao_tocada_ms < LIMITE_MS,
      `saiu do silêncio aos ${primeira.duracao_tocada_ms} ms`,
    );
    assert.ok(
      medidas.some((m) => m.aguardando.includes(CALADA)),
      'ela começou sem medida: o medidor ainda tinha a fila',
    );
  });
});
