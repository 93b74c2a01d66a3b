// A concha do Windows sob o wine64, com o navegador substituto no lugar do
// Edge (tests/windows/navegador_substituto.cpp): a janela que toca escondida,
// a das telas à vista, fechar, trazer de volta, relançar com espera, o job
// que leva o navegador junto, o ícone que volta depois do Explorer e a troca
// da janela que toca por uma sucessora.
// Só roda com o .exe (ZAFO_PLAYER) e o wine (ZAFO_PLAYER_EMULADOR).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { EMULADOR, EXECUTAVEL, esperar, pastaTemporaria } from './apoio.js';

const NO_WINE = EMULADOR !== '' && EXECUTAVEL.endsWith('.exe');
const PASTA_TESTES = join(dirname(dirname(EXECUTAVEL)), 'tests/windows');
const JANELAS = join(PASTA_TESTES, 'janelas_teste.exe');
const SUBSTITUTO = join(PASTA_TESTES, 'navegador_substituto.exe');
const INICIADO = /player iniciado \(processo (\d+)\)/;
const executar = promisify(execFile);
/** Um programa do wine, com prazo: um que trave vira erro, não um teste parado. @param {string} programa @param {string[]} args @param {object} [opcoes] */
const rodar = (programa, args, opcoes = {}) => executar(programa, args, { timeout: 60_000, ...opcoes });

/** Um caminho deste Linux como o wine o vê (o disco Z: é a raiz). @param {string} caminho */
const noWindows = (caminho) => `Z:${caminho.replaceAll('/', '\\')}`;

/**
 * As janelas do navegador substituto, pelo ajudante.
 * @returns {Promise<{hwnd: string, visivel: boolean, minimizada: boolean, papel: string, url: string, token: string}[]>}
 */
async function janelas() {
  const { stdout } = await rodar(EMULADOR, [JANELAS, 'listar']);
  return stdout
    .split('\n')
    .filter((l) => l.trim())
    .map((linha) => {
      const [hwnd, visivel, minimizada] = linha.split(' ');
      return {
        hwnd,
        visivel: visivel === '1',
        minimizada: minimizada === '1',
        papel: /papel=(\w+)/.exec(linha)?.[1] ?? '',
        url: /papel=\w+ (\S+)/.exec(linha)?.[1] ?? '',
        token: / token=(\S+)/.exec(linha)?.[1] ?? '',
      };
    });
}

/** @param {string[]} args */
const ajudante = (...args) => rodar(EMULADOR, [JANELAS, ...args]);

/** Espera o par de janelas: a que toca escondida e a das telas à vista, uma de cada. */
async function esperarPar(oQue = 'a que toca escondida e a das telas à vista') {
  const lista = await esperar(
    janelas,
    (l) =>
      l.length === 2 &&
      l.some((j) => j.papel === 'tocador' && !j.visivel) &&
      l.some((j) => j.papel === 'telas' && j.visivel),
    oQue,
    120_000,
  );
  return {
    tocador: /** @type {string} */ (lista.find((j) => j.papel === 'tocador')?.hwnd),
    telas: /** @type {string} */ (lista.find((j) => j.papel === 'telas')?.hwnd),
  };
}

/**
 * A ponte como a página da janela `hwnd` a usa: com o token pelo qual o
 * navegador substituto trocou o código do endereço dela.
 * @param {string} hwnd
 */
async function ponteDaJanela(hwnd) {
  // o token entra no título quando a troca do código volta
  const lista = await esperar(
    janelas,
    (l) => Boolean(l.find((j) => j.hwnd === hwnd)?.token),
    `o token no título da janela ${hwnd}`,
  );
  const janela = lista.find((j) => j.hwnd === hwnd);
  assert.ok(janela?.token, `sem token na janela: ${JSON.stringify(janela)}`);
  const origem = new URL(janela.url).origin;
  const token = janela.token;
  /** @param {string} nome */
  return async (nome) => {
    const resposta = await fetch(`${origem}/ipc/${nome}`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: '{}',
    });
    assert.equal(resposta.status, 200, `${nome}: ${await resposta.text()}`);
  };
}

