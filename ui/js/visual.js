// Regras das cores, das imagens e da fita da rádio. Puro: sem DOM, para o
// node --test.

export const PRIMARIA_PADRAO = '#3A54B4';
export const SECUNDARIA_PADRAO = '#FFFFFF';
export const TINTA = '#1D1D1F';
export const NOME_PADRAO = 'Zafo';
export const LIMITE_NOME_COMPLETO = 44;
export const POSICAO_INICIAL = 0.1;

const COR = /^#[0-9a-fA-F]{6}$/;
const PREFIXO_PUBLICO = '/storage/v1/object/public/';
const HOST_PROJETO = /^[a-z0-9-]+\.supabase\.co$/;

/**
 * @param {unknown} cor
 * @returns {cor is string}
 */
export function corValida(cor) {
  return typeof cor === 'string' && COR.test(cor);
}

/**
 * Luminância relativa (WCAG 2) de #RRGGBB.
 * @param {string} cor
 */
export function luminancia(cor) {
  /** @param {number} i */
  const canal = (i) => {
    const c = parseInt(cor.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * canal(1) + 0.7152 * canal(3) + 0.0722 * canal(5);
}

/**
 * Contraste do branco sobre uma cor.
 * @param {string} cor
 */
export function contrasteDoBranco(cor) {
  return 1.05 / (luminancia(cor) + 0.05);
}

/**
 * Cores do selo do logo: null volta às cores do tema.
 * @param {readonly unknown[] | null | undefined} cores
 * @returns {{ fundo: string, frente: string } | null}
 */
export function coresDoSelo(cores) {
  const cor = cores?.[0];
  if (!corValida(cor)) return null;
  return { fundo: cor, frente: luminancia(cor) > 0.4 ? '#111' : '#fff' };
}

/**
 * @param {readonly unknown[] | null | undefined} cores
 * @returns {{ primaria: string, secundaria: string, textoFaixa: string, listra: string }}
 */
export function coresDaFita(cores) {
  const primaria = corValida(cores?.[0]) ? cores[0] : PRIMARIA_PADRAO;
  const secundaria = corValida(cores?.[1]) ? cores[1] : SECUNDARIA_PADRAO;
  return {
    primaria,
    secundaria,
    textoFaixa: contrasteDoBranco(primaria) >= 4.5 ? '#FFFFFF' : TINTA,
    listra: secundaria.toLowerCase() === '#ffffff' ? TINTA : secundaria,
  };
}

/**
 * Tamanho, espaçamento e linha de base do nome na etiqueta.
 * @param {string} nome
 */
export function medidasDoNome(nome) {
  const caracteres = [...nome].length;
  const tamanho = Math.min(124, Math.round(1330 / (Math.max(6, caracteres) * 0.6)));
  return {
    tamanho,
    espacamento: Math.round(-0.02 * tamanho * 10) / 10,
    linhaBase: Math.round(240 + 0.36 * tamanho),
  };
}

/**
 * O nome que vai na etiqueta.
 * @param {string | null | undefined} nome
 */
export function nomeDaFita(nome) {
  return nome ? nome : NOME_PADRAO;
}

/**
 * A segunda linha da etiqueta, ou null quando não vai.
 * @param {string | null | undefined} nome
 * @param {string | null | undefined} nomeCompleto
 */
export function nomeCompletoDaFita(nome, nomeCompleto) {
  if (!nomeCompleto || nomeCompleto === nome) return null;
  return [...nomeCompleto].slice(0, LIMITE_NOME_COMPLETO).join('');
}

/**
 * A chave que decide se a fita precisa ser desenhada de novo.
 * @param {{ nome?: string | null, nome_completo?: string | null, cores?: readonly unknown[] | null }} radio
 */
export function chaveDaFita(radio) {
  const cores = radio.cores ?? [];
  return [radio.nome ?? '', radio.nome_completo ?? '', String(cores[0] ?? ''), String(cores[1] ?? '')].join('|');
}

/**
 * Endereço de capa ou logo que a página aceita mostrar.
 * @param {unknown} endereco
 * @returns {endereco is string}
 */
export function imagemAceita(endereco) {
  if (typeof endereco !== 'string' || !endereco.startsWith('https://')) return false;
  const resto = endereco.slice('https://'.length);
  const barra = resto.indexOf('/');
  if (barra < 0) return false;
  const host = resto.slice(0, barra);
  return HOST_PROJETO.test(host) && resto.slice(barra).startsWith(PREFIXO_PUBLICO);
}

/**
 * Raios dos dois rolos de fita na posição p (0 a 1).
 * @param {number} p
 */
export function raiosDosRolos(p) {
  const q = Math.min(1, Math.max(0, Number.isFinite(p) ? p : 0));
  return { esquerdo: 300 - 130 * q, direito: 170 + 130 * q };
}

/**
 * Posição dos rolos no começo de uma faixa, dadas as faixas começadas antes.
 * @param {number} anteriores
 */
export function posicaoNoComeco(anteriores) {
  return 0.1 + (anteriores % 9) / 10;
}

// Graus por segundo tocando.
export const GIRO_TOCANDO = 160;

/**
 * Um quadro do animador dos cubos: a velocidade corre atrás do alvo.
 * @param {number} velocidade graus por segundo
 * @param {number} alvo graus por segundo
 * @param {number} dt segundos desde o quadro anterior
 * @returns {{ velocidade: number, parou: boolean }}
 */
export function passoDoGiro(velocidade, alvo, dt) {
  const passo = Math.min(Math.max(dt, 0), 0.05);
  const nova = velocidade + (alvo - velocidade) * Math.min(1, 4 * passo);
  if (Math.abs(alvo - nova) < 1) return { velocidade: alvo, parou: true };
  return { velocidade: nova, parou: false };
}

/**
 * O giro dos cubos depois de `segundos`: a velocidade corre atrás do alvo em
 * quadros de no máximo 50 ms (passoDoGiro) e o ângulo anda com ela, parado
 * abaixo de 0,5 grau por segundo.
 * @param {{ velocidade: number, giro: number }} estado giro em graus, 0 a 360
 * @param {number} alvo graus por segundo
 * @param {number} segundos
 * @returns {{ velocidade: number, giro: number }}
 */
export function avancarGiro({ velocidade, giro }, alvo, segundos) {
  let resto = Math.max(segundos, 0);
  while (resto > 0 && velocidade !== alvo) {
    const dt = Math.min(resto, 0.05);
    velocidade = passoDoGiro(velocidade, alvo, dt).velocidade;
    if (taxaDoGiro(velocidade) !== 0) giro += Math.abs(velocidade) * dt;
    resto -= dt;
  }
  if (resto > 0 && taxaDoGiro(velocidade) !== 0) giro += Math.abs(velocidade) * resto;
  return { velocidade, giro: giro % 360 };
}

/**
 * Voltas por segundo dos cubos na velocidade dada; 0 parado (abaixo de 0,5
 * grau por segundo eles não giram).
 * @param {number} velocidade
 */
export function taxaDoGiro(velocidade) {
  return Math.abs(velocidade) < 0.5 ? 0 : velocidade / 360;
}

/**
 * Deslocamentos do botão e do rótulo para o ponteiro em (ox, oy), frações de -0,5 a 0,5.
 * @param {number} ox
 * @param {number} oy
 */
export function deslocamentosDoBrilho(ox, oy) {
  return { botaoX: 8 * ox, botaoY: 6 * oy, rotuloX: 4 * ox, rotuloY: 3 * oy };
}

/** @typedef {'claro' | 'escuro' | 'automatico'} Tema */

/**
 * O visual que um tema mostra agora.
 * @param {Tema} tema
 * @param {boolean} sistemaEscuro
 * @returns {'claro' | 'escuro'}
 */
export function visualDoTema(tema, sistemaEscuro) {
  if (tema === 'claro' || tema === 'escuro') return tema;
  return sistemaEscuro ? 'escuro' : 'claro';
}

/**
 * Raio que cobre a janela inteira a partir de (x, y).
 * @param {number} x
 * @param {number} y
 * @param {number} largura
 * @param {number} altura
 */
export function raioAteOCantoMaisLonge(x, y, largura, altura) {
  return Math.hypot(Math.max(x, largura - x), Math.max(y, altura - y));
}

/**
 * Escapa texto para dentro de marcação.
 * @param {unknown} texto
 */
export function escapar(texto) {
  return String(texto)
    .replaceAll('&', '&amp;')
    .replaceAll('<', '&lt;')
    .replaceAll('>', '&gt;')
    .replaceAll('"', '&quot;')
    .replaceAll("'", '&#39;');
}
