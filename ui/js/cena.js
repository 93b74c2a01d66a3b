// A cena da fita no player: a fita da rádio, a capa atrás dela, o selo do
// logo no cabeçalho e o estado da fita (fora da caixa, tocando).

import { CUBO, criarAnimadorDosCubos, marcacaoDaFita } from './fita.js';
import {
  POSICAO_INICIAL,
  chaveDaFita,
  coresDoSelo,
  imagemAceita,
  nomeDaFita,
  posicaoNoComeco,
  raiosDosRolos,
} from './visual.js';

/** @typedef {{ nome?: string | null, nome_completo?: string | null, cores?: readonly unknown[] | null, capa?: string | null, logo?: string | null }} RadioVista */

/**
 * @param {{ documento?: Document, reduzido: () => boolean }} opcoes
 */
export function criarCena({ documento = document, reduzido }) {
  const cena = /** @type {HTMLElement} */ (documento.getElementById('cena-fita'));
  const fita = /** @type {HTMLElement} */ (documento.getElementById('fita-app'));
  const capa = /** @type {HTMLImageElement} */ (documento.getElementById('capa-radio'));
  const selo = /** @type {HTMLElement} */ (documento.getElementById('radio-logo'));
  let chave = /** @type {string | null} */ (null);
  let desenhos = 0;
  let comecos = 0;
  /** @type {ReturnType<typeof criarAnimadorDosCubos> | null} */
  let animador = null;
  let enderecoCapa = '';
  let enderecoLogo = '';

  capa.addEventListener('error', () => {
    capa.hidden = true;
    cena.classList.remove('com-capa');
  });

  /**
   * Os rolos mudam de uma vez, sem transição: sem GPU cada passo redesenha a
   * fita inteira, com máscaras, mistura e sombra (uns 20 ms de processador).
   * @param {number} p
   */
  function posicionar(p) {
    const raios = raiosDosRolos(p);
    fita.querySelector('.rolo-esquerdo')?.setAttribute('r', String(raios.esquerdo));
    fita.querySelector('.rolo-direito')?.setAttribute('r', String(raios.direito));
  }

  /** @param {RadioVista} radio */
  function desenhar(radio) {
    const prefixo = `fita${++desenhos}`;
    animador?.descartar();
    fita.innerHTML =
      '<div class="fita-quadro">' +
      marcacaoDaFita(radio, prefixo, POSICAO_INICIAL) +
      `<img class="cubo cubo-esquerdo" src="${CUBO}" alt="" draggable="false">` +
      `<img class="cubo cubo-direito" src="${CUBO}" alt="" draggable="false">` +
      '</div>';
    fita.setAttribute('aria-label', `Fita da rádio ${nomeDaFita(radio.nome)}`);
    animador = criarAnimadorDosCubos({
      cubos: [.../** @type {NodeListOf<HTMLElement>} */ (fita.querySelectorAll('.cubo'))],
      quadro: /** @type {HTMLElement | null} */ (fita.querySelector('.fita-quadro')),
      reduzido,
    });
    animador.tocar(cena.classList.contains('tocando'));
  }

  /** @param {RadioVista} radio */
  function mostrarCapa(radio) {
    if (!imagemAceita(radio.capa)) {
      enderecoCapa = '';
      capa.hidden = true;
      capa.removeAttribute('src');
      cena.classList.remove('com-capa');
      return;
    }
    capa.alt = `Capa da fita da rádio ${nomeDaFita(radio.nome)}`;
    if (radio.capa !== enderecoCapa) {
      enderecoCapa = radio.capa;
      capa.src = radio.capa;
    }
    capa.hidden = false;
    cena.classList.add('com-capa');
  }

  /** @param {RadioVista} radio */
  function mostrarLogo(radio) {
    if (!imagemAceita(radio.logo)) {
      enderecoLogo = '';
      selo.hidden = true;
      selo.replaceChildren();
      return;
    }
    if (radio.logo === enderecoLogo) return;
    const endereco = radio.logo;
    const imagem = documento.createElement('img');
    imagem.alt = '';
    imagem.addEventListener('load', () => {
      enderecoLogo = endereco;
      selo.replaceChildren(imagem);
      selo.hidden = false;
    });
    imagem.src = endereco;
  }

  /** @param {RadioVista} radio */
  function aplicarDestaque(radio) {
    const cores = coresDoSelo(radio.cores);
    if (cores) {
      selo.style.setProperty('--selo-fundo', cores.fundo);
      selo.style.setProperty('--selo-frente', cores.frente);
    } else {
      selo.style.removeProperty('--selo-fundo');
      selo.style.removeProperty('--selo-frente');
    }
  }

  return {
    /**
     * Veste a cena com a rádio do manifesto recém-carregado.
     * @param {RadioVista} radio
     */
    aplicarRadio(radio) {
      const nova = chaveDaFita(radio);
      if (nova !== chave) {
        desenhar(radio);
        chave = nova;
        cena.classList.add('com-fita');
        posicionar(POSICAO_INICIAL);
      }
      mostrarCapa(radio);
      mostrarLogo(radio);
      aplicarDestaque(radio);
    },
    /** Uma faixa começou: fita para fora, tocando, rolos na próxima posição. */
    comecarFaixa() {
      posicionar(posicaoNoComeco(comecos++));
      cena.classList.add('fora', 'tocando');
      animador?.tocar(true);
    },
    /** @param {boolean} pausado */
    pausar(pausado) {
      cena.classList.toggle('tocando', !pausado);
      if (!pausado) cena.classList.add('fora');
      animador?.tocar(!pausado);
    },
    parar() {
      cena.classList.remove('tocando');
      animador?.tocar(false);
    },
    /** Movimento reduzido ou página oculta mudou: os cubos param ou voltam. */
    atualizarMovimento() {
      animador?.atualizar();
    },
    /**
     * Uma mudança da tela que pode esperar o próximo passo dos cubos (menos
     * de 0,25 s) para sair no mesmo quadro que ele.
     * @param {() => void} fn
     */
    juntarAoPasso(fn) {
      if (animador) animador.juntarAoPasso(fn);
      else fn();
    },
    /** Para os testes e a depuração. */
    estado() {
      return { chave, comecos, velocidade: animador?.velocidade() ?? 0 };
    },
  };
}
