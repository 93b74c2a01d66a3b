// As chamadas de comando da página conferidas com a tabela do núcleo
// (src/ponte/comandos.json): um nome ou argumento trocado de um lado só falha
// aqui, sem esperar os testes de ponta a ponta. O código de ui/js é lido pelo
// analisador do TypeScript, sem rodar nada.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import ts from 'typescript';

const RAIZ = new URL('../../', import.meta.url);
const PASTA_JS = new URL('ui/js/', RAIZ);

/** @type {{ nome: string, onde: string, argumentos: { nome: string, tipo: string }[] }[]} */
const TABELA = JSON.parse(readFileSync(new URL('src/ponte/comandos.json', RAIZ), 'utf8'));

/**
 * As funções que recebem o nome do comando numa variável e o passam a
 * `invocar`: a chamada de dentro delas não se confere, as chamadas a elas sim.
 * @type {Repasse[]}
 */
const REPASSES = [{ arquivo: 'reproducao.js', funcao: 'invocarSemFalha' }];

// Comandos da tabela que a página não chama: os testes de ponta a ponta sim.
const FORA_DA_PAGINA = ['importar_pasta', 'listar_faixas'];

// O único arquivo que fala com /ipc/ direto.
const ARQUIVO_DA_PONTE = 'ponte.js';

/** @typedef {{ arquivo: string, funcao: string }} Repasse */
/** @typedef {Map<string, string[]>} Argumentos nome do comando -> nomes dos argumentos */

/** @param {typeof TABELA} tabela @returns {Argumentos} */
function argumentosDa(tabela) {
  return new Map(tabela.map((c) => [c.nome, c.argumentos.map((a) => a.nome)]));
}

/**
 * O nome da função em volta do nó (declaração, ou variável com uma função).
 * @param {ts.Node} no
 */
function funcaoEmVolta(no) {
  for (let p = no.parent; p; p = p.parent) {
    if (ts.isFunctionDeclaration(p) && p.name) return p.name.text;
    if ((ts.isArrowFunction(p) || ts.isFunctionExpression(p)) && ts.isVariableDeclaration(p.parent)) {
      return p.parent.name.getText();
    }
  }
  return '';
}

/**
 * Um identificador de invocador que não é chamada nem passagem pelo mesmo
 * nome: o nome dele muda e as chamadas somem da conferência.
 * @param {ts.Identifier} no
 */
function usoSemChamada(no) {
  const p = no.parent;
  const chamada = ts.isCallExpression(p) && p.expression === no;
  const membroChamado =
    ts.isPropertyAccessExpression(p) && p.name === no && ts.isCallExpression(p.parent) && p.parent.expression === p;
  const declarado =
    (ts.isFunctionDeclaration(p) || ts.isParameter(p) || ts.isBindingElement(p) || ts.isPropertyAssignment(p)) &&
    p.name === no;
  const mesmoNome = ts.isShorthandPropertyAssignment(p) || ts.isImportSpecifier(p) || ts.isExportSpecifier(p);
  return !(chamada || membroChamado || declarado || mesmoNome);
}

/**
 * As chaves de um objeto escrito na chamada; `completo` é falso quando há
 * espalhamento ou chave calculada (aí não se sabe o que falta).
 * @param {ts.ObjectLiteralExpression} objeto
 */
function chavesDe(objeto) {
  /** @type {string[]} */
  const chaves = [];
  let completo = true;
  for (const p of objeto.properties) {
    if (ts.isSpreadAssignment(p) || !p.name || ts.isComputedPropertyName(p.name)) completo = false;
    else chaves.push(ts.isIdentifier(p.name) || ts.isStringLiteral(p.name) ? p.name.text : p.name.getText());
  }
  return { chaves, completo };
}

/**
 * Confere as chamadas de comando de um arquivo da página.
 * @param {string} arquivo o nome em ui/js (nas mensagens e nos repasses)
 * @param {string} texto
 * @param {Argumentos} tabela
 * @param {Repasse[]} repasses
 */
function conferirArquivo(arquivo, texto, tabela, repasses) {
  const fonte = ts.createSourceFile(arquivo, texto, ts.ScriptTarget.Latest, true, ts.ScriptKind.JS);
  const invocadores = new Set(['invocar', ...repasses.map((r) => r.funcao)]);
  /** @type {string[]} */
  const problemas = [];
  /** @type {string[]} */
  const chamados = [];
  /** @type {string[]} */
  const repassesAchados = [];
  /** @param {ts.Node} no @param {string} texto */
  const anotar = (no, texto) =>
    problemas.push(`${arquivo}:${fonte.getLineAndCharacterOfPosition(no.getStart()).line + 1}: ${texto}`);

  /** @param {ts.CallExpression} chamada @param {string} invocador */
  function conferirChamada(chamada, invocador) {
    const [nome, args] = chamada.arguments;
    if (!nome || !ts.isStringLiteralLike(nome)) {
      const funcao = funcaoEmVolta(chamada);
      if (repasses.some((r) => r.arquivo === arquivo && r.funcao === funcao)) repassesAchados.push(funcao);
      else anotar(chamada, `${invocador} com o nome do comando fora de um texto (e fora da lista de repasses)`);
      return;
    }
    const comando = nome.text;
    chamados.push(comando);
    const esperados = tabela.get(comando);
    if (!esperados) {
      anotar(chamada, `comando desconhecido: ${comando}`);
      return;
    }
    if (args && !ts.isObjectLiteralExpression(args)) {
      anotar(chamada, `os argumentos de ${comando} não vêm num objeto escrito na chamada`);
      return;
    }
    const { chaves, completo } = args ? chavesDe(args) : { chaves: [], completo: true };
    for (const chave of chaves) {
      if (!esperados.includes(chave)) anotar(chamada, `${comando} não tem o argumento ${chave}`);
    }
    if (!completo) return;
    for (const esperado of esperados) {
      if (!chaves.includes(esperado)) anotar(chamada, `falta o argumento ${esperado} de ${comando}`);
    }
  }

  /** @param {ts.Node} no */
  function visitar(no) {
    if (ts.isCallExpression(no)) {
      const chamado = no.expression;
      const nome = ts.isIdentifier(chamado)
        ? chamado.text
        : ts.isPropertyAccessExpression(chamado)
          ? chamado.name.text
          : '';
      if (invocadores.has(nome)) conferirChamada(no, nome);
    } else if (ts.isIdentifier(no) && invocadores.has(no.text) && usoSemChamada(no)) {
      anotar(no, `${no.text} usado fora de uma chamada: as chamadas por outro nome escapam da conferência`);
    } else if (
      (ts.isStringLiteralLike(no) || ts.isTemplateHead(no) || ts.isTemplateMiddle(no) || ts.isTemplateTail(no)) &&
      no.text.includes('/ipc/') &&
      arquivo !== ARQUIVO_DA_PONTE
    ) {
      anotar(no, `/ipc/ fora de ${ARQUIVO_DA_PONTE}: os comandos passam por invocar`);
    }
    ts.forEachChild(no, visitar);
  }
  visitar(fonte);
  return { problemas, chamados, repassesAchados };
}