/** Linhas da saída de um processo, com quem espera por uma delas. @param {import('node:child_process').ChildProcess} processo */
function leitor(processo) {
  /** @type {{texto: string, em: number}[]} */
  const linhas = [];
  /** @type {(() => boolean)[]} */
  const esperas = [];
  createInterface({ input: /** @type {import('node:stream').Readable} */ (processo.stdout) }).on('line', (texto) => {
    linhas.push({ texto, em: Date.now() });
    for (const espera of esperas.splice(0)) if (!espera()) esperas.push(espera);
  });
  return {
    linhas,
    /** @param {RegExp} padrao @param {number} [desde] @param {number} [prazoMs] @returns {Promise<string>} */
    esperarLinha(padrao, desde = 0, prazoMs = 60_000) {
      return new Promise((resolver, rejeitar) => {
        const prazo = setTimeout(() => {
          const vistas = linhas.slice(desde).map((l) => l.texto);
          rejeitar(new Error(`esperei demais pela linha ${padrao}:\n${vistas.join('\n')}`));
        }, prazoMs);
        const achou = () => {
          const linha = linhas.slice(desde).find((l) => padrao.test(l.texto));
          if (!linha) return false;
          clearTimeout(prazo);
          resolver(linha.texto);
          return true;
        };
        if (!achou()) esperas.push(achou);
      });
    },
  };
}

/**
 * O player com janela (o vigia e o player), numa pasta de dados própria.
 * @param {{continuar?: boolean, ambiente?: Record<string, string>, dados?: string}} [opcoes]
 */
function iniciarComJanela(opcoes = {}) {
  const dados = opcoes.dados ?? pastaTemporaria('zafo-concha-');
  writeFileSync(
    join(dados, 'preferencias.json'),
    JSON.stringify({
      comecar_ao_ligar: false,
      continuar_com_janela_fechada: opcoes.continuar ?? true,
      tema: 'automatico',
    }),
  );
  const ambiente = {
    ...process.env,
    ZAFO_PASTA_DADOS: dados,
    ZAFO_BACKEND_URL: 'http://127.0.0.1:9',
    ZAFO_NAVEGADOR_TESTE: noWindows(SUBSTITUTO),
    ...opcoes.ambiente,
  };
  const processo = spawn(EMULADOR, [EXECUTAVEL], { env: ambiente, stdio: ['ignore', 'pipe', 'inherit'] });
  const saida = leitor(processo);
  const fim = new Promise((r) => processo.once('exit', (codigo) => r(codigo)));
  return {
    dados,
    ambiente,
    processo,
    fim,
    ...saida,
    /** Uma segunda cópia, que avisa a primeira e sai. */
    async segundaCopia() {
      await rodar(EMULADOR, [EXECUTAVEL], { env: ambiente });
    },
    async parar() {
      if (processo.exitCode === null) {
        processo.kill('SIGKILL');
        await fim;
      }
      // O job leva o navegador: nenhuma janela dele fica para o próximo teste.
      await esperar(janelas, (l) => l.length === 0, 'as janelas do navegador sumirem', 30_000);
      if (!opcoes.dados) rmSync(dados, { recursive: true, force: true });
    },
  };
}

