// Contraste das opções do tema nas configurações, calculado das cores do
// estilo nos dois temas (o de ponta a ponta audita a tela com o axe-core).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { luminancia } from '../../ui/js/visual.js';

const ESTILO = readFileSync(new URL('../../ui/estilo.css', import.meta.url), 'utf8');

/**
 * As variáveis de cor de um bloco do estilo.
 * @param {string} seletor o começo exato do bloco
 */
function variaveis(seletor) {
  const inicio = ESTILO.indexOf(`${seletor} {`);
  assert.ok(inicio >= 0, seletor);
  const bloco = ESTILO.slice(inicio, ESTILO.indexOf('}', inicio));
  const longa = (/** @type {string} */ hex) => (hex.length === 3 ? [...hex].map((c) => c + c).join('') : hex);
  return Object.fromEntries(
    [...bloco.matchAll(/(--[\w-]+):\s*#([0-9a-f]{6}|[0-9a-f]{3})\b/gi)].map((m) => [m[1], `#${longa(m[2])}`]),
  );
}

/** @param {string} a @param {string} b */
function contraste(a, b) {
  const [clara, escura] = [luminancia(a), luminancia(b)].sort((x, y) => y - x);
  return (clara + 0.05) / (escura + 0.05);
}

test('opções do tema, escolhida ou não, com 4,5:1 no mínimo nos dois temas', () => {
  const claro = variaveis(':root');
  const escuro = { ...claro, ...variaveis(":root[data-visual='escuro'],\n.sempre-escuro") };
  // a cor do texto da opção não escolhida é a que o estilo dá a `.segmento span`
  const regra = ESTILO.slice(ESTILO.indexOf('.segmento span {'));
  const cor = regra.slice(0, regra.indexOf('}')).match(/\bcolor:\s*var\((--[\w-]+)\)/)?.[1];
  assert.ok(cor, 'a cor da opção é uma variável do tema');
  /** [tema, variáveis, texto, fundo] */
  /** @type {[string, Record<string, string>, string, string][]} */
  const casos = [
    ['claro, não escolhida', claro, cor, '--superficie-2'],
    ['claro, escolhida', claro, '--texto', '--superficie'],
    ['escuro, não escolhida', escuro, cor, '--superficie-2'],
    ['escuro, escolhida', escuro, '--texto', '--superficie'],
  ];
  for (const [nome, vars, texto, fundo] of casos) {
    const razao = contraste(vars[texto], vars[fundo]);
    assert.ok(razao >= 4.5, `${nome}: ${vars[texto]} sobre ${vars[fundo]} dá ${razao.toFixed(2)}:1`);
  }
});
