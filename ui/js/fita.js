// A fita cassete da rádio: a marcação do desenho (pura) e o animador dos
// cubos dos carretéis.

import { marcaEmSvg } from './logo.js';
import { relogioDoSistema } from './tocador.js';
import {
  GIRO_TOCANDO,
  avancarGiro,
  coresDaFita,
  escapar,
  medidasDoNome,
  nomeCompletoDaFita,
  nomeDaFita,
  raiosDosRolos,
  taxaDoGiro,
} from './visual.js';

export const LARGURA = 1673;
export const ALTURA = 1058;
const CORPO = '/assets/fita-corpo.svg';
// desenhado do fita-cubo.svg na compilação: um bitmap girado custa bem menos
// por passo que o vetor redesenhado
export const CUBO = '/assets/fita-cubo.png';
// 40° por passo: um terço dos 120° entre os dentes do cubo, bem menos que a
// metade, então o giro se lê no sentido certo; a 160° por segundo são quatro
// quadros da página por segundo.
const PASSOS_POR_VOLTA = 9;
export const PASSO_GRAUS = 360 / PASSOS_POR_VOLTA;
// enquanto a velocidade muda, o animador acorda a cada 50 ms para segui-la
const ESPERA_NA_RAMPA_MS = 50;
// tocando, a fita sobe 1 px e volta a cada 2,4 s
export const MEIO_BALANCO_MS = 1200;
const PAPEL = '/assets/papel.svg';
const CONTORNO = '148,85 1528,85 1588,146 1588,774 88,774 88,146';
const JANELA = { x: 345, y: 339, largura: 979, altura: 283, raio: 141 };
const ROLOS = [500, 1176];
const ROLO_Y = 477;
// A sombra da fita, em pixels da tela (a fita aparece com 236 px de largura):
// 10 px para baixo, desvio do desfoque de 16 px.
const UNIDADES_POR_PIXEL = LARGURA / 236;
const SOMBRA_DY = 10 * UNIDADES_POR_PIXEL;
const SOMBRA_DESVIO = 16 * UNIDADES_POR_PIXEL;
// o desfoque some a três desvios; a região do filtro não pode cortá-lo antes
const MARGEM_DA_SOMBRA = Math.ceil(3 * SOMBRA_DESVIO + SOMBRA_DY);

/** Janela arredondada como caminho, para somar com o vão central. */
function caminhoDaJanela() {
  const { x, y, largura, altura, raio } = JANELA;
  const fim = x + largura;
  const base = y + altura;
  return (
    `M${x + raio} ${y}H${fim - raio}A${raio} ${raio} 0 0 1 ${fim} ${y + raio}V${base - raio}` +
    `A${raio} ${raio} 0 0 1 ${fim - raio} ${base}H${x + raio}A${raio} ${raio} 0 0 1 ${x} ${base - raio}` +
    `V${y + raio}A${raio} ${raio} 0 0 1 ${x + raio} ${y}Z`
  );
}

/** O filtro da sombra, com folga para o desfoque inteiro. @param {string} id */
function filtroDaSombra(id) {
  const m = MARGEM_DA_SOMBRA;
  return (
    `<filter id="${id}" filterUnits="userSpaceOnUse" x="${-m}" y="${-m}" width="${LARGURA + 2 * m}" ` +
    `height="${ALTURA + 2 * m}" color-interpolation-filters="sRGB">` +
    `<feDropShadow dx="0" dy="${SOMBRA_DY.toFixed(1)}" stdDeviation="${SOMBRA_DESVIO.toFixed(1)}" ` +
    'flood-color="#000" flood-opacity="0.28"/></filter>'
  );
}

/**
 * A marcação SVG da fita (sem os cubos, que giram por cima em HTML).
 * Todo o desenho passa pelo filtro da sombra: o WebKit guarda o resultado
 * de um filtro SVG e, a cada passo dos cubos, só copia essa imagem, em vez
 * de refazer máscaras, mistura e desfoque como faria com o filtro do CSS.
 * @param {{ nome?: string | null, nome_completo?: string | null, cores?: readonly unknown[] | null }} radio
 * @param {string} prefixo identificadores únicos deste desenho
 * @param {number} [posicao] posição dos rolos, 0 a 1
 */