test(
  'fechar as telas com "continuar" deixa a que toca; a segunda cópia traz as telas de volta',
  { skip: !NO_WINE, timeout: 240_000 },
  async () => {
    const player = iniciarComJanela({ continuar: true });
    try {
      const par = await esperarPar();
      const antes = player.linhas.length;
      await ajudante('fechar', par.telas);
      await player.esperarLinha(/janela das telas fechada: a música continua/, antes);
      const sem = await esperar(janelas, (l) => !l.some((j) => j.papel === 'telas'), 'as telas fecharem');
      assert.deepEqual(
        sem.map((j) => j.hwnd),
        [par.tocador],
        'a que toca é a mesma janela, escondida',
      );
      assert.equal(player.processo.exitCode, null, 'o programa segue rodando');

      await player.segundaCopia();
      const volta = await esperarPar('as telas de volta pela segunda cópia');
      assert.equal(volta.tocador, par.tocador, 'a que toca não foi aberta de novo');
      assert.notEqual(volta.telas, par.telas);

      // Minimizada, a segunda cópia a restaura (a mesma janela, sem abrir outra).
      await ajudante('minimizar', volta.telas);
      await esperar(janelas, (l) => l.some((j) => j.papel === 'telas' && j.minimizada), 'as telas minimizarem');
      await player.segundaCopia();
      const restaurada = await esperar(
        janelas,
        (l) => l.some((j) => j.papel === 'telas' && j.visivel && !j.minimizada),
        'as telas restaurarem',
      );
      assert.deepEqual(restaurada.map((j) => j.hwnd).sort(), [volta.tocador, volta.telas].sort());
    } finally {
      await player.parar();
    }
  },
);

test(
  'sem "continuar", fechar as telas encerra o programa e o navegador',
  { skip: !NO_WINE, timeout: 240_000 },
  async () => {
    const player = iniciarComJanela({ continuar: false });
    try {
      const par = await esperarPar();
      const antes = player.linhas.length;
      await ajudante('fechar', par.telas);
      await player.esperarLinha(/janela das telas fechada: o programa encerra/, antes);
      await player.fim;
      // Sem o player (o vigia também saiu), a janela que toca não pode ficar.
      await esperar(janelas, (l) => l.length === 0, 'a janela que toca sumir com o programa', 30_000);
    } finally {
      await player.parar();
    }
  },
);

test(
  'a janela que toca que não para de cair volta com espera dobrada',
  { skip: !NO_WINE, timeout: 240_000 },
  async () => {
    const player = iniciarComJanela({ ambiente: { ZAFO_SUBSTITUTO_FECHAR_ESCONDIDA: '1' } });
    try {
      const RELANCAR = /relançamento (\d+) em (\d+) ms/;
      const ABRINDO = /relançamento (\d+): abrindo/;
      await player.esperarLinha(/relançamento 4: abrindo/, 0, 120_000);
      const marcados = player.linhas.filter((l) => RELANCAR.test(l.texto));
      const abertos = player.linhas.filter((l) => ABRINDO.test(l.texto));
      const esperas = marcados.map((l) => Number(RELANCAR.exec(l.texto)?.[2]));
      assert.deepEqual(esperas.slice(0, 4), [1000, 2000, 4000, 8000]);
      // Cada relançamento esperou pelo menos o que anunciou.
      for (let i = 0; i < 4; i++) {
        assert.ok(
          abertos[i].em - marcados[i].em >= esperas[i] - 50,
          `relançamento ${i + 1}: ${abertos[i].em - marcados[i].em} ms`,
        );
      }
      const decorrido = abertos[3].em - marcados[0].em;
      console.log(`# relançamentos em ${decorrido} ms com o navegador caindo: ${abertos.length}`);
      assert.equal(abertos.length, 4, 'nenhum relançamento fora da espera');
      const telas = (await janelas()).filter((j) => j.papel === 'telas');
      assert.equal(telas.length, 1, 'as telas não se multiplicam');
    } finally {
      await player.parar();
    }
  },
);

