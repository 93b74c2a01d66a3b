import test from 'node:test';
import assert from 'node:assert/strict';
import { dataDaVersao, LINHA_PADRAO, linhasDaVersao, linhasParaMostrar } from '../../ui/js/novidades.js';

const NOTAS = [
  '# Novidades',
  '',
  'Introdução com - App: que não é item.',
  '',
  '## [Não lançado]',
  '',
  '- App: ainda por sair',
  '',
  '## [2.0.0] - 2026-11-30',
  '',
  '### Adicionado',
  '',
  '- App: a rádio volta sozinha',
  '- **App Windows:** ok',
  '- Painel: relatórios novos',
  '- Application nova',
  '- App  com espaço',
  '- `App`: com crase',
  '  - App: recuado não é item',
  '### Corrigido',
  '- App:sem espaço',
  '',
  '## [1.0.0] - 2026-01-05',
  '- App: da versão anterior',
].join('\n');

const DEZ = ['## [3.0.0] - 2026-12-01', ...Array.from({ length: 10 }, (_, i) => `- App: item ${i + 1}`)].join('\r\n');

for (const [nome, notas, versao, esperado] of /** @type {[string, string, string, string[]][]} */ ([
  [
    'itens do app da versão, sem prefixo e com maiúscula',
    NOTAS,
    '2.0.0',
    ['A rádio volta sozinha', 'Ok', 'Com espaço', 'Com crase', 'Sem espaço'],
  ],
  ['a seção seguinte encerra a leitura', NOTAS, '1.0.0', ['Da versão anterior']],
  ['seção sem data', NOTAS, 'Não lançado', ['Ainda por sair']],
  ['versão sem seção', NOTAS, '9.9.9', []],
  ['CRLF', DEZ, '3.0.0', Array.from({ length: 10 }, (_, i) => `Item ${i + 1}`)],
])) {
  test(`linhasDaVersao: ${nome}`, () => {
    assert.deepEqual(linhasDaVersao(notas, versao), esperado);
  });
}

for (const [nome, notas, versao, esperado] of /** @type {[string, string, string, string[]][]} */ ([
  ['dez itens: só os oito primeiros', DEZ, '3.0.0', Array.from({ length: 8 }, (_, i) => `Item ${i + 1}`)],
  ['versão sem seção: a linha padrão', NOTAS, '9.9.9', [LINHA_PADRAO]],
  ['seção sem itens do app: a linha padrão', '## [1.0.0] - 2026-01-01\n- Painel: x\n', '1.0.0', [LINHA_PADRAO]],
])) {
  test(`linhasParaMostrar: ${nome}`, () => {
    assert.deepEqual(linhasParaMostrar(notas, versao), esperado);
  });
}

for (const [nome, notas, versao, esperado] of /** @type {[string, string, string, string][]} */ ([
  ['data da versão em DD/MM/AAAA', NOTAS, '2.0.0', '30/11/2026'],
  ['outra versão', NOTAS, '1.0.0', '05/01/2026'],
  ['seção sem data', NOTAS, 'Não lançado', ''],
  ['versão sem seção', NOTAS, '9.9.9', ''],
  ['data inválida no cabeçalho', '## [1.0.0] - amanhã\n', '1.0.0', ''],
  ['CRLF', DEZ, '3.0.0', '01/12/2026'],
])) {
  test(`dataDaVersao: ${nome}`, () => {
    assert.equal(dataDaVersao(notas, versao), esperado);
  });
}