export function marcacaoDaFita(radio, prefixo, posicao = 0.1) {
  const id = (/** @type {string} */ nome) => `${prefixo}-${nome}`;
  const cores = coresDaFita(radio.cores);
  const nome = nomeDaFita(radio.nome);
  const medidas = medidasDoNome(nome);
  const nomeCompleto = nomeCompletoDaFita(radio.nome, radio.nome_completo);
  const raios = raiosDosRolos(posicao);
  const janela = caminhoDaJanela();
  const vao = 'M659 391H1015V507H659Z';
  const r = JANELA;
  return [
    `<svg class="fita-desenho" viewBox="0 0 ${LARGURA} ${ALTURA}" aria-hidden="true" focusable="false">`,
    '<defs>',
    `<clipPath id="${id('janela')}"><path d="${janela}"/></clipPath>`,
    `<radialGradient id="${id('rolo-e')}" gradientUnits="userSpaceOnUse" cx="${ROLOS[0]}" cy="${ROLO_Y}" r="300">`,
    '<stop offset="0.3" stop-color="#3a302b"/><stop offset="0.75" stop-color="#1f1916"/><stop offset="1" stop-color="#120e0c"/></radialGradient>',
    `<radialGradient id="${id('rolo-d')}" gradientUnits="userSpaceOnUse" cx="${ROLOS[1]}" cy="${ROLO_Y}" r="300">`,
    '<stop offset="0.3" stop-color="#3a302b"/><stop offset="0.75" stop-color="#1f1916"/><stop offset="1" stop-color="#120e0c"/></radialGradient>',
    `<linearGradient id="${id('reflexo')}" x1="0" y1="0" x2="0" y2="1">`,
    '<stop offset="0" stop-color="#fff" stop-opacity="0.22"/><stop offset="1" stop-color="#fff" stop-opacity="0"/></linearGradient>',
    `<mask id="${id('corpo')}" style="mask-type:alpha" maskUnits="userSpaceOnUse" x="0" y="0" width="${LARGURA}" height="${ALTURA}">`,
    `<image href="${CORPO}" width="${LARGURA}" height="${ALTURA}"/></mask>`,
    `<mask id="${id('etiqueta')}" maskUnits="userSpaceOnUse" x="0" y="0" width="${LARGURA}" height="${ALTURA}">`,
    `<polygon points="${CONTORNO}" fill="#fff"/><path d="${janela}" fill="#000"/></mask>`,
    `<pattern id="${id('papel')}" patternUnits="userSpaceOnUse" width="320" height="320">`,
    `<image href="${PAPEL}" width="320" height="320"/></pattern>`,
    filtroDaSombra(id('sombra')),
    '</defs>',
    `<g filter="url(#${id('sombra')})">`,
    // a janela e os rolos de fita
    `<path d="${janela}${vao}" fill="#6d6e70" fill-opacity="0.92" fill-rule="evenodd"/>`,
    `<g clip-path="url(#${id('janela')})">`,
    `<circle class="rolo rolo-esquerdo" cx="${ROLOS[0]}" cy="${ROLO_Y}" r="${raios.esquerdo}" fill="url(#${id('rolo-e')})"/>`,
    `<circle class="rolo rolo-direito" cx="${ROLOS[1]}" cy="${ROLO_Y}" r="${raios.direito}" fill="url(#${id('rolo-d')})"/>`,
    `<rect x="${r.x}" y="${r.y}" width="${r.largura}" height="${Math.round(r.altura * 0.45)}" fill="url(#${id('reflexo')})"/>`,
    '</g>',
    `<path d="${janela}" fill="none" stroke="#000" stroke-opacity="0.55" stroke-width="5"/>`,
    // o corpo e a cor da rádio sobre ele
    `<image href="${CORPO}" width="${LARGURA}" height="${ALTURA}"/>`,
    `<rect width="${LARGURA}" height="${ALTURA}" fill="${cores.primaria}" opacity="0.85" style="mix-blend-mode:soft-light" mask="url(#${id('corpo')})"/>`,
    // a etiqueta
    `<g mask="url(#${id('etiqueta')})">`,
    `<rect width="${LARGURA}" height="${ALTURA}" fill="#F4F2EC"/>`,
    `<rect x="0" y="452" width="${LARGURA}" height="340" fill="${cores.primaria}"/>`,
    `<rect x="0" y="404" width="${LARGURA}" height="16" fill="${cores.listra}"/>`,
    `<rect x="0" y="432" width="${LARGURA}" height="20" fill="${cores.primaria}"/>`,
    '<path d="M150 172H1522M150 306H1522" stroke="#1D1D1F" stroke-opacity="0.28" stroke-width="3"/>',
    `<rect width="${LARGURA}" height="${ALTURA}" fill="url(#${id('papel')})"/>`,
    `<text x="150" y="${medidas.linhaBase}" fill="#1D1D1F" font-family="'Inter Variable', system-ui, sans-serif" font-weight="600" font-size="${medidas.tamanho}" letter-spacing="${medidas.espacamento}">${escapar(nome)}</text>`,
    nomeCompleto === null
      ? ''
      : `<text x="150" y="722" fill="${cores.textoFaixa}" font-family="'Inter Variable', system-ui, sans-serif" font-weight="500" font-size="34">${escapar(nomeCompleto)}</text>`,
    marcaEmSvg({ x: 1416, y: 500, escala: 0.56, cor: cores.textoFaixa }),
    '</g>',
    '</g>',
    '</svg>',
  ].join('');
}