test(
  'o navegador que sobrou no perfil é encerrado; o player morto não deixa navegador',
  { skip: !NO_WINE, timeout: 240_000 },
  async () => {
    const dados = pastaTemporaria('zafo-concha-');
    mkdirSync(join(dados, 'web'));
    // O perfil escrito como o player o escreve (a pasta de dados e "\\web"):
    // é pelo texto dele que um navegador acha o outro.
    const perfil = `${dados}\\web`;
    const sobra = spawn(EMULADOR, [SUBSTITUTO, '--app=http://127.0.0.1:9/?papel=sobra', `--user-data-dir=${perfil}`], {
      stdio: 'ignore',
    });
    const player = iniciarComJanela({ dados });
    try {
      await esperar(janelas, (l) => l.some((j) => j.papel === 'sobra'), 'o navegador que sobrou abrir');
      const par = await esperarPar('o par aberto sem a janela que sobrou');
      await player.esperarLinha(/navegador que ficou no perfil do player encerrado/);

      const numero = Number(INICIADO.exec(await player.esperarLinha(INICIADO))?.[1]);
      const antes = player.linhas.length;
      await rodar(EMULADOR, ['taskkill', '/F', '/PID', String(numero)]);
      await esperar(
        janelas,
        (l) => !l.some((j) => j.hwnd === par.tocador || j.hwnd === par.telas),
        'as janelas do player morto sumirem',
        30_000,
      );
      // O vigia traz o player de volta, com um par novo e só ele.
      const novo = await esperarPar('o par do player novo');
      assert.notEqual(novo.tocador, par.tocador);
      const depois = player.linhas.slice(antes).map((l) => l.texto);
      assert.ok(
        !depois.some((l) => /navegador que ficou no perfil/.test(l)),
        `o navegador acabou com o player, não pelo seguinte:\n${depois.join('\n')}`,
      );
    } finally {
      await player.parar();
      sobra.kill('SIGKILL');
      rmSync(dados, { recursive: true, force: true });
    }
  },
);

test('o ícone volta à bandeja quando a barra de tarefas recomeça', { skip: !NO_WINE, timeout: 240_000 }, async () => {
  const player = iniciarComJanela();
  try {
    await esperarPar();
    const antes = player.linhas.length;
    // O aviso vai a todas as janelas de nível superior: a da concha o recebe.
    await ajudante('barra-de-tarefas');
    await player.esperarLinha(/ícone da bandeja recolocado: sim/, antes);
  } finally {
    await player.parar();
  }
});

/**
 * Pede a sucessora e espera a janela dela: uma terceira, do papel da que toca,
 * com `sucessora=1` no endereço e escondida; as outras duas como estavam.
 * @param {(nome: string) => Promise<void>} comando
 * @param {{tocador: string, telas: string}} par
 */
async function abrirSucessora(comando, par) {
  await comando('abrir_sucessora');
  const nova = (/** @type {{hwnd: string}} */ j) => j.hwnd !== par.tocador && j.hwnd !== par.telas;
  const lista = await esperar(
    janelas,
    (l) => l.length === 3 && l.some((j) => nova(j) && !j.visivel),
    'a sucessora abrir escondida',
  );
  const sucessora = /** @type {(typeof lista)[number]} */ (lista.find(nova));
  assert.equal(sucessora.papel, 'tocador');
  assert.equal(new URL(sucessora.url).searchParams.get('sucessora'), '1', sucessora.url);
  assert.ok(
    lista.some((j) => j.hwnd === par.tocador && !j.visivel),
    'a que toca segue escondida',
  );
  assert.ok(
    lista.some((j) => j.hwnd === par.telas && j.visivel),
    'as telas seguem à vista',
  );
  return sucessora.hwnd;
}

/**
 * Assume a sucessora e espera a que toca de antes fechar; ficam a sucessora,
 * escondida, e as telas.
 * @param {(nome: string) => Promise<void>} comando
 * @param {{tocador: string, telas: string}} par
 * @param {string} sucessora
 */
async function assumirSucessora(comando, par, sucessora) {
  await comando('assumir_sucessora');
  const depois = await esperar(
    janelas,
    (l) => !l.some((j) => j.hwnd === par.tocador),
    'a que toca de antes fechar depois do fade',
  );
  assert.deepEqual(
    depois.map((j) => [j.hwnd, j.visivel]).sort(),
    [
      [sucessora, false],
      [par.telas, true],
    ].sort(),
  );
}

