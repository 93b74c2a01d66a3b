// Tema claro, escuro ou automático, com a troca revelada por um círculo que
// cresce do ponto do clique; e o brilho dos botões que segue o ponteiro.

import { deslocamentosDoBrilho, raioAteOCantoMaisLonge, visualDoTema } from './visual.js';

/** @typedef {import('./visual.js').Tema} Tema */

const BORDA_SUAVE = 56;
const DURACAO_REVELACAO_MS = 600;

const consultaEscuro = matchMedia('(prefers-color-scheme: dark)');
const consultaReduzido = matchMedia('(prefers-reduced-motion: reduce)');

/** O sistema pediu menos movimento. */
export function movimentoReduzido() {
  return consultaReduzido.matches;
}

/** @type {Tema} */
let temaAtual = 'automatico';

function visualMostrado() {
  return document.documentElement.dataset.visual === 'escuro' ? 'escuro' : 'claro';
}

/** @param {'claro' | 'escuro'} visual */
function pintar(visual) {
  document.documentElement.dataset.visual = visual;
}

consultaEscuro.addEventListener('change', () => {
  if (temaAtual === 'automatico') pintar(visualDoTema(temaAtual, consultaEscuro.matches));
});

/**
 * Aplica um tema. Com `origem`, e se o visual mudar, revela o novo visual num
 * círculo que cresce de lá (sem movimento reduzido e onde houver suporte).
 * @param {Tema} tema
 * @param {{ x: number, y: number }} [origem]
 */
export function aplicarTema(tema, origem) {
  temaAtual = tema;
  const visual = visualDoTema(tema, consultaEscuro.matches);
  if (visual === visualMostrado()) {
    pintar(visual);
    return;
  }
  const doc = /** @type {Document & { startViewTransition?: (fn: () => void) => { ready: Promise<void> } }} */ (
    document
  );
  if (!origem || movimentoReduzido() || typeof doc.startViewTransition !== 'function') {
    pintar(visual);
    return;
  }
  const raiz = document.documentElement;
  // o círculo cresce com a borda suave inteira para além do canto mais longe
  const raio = raioAteOCantoMaisLonge(origem.x, origem.y, innerWidth, innerHeight) + BORDA_SUAVE;
  raiz.classList.add('revelando');
  const transicao = doc.startViewTransition(() => pintar(visual));
  transicao.ready
    .then(() => {
      const animacao = raiz.animate(
        {
          maskSize: ['0px 0px', `${2 * raio}px ${2 * raio}px`],
          maskPosition: [`${origem.x}px ${origem.y}px`, `${origem.x - raio}px ${origem.y - raio}px`],
        },
        {
          duration: DURACAO_REVELACAO_MS,
          easing: 'cubic-bezier(0.4, 0, 0.2, 1)',
          pseudoElement: '::view-transition-new(root)',
        },
      );
      return animacao.finished;
    })
    .catch(() => {})
    .finally(() => raiz.classList.remove('revelando'));
}

/**
 * O brilho que segue o ponteiro nos botões marcados com `data-brilho`.
 * Só com ponteiro fino que paira e sem movimento reduzido.
 * @param {HTMLElement} raiz
 */
export function ligarBrilho(raiz) {
  const fino = matchMedia('(hover: hover) and (pointer: fine)');
  raiz.addEventListener('pointermove', (evento) => {
    if (!fino.matches || movimentoReduzido()) return;
    const botao = /** @type {HTMLElement | null} */ (/** @type {Element} */ (evento.target).closest?.('[data-brilho]'));
    if (!botao || (botao instanceof HTMLButtonElement && botao.disabled)) return;
    const caixa = botao.getBoundingClientRect();
    // a posição de descanso, sem o deslocamento já aplicado
    const atual = deslocamentosDoBrilho(Number(botao.dataset.ox ?? 0), Number(botao.dataset.oy ?? 0));
    const cx = caixa.left - atual.botaoX + caixa.width / 2;
    const cy = caixa.top - atual.botaoY + caixa.height / 2;
    const ox = Math.max(-0.5, Math.min(0.5, (evento.clientX - cx) / caixa.width));
    const oy = Math.max(-0.5, Math.min(0.5, (evento.clientY - cy) / caixa.height));
    const d = deslocamentosDoBrilho(ox, oy);
    botao.dataset.ox = String(ox);
    botao.dataset.oy = String(oy);
    botao.style.setProperty('--brilho-x', `${(ox + 0.5) * 100}%`);
    botao.style.setProperty('--brilho-y', `${(oy + 0.5) * 100}%`);
    botao.style.setProperty('--desvio-x', `${d.botaoX}px`);
    botao.style.setProperty('--desvio-y', `${d.botaoY}px`);
    botao.style.setProperty('--rotulo-x', `${d.rotuloX}px`);
    botao.style.setProperty('--rotulo-y', `${d.rotuloY}px`);
    botao.classList.add('com-brilho');
  });
  raiz.addEventListener(
    'pointerout',
    (evento) => {
      const botao = /** @type {HTMLElement | null} */ (
        /** @type {Element} */ (evento.target).closest?.('[data-brilho]')
      );
      const para = /** @type {Node | null} */ (evento.relatedTarget);
      if (!botao || (para && botao.contains(para))) return;
      delete botao.dataset.ox;
      delete botao.dataset.oy;
      botao.classList.remove('com-brilho');
      for (const nome of ['--brilho-x', '--brilho-y', '--desvio-x', '--desvio-y', '--rotulo-x', '--rotulo-y']) {
        botao.style.removeProperty(nome);
      }
    },
    true,
  );
}