/**
 * Os cubos dos carretéis giram em passos de 40°, cada passo posto por um
 * temporizador na hora em que o giro chega nele. Uma animação sem fim do
 * WebKit, mesmo em passos, acorda a página a cada quadro da tela (60 vezes
 * por segundo); o temporizador só a acorda quando um cubo de fato muda.
 * Sem GPU cada quadro custa a página inteira, então o balanço da fita e as
 * outras mudanças pedidas por `juntarAoPasso` vão no quadro de um passo dos
 * cubos em vez de custar um quadro só delas.
 * @param {{
 *   cubos: HTMLElement[],
 *   quadro?: HTMLElement | null,
 *   relogio?: import('./tocador.js').Relogio,
 *   reduzido?: () => boolean,
 * }} opcoes `quadro` é o que balança
 */
export function criarAnimadorDosCubos({ cubos, quadro = null, relogio = relogioDoSistema(), reduzido = () => false }) {
  let velocidade = 0;
  let alvo = 0;
  let giro = 0;
  let passoNaTela = 0;
  let ultimo = relogio.agora();
  let tocandoDesde = ultimo;
  let acimaNaTela = false;
  /** @type {unknown} */
  let espera = null;
  /** @type {(() => void)[]} */
  let pendentes = [];

  function avancar() {
    const agora = relogio.agora();
    ({ velocidade, giro } = avancarGiro({ velocidade, giro }, alvo, (agora - ultimo) / 1000));
    ultimo = agora;
  }

  /** @param {boolean} acima */
  function balancar(acima) {
    if (!quadro || acima === acimaNaTela) return;
    acimaNaTela = acima;
    quadro.style.transform = acima ? 'translateY(-1px)' : '';
  }

  /** Um passo dos cubos; o balanço só muda num quadro que já tem passo. */
  function pintar() {
    const passo = Math.floor(giro / PASSO_GRAUS) % PASSOS_POR_VOLTA;
    if (passo === passoNaTela) return;
    passoNaTela = passo;
    for (const cubo of cubos) cubo.style.transform = `rotate(${-passo * PASSO_GRAUS}deg)`;
    const meios = Math.floor((relogio.agora() - tocandoDesde) / MEIO_BALANCO_MS);
    balancar(alvo !== 0 && meios % 2 === 1);
  }

  /** Cada mudança pedida roda uma vez; uma que falhe não leva as outras. */
  function cumprirPendentes() {
    const agora = pendentes;
    pendentes = [];
    for (const fn of agora) {
      try {
        fn();
      } catch (erro) {
        console.error('uma mudança da tela junto ao passo falhou', erro);
      }
    }
  }

  function parar() {
    if (espera !== null) relogio.clearTimeout(espera);
    espera = null;
    cumprirPendentes();
  }

  function agendar() {
    const naRampa = velocidade !== alvo;
    const girando = taxaDoGiro(velocidade) !== 0;
    if (espera !== null || (!naRampa && !girando)) return;
    // o momento em que o giro cruza o próximo passo (1 ms depois, para cair nele)
    const ateOPasso = girando ? ((PASSO_GRAUS - (giro % PASSO_GRAUS)) / Math.abs(velocidade)) * 1000 + 1 : Infinity;
    espera = relogio.setTimeout(acordar, naRampa ? Math.min(ateOPasso, ESPERA_NA_RAMPA_MS) : ateOPasso);
  }

  function acordar() {
    espera = null;
    avancar();
    pintar();
    agendar();
    cumprirPendentes();
  }

  /** Recomeça a contar daqui (o tempo parado ou escondido não gira nada). */
  function retomar() {
    parar();
    ultimo = relogio.agora();
    // pausada, oculta ou com movimento reduzido, a fita fica embaixo
    if (reduzido() || alvo === 0) balancar(false);
    if (reduzido()) velocidade = alvo;
    else agendar();
  }

  return {
    /** @param {boolean} tocando */
    tocar(tocando) {
      if (espera !== null) avancar();
      const novo = tocando ? GIRO_TOCANDO : 0;
      if (novo !== alvo) tocandoDesde = relogio.agora();
      alvo = novo;
      retomar();
    },
    velocidade: () => velocidade,
    /** O movimento reduzido ou a visibilidade da página mudou. */
    atualizar: retomar,
    /** Para tudo de uma vez (fita desenhada de novo). */
    descartar: parar,
    /**
     * Faz `fn` no próximo passo dos cubos, no mesmo quadro; sem passo por vir
     * (parados, página oculta), faz já.
     * @param {() => void} fn
     */
    juntarAoPasso(fn) {
      pendentes.push(fn);
      if (espera === null) cumprirPendentes();
    },
  };
}