/**
 * Fecha a que toca à mão: o sumiço é o primeiro que a concha conta (nada foi
 * relançado antes) e uma nova volta ao lado das mesmas telas.
 * @param {ReturnType<typeof iniciarComJanela>} player
 * @param {{tocador: string, telas: string}} par
 */
async function fecharAQueTocaEEsperarAVolta(player, par) {
  const antes = player.linhas.length;
  await ajudante('fechar', par.tocador);
  const linha = await player.esperarLinha(/a janela que toca sumiu; relançamento (\d+)/, antes);
  assert.match(linha, /relançamento 1 /, 'nada foi relançado antes');
  const novo = await esperarPar('a que toca de volta');
  assert.notEqual(novo.tocador, par.tocador);
  assert.equal(novo.telas, par.telas);
}

/**
 * O player com janela e o par de páginas de pé, com a ponte de uma delas;
 * para o player no fim, de qualquer jeito que `corpo` acabe.
 * @param {(contexto: { player: ReturnType<typeof iniciarComJanela>, par: Awaited<ReturnType<typeof esperarPar>>, comando: Awaited<ReturnType<typeof ponteDaJanela>> }) => Promise<void>} corpo
 */
async function comParDePaginas(corpo) {
  const player = iniciarComJanela();
  try {
    const par = await esperarPar();
    await corpo({ player, par, comando: await ponteDaJanela(par.telas) });
  } finally {
    await player.parar();
  }
}

test(
  'a sucessora abre escondida e assume; a de antes fecha sem relançamento, e a nova é vigiada',
  { skip: !NO_WINE, timeout: 240_000 },
  () =>
    comParDePaginas(async ({ player, par, comando }) => {
      const sucessora = await abrirSucessora(comando, par);

      // Com uma a caminho, outro pedido não abre mais nenhuma.
      const antes = player.linhas.length;
      await comando('abrir_sucessora');
      await player.esperarLinha(/sucessora não aberta: já há uma/, antes);

      await assumirSucessora(comando, par, sucessora);
      await fecharAQueTocaEEsperarAVolta(player, { tocador: sucessora, telas: par.telas });
    }),
);

test('assumir sem sucessora não muda nada, no começo e depois de uma troca', { skip: !NO_WINE, timeout: 240_000 }, () =>
  comParDePaginas(async ({ player, par, comando }) => {
    const semSucessora = async (/** @type {string} */ quando) => {
      const antes = await janelas();
      const desde = player.linhas.length;
      await comando('assumir_sucessora');
      await player.esperarLinha(/nenhuma sucessora para assumir/, desde);
      assert.deepEqual(await janelas(), antes, quando);
    };

    await semSucessora('no começo');
    const sucessora = await abrirSucessora(comando, par);
    await assumirSucessora(comando, par, sucessora);
    await semSucessora('depois da troca');
    // A que toca continua a mesma e vigiada.
    await fecharAQueTocaEEsperarAVolta(player, { tocador: sucessora, telas: par.telas });
  }),
);

test(
  'assumir logo depois de pedir, antes de a janela aparecer: a sucessora assume quando ela aparece',
  { skip: !NO_WINE, timeout: 240_000 },
  () =>
    comParDePaginas(async ({ player, par, comando }) => {
      await comando('abrir_sucessora');
      await comando('assumir_sucessora');
      const depois = await esperar(
        janelas,
        (l) => l.length === 2 && !l.some((j) => j.hwnd === par.tocador) && l.every((j) => j.token !== ''),
        'a que toca de antes fechar e ficarem a sucessora e as telas',
      );
      const sucessora = /** @type {(typeof depois)[number]} */ (depois.find((j) => j.hwnd !== par.telas));
      assert.equal(new URL(sucessora.url).searchParams.get('sucessora'), '1', sucessora.url);
      assert.equal(sucessora.visivel, false);
      assert.ok(
        depois.some((j) => j.hwnd === par.telas && j.visivel),
        'as telas seguem à vista',
      );
      await fecharAQueTocaEEsperarAVolta(player, { tocador: sucessora.hwnd, telas: par.telas });
    }),
);