const TABELA_DE_TESTE = argumentosDa([
  { nome: 'ler', onde: 'assincrono', argumentos: [{ nome: 'id', tipo: 'texto' }] },
  { nome: 'sem_nada', onde: 'principal', argumentos: [] },
]);
const REPASSE_DE_TESTE = [{ arquivo: 'x.js', funcao: 'repassar' }];

for (const [caso, texto, problemas] of /** @type {[string, string, string[]][]} */ ([
  ['chamadas que batem', "invocar('ler', { id });\ninvocar('sem_nada');\ninvocar('sem_nada', {});", []],
  ['nome desconhecido', "invocar('lr', { id: 'a' });", ['x.js:1: comando desconhecido: lr']],
  ['argumento a mais', "invocar('ler', { id, outro: 1 });", ['x.js:1: ler não tem o argumento outro']],
  ['argumento que falta', "invocar('ler', {});", ['x.js:1: falta o argumento id de ler']],
  ['sem objeto nenhum', "\ninvocar('ler');", ['x.js:2: falta o argumento id de ler']],
  ['espalhado: não se sabe o que falta', "invocar('ler', { ...resto });", []],
  ['espalhado com chave a mais', "invocar('ler', { ...resto, idd });", ['x.js:1: ler não tem o argumento idd']],
  ['chamada pelo membro', "nucleo.invocar('lr', { id });", ['x.js:1: comando desconhecido: lr']],
  [
    'argumentos numa variável',
    "invocar('ler', args);",
    ['x.js:1: os argumentos de ler não vêm num objeto escrito na chamada'],
  ],
  [
    'nome numa variável fora de repasse',
    'invocar(nome, { id });',
    ['x.js:1: invocar com o nome do comando fora de um texto (e fora da lista de repasses)'],
  ],
  [
    'repasse: a chamada de dentro passa, as chamadas a ele se conferem',
    "function repassar(c, a) {\n  return invocar(c, a);\n}\nrepassar('lr', {});",
    ['x.js:4: comando desconhecido: lr'],
  ],
  [
    'invocar por outro nome',
    "const chamar = invocar;\nchamar('lr');",
    ['x.js:1: invocar usado fora de uma chamada: as chamadas por outro nome escapam da conferência'],
  ],
  [
    'passagem pelo mesmo nome',
    "import { invocar } from './ponte.js';\nfunction criar({ invocar }) {}\ncriar({ invocar });",
    [],
  ],
  [
    'desestruturado com outro nome',
    'function criar({ invocar: chamar }) {}',
    ['x.js:1: invocar usado fora de uma chamada: as chamadas por outro nome escapam da conferência'],
  ],
  ['/ipc/ direto', 'fetch(`/ipc/${nome}`);', ['x.js:1: /ipc/ fora de ponte.js: os comandos passam por invocar']],
])) {
  test(`conferência das chamadas: ${caso}`, () => {
    assert.deepEqual(conferirArquivo('x.js', texto, TABELA_DE_TESTE, REPASSE_DE_TESTE).problemas, problemas);
  });
}

test('as chamadas de comando de ui/js batem com a tabela do núcleo', () => {
  const tabela = argumentosDa(TABELA);
  /** @type {string[]} */
  const problemas = [];
  const chamados = new Set();
  /** @type {string[]} */
  const repassesAchados = [];
  for (const arquivo of readdirSync(PASTA_JS).filter((a) => a.endsWith('.js'))) {
    const texto = readFileSync(new URL(arquivo, PASTA_JS), 'utf8');
    const r = conferirArquivo(arquivo, texto, tabela, REPASSES);
    problemas.push(...r.problemas);
    for (const c of r.chamados) chamados.add(c);
    repassesAchados.push(...r.repassesAchados.map((funcao) => `${arquivo}:${funcao}`));
  }
  assert.deepEqual(problemas, []);
  assert.deepEqual(
    [...new Set(repassesAchados)].sort(),
    REPASSES.map((r) => `${r.arquivo}:${r.funcao}`).sort(),
    'cada repasse da lista existe',
  );
  assert.deepEqual(
    TABELA.map((c) => c.nome).filter((nome) => !chamados.has(nome)),
    FORA_DA_PAGINA,
    'comandos da tabela que a página não chama',
  );
});
