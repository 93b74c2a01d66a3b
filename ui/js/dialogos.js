// O diálogo de primeiros passos: quatro passos que avançam sozinhos a cada
// 5 s (menos o último), com pontos, barra de tempo e os botões de navegar.

export const CHAVE_VISTO = 'zafo.primeiros-passos-visto';
export const CHAVE_VERSAO_VISTA = 'zafo.versao-vista';
export const PASSO_MS = 5000;

/**
 * Guarda a versão em uso como já vista; sem versão (ou sem armazenamento) não guarda nada.
 * @param {() => Promise<string>} versaoApp
 * @param {Pick<Storage, 'setItem'>} armazenamento
 */
export async function registrarVersaoVista(versaoApp, armazenamento) {
  const versao = await versaoApp().catch(() => '');
  if (!versao) return;
  try {
    armazenamento.setItem(CHAVE_VERSAO_VISTA, versao);
  } catch {
    // sem armazenamento a versão vista vale só até a página fechar
  }
}

/**
 * Abre as novidades quando a versão em uso não é a última vista, e a guarda
 * como vista. Sem versão não faz nada; sem armazenamento vale como nunca vista.
 * @param {{
 *   versaoApp: () => Promise<string>,
 *   armazenamento: Pick<Storage, 'getItem' | 'setItem'>,
 *   abrir: (versao: string) => void,
 * }} opcoes
 */
export async function verificarNovidades({ versaoApp, armazenamento, abrir }) {
  const versao = await versaoApp().catch(() => '');
  if (!versao) return;
  /** @type {string | null} */
  let vista = null;
  try {
    vista = armazenamento.getItem(CHAVE_VERSAO_VISTA);
    armazenamento.setItem(CHAVE_VERSAO_VISTA, versao);
  } catch {
    // sem armazenamento: mostra as novidades, que ao menos não se perdem
  }
  if (vista !== versao) abrir(versao);
}

export const PASSOS = [
  {
    titulo: 'A rádio toca sozinha',
    texto: 'O Zafo Player abre junto com o Windows e já começa a tocar a rádio da sua loja. Não precisa fazer nada.',
  },
  {
    titulo: 'Funciona sem internet',
    texto:
      'As músicas ficam guardadas neste computador. Se a internet cair, a rádio continua tocando. Conecte pelo menos uma vez por mês para receber as novidades da Zafo.',
  },
  {
    titulo: 'Os botões',
    texto:
      'Você pode pausar, pular a música e mudar o volume. Comerciais e vinhetas não dá para pular: eles tocam até o fim.',
  },
  {
    titulo: 'Fechar não desliga a rádio',
    texto:
      'O X manda o player para perto do relógio do Windows, e a música continua. Para abrir de novo, clique no ícone da Zafo ali. Isso muda em Configurações.',
  },
];

/**
 * A sequência dos passos e o seu relógio, sem DOM.
 * @param {{
 *   total: number,
 *   mostrar: (indice: number) => void,
 *   agendar: (fn: () => void, ms: number) => unknown,
 *   cancelar: (marca: unknown) => void,
 * }} opcoes
 */
export function criarSequencia({ total, mostrar, agendar, cancelar }) {
  let indice = 0;
  /** @type {unknown} */
  let marca = null;

  function parar() {
    if (marca !== null) cancelar(marca);
    marca = null;
  }

  /** @param {number} novo */
  function ir(novo) {
    parar();
    indice = Math.max(0, Math.min(total - 1, novo));
    mostrar(indice);
    if (indice < total - 1) marca = agendar(() => ir(indice + 1), PASSO_MS);
  }

  return {
    abrir: () => ir(0),
    avancar: () => ir(indice + 1),
    voltar: () => ir(indice - 1),
    parar,
    indice: () => indice,
    ultimo: () => indice === total - 1,
    agendado: () => marca !== null,
  };
}

/**
 * Liga o diálogo de primeiros passos à marcação.
 * @param {{ documento?: Document, armazenamento: Pick<Storage, 'getItem' | 'setItem'> }} opcoes
 */
export function criarPrimeirosPassos({ documento = document, armazenamento }) {
  const dialogo = /** @type {HTMLDialogElement} */ (documento.getElementById('primeiros-passos'));
  const titulo = /** @type {HTMLElement} */ (dialogo.querySelector('.passo-titulo'));
  const texto = /** @type {HTMLElement} */ (dialogo.querySelector('.passo-texto'));
  const pontos = /** @type {HTMLElement} */ (dialogo.querySelector('.passo-pontos'));
  const barra = /** @type {HTMLElement} */ (dialogo.querySelector('.passo-tempo'));
  const voltar = /** @type {HTMLButtonElement} */ (dialogo.querySelector('[data-acao="voltar"]'));
  const avancar = /** @type {HTMLButtonElement} */ (dialogo.querySelector('[data-acao="avancar"]'));

  pontos.replaceChildren(
    ...PASSOS.map(() => {
      const ponto = documento.createElement('span');
      ponto.className = 'passo-ponto';
      return ponto;
    }),
  );

  const sequencia = criarSequencia({
    total: PASSOS.length,
    agendar: (fn, ms) => setTimeout(fn, ms),
    cancelar: (marca) => clearTimeout(/** @type {number} */ (marca)),
    mostrar(indice) {
      const passo = PASSOS[indice];
      titulo.textContent = passo.titulo;
      texto.textContent = passo.texto;
      dialogo.dataset.passo = String(indice + 1);
      [...pontos.children].forEach((ponto, i) => ponto.classList.toggle('atual', i === indice));
      const primeiro = indice === 0;
      voltar.hidden = primeiro;
      voltar.tabIndex = primeiro ? -1 : 0;
      const ultimo = indice === PASSOS.length - 1;
      avancar.textContent = ultimo ? 'Começar' : 'Próximo';
      // reinicia a barra: tira e devolve a classe num novo quadro de estilo
      barra.classList.remove('correndo');
      barra.hidden = ultimo;
      if (!ultimo) {
        void barra.offsetWidth;
        barra.classList.add('correndo');
      }
    },
  });

  dialogo.addEventListener('click', (evento) => {
    const alvo = /** @type {Element} */ (evento.target).closest('[data-acao]');
    const acao = alvo instanceof HTMLElement ? alvo.dataset.acao : undefined;
    if (acao === 'voltar') sequencia.voltar();
    else if (acao === 'avancar') {
      if (sequencia.ultimo()) dialogo.close();
      else sequencia.avancar();
    } else if (acao === 'fechar') dialogo.close();
  });
  dialogo.addEventListener('close', () => {
    sequencia.parar();
    barra.classList.remove('correndo');
    armazenamento.setItem(CHAVE_VISTO, '1');
  });

  return {
    abrir() {
      if (!dialogo.open) dialogo.showModal();
      sequencia.abrir();
      dialogo.focus();
    },
    visto: () => armazenamento.getItem(CHAVE_VISTO) !== null,
    aberto: () => dialogo.open,
  };
}

/**
 * O aviso de atualização no DOM. Fechar e Escape pedem o adiamento em vez de
 * fechar direto: quem fecha é a lógica, depois da resposta do núcleo.
 * @param {{ documento?: Document }} [opcoes]
 */
export function criarAvisoAtualizacao({ documento = document } = {}) {
  const dialogo = /** @type {HTMLDialogElement} */ (documento.getElementById('aviso-atualizacao'));
  const detalhe = /** @type {HTMLElement} */ (documento.getElementById('aviso-atualizacao-detalhe'));
  const botao = /** @type {HTMLButtonElement} */ (documento.getElementById('atualizar-agora'));
  const fechar = /** @type {HTMLButtonElement} */ (documento.getElementById('adiar-atualizacao'));

  return {
    aberto: () => dialogo.open,
    abrir() {
      dialogo.showModal();
      dialogo.focus();
    },
    fechar: () => dialogo.close(),
    /** @param {string} texto @param {'normal' | 'erro'} tipo */
    detalhe(texto, tipo) {
      detalhe.textContent = texto;
      detalhe.dataset.tipo = tipo;
    },
    /** @param {boolean} ativo */
    botaoAtivo(ativo) {
      botao.disabled = !ativo;
    },
    /** @param {() => void} fn */
    aoAdiar(fn) {
      fechar.addEventListener('click', fn);
      // o Escape seguido do Chromium fecha sem um cancel cancelável; barrar a tecla evita isso
      dialogo.addEventListener('keydown', (evento) => {
        if (evento.key !== 'Escape') return;
        evento.preventDefault();
        fn();
      });
      dialogo.addEventListener('cancel', (evento) => {
        evento.preventDefault();
        fn();
      });
    },
    /** @param {() => void} fn */
    aoAtualizar(fn) {
      botao.addEventListener('click', fn);
    },
  };
}

/**
 * A camada que cobre a janela enquanto a versão nova baixa e instala.
 * @param {{ documento?: Document }} [opcoes]
 */
export function criarCamadaAtualizacao({ documento = document } = {}) {
  const camada = /** @type {HTMLElement} */ (documento.getElementById('tela-atualizando'));
  const versao = /** @type {HTMLElement} */ (documento.getElementById('atualizando-versao'));
  const barra = /** @type {HTMLElement} */ (documento.getElementById('barra-atualizacao'));
  const preenchido = /** @type {HTMLElement} */ (documento.getElementById('progresso-atualizacao'));
  const estado = /** @type {HTMLElement} */ (documento.getElementById('atualizando-estado'));

  return {
    /** @param {{ versao: string, estado: string, porcentagem: number | null }} c */
    mostrar(c) {
      versao.textContent = c.versao;
      estado.textContent = c.estado;
      const indeterminada = c.porcentagem === null;
      barra.classList.toggle('indeterminada', indeterminada);
      barra.setAttribute('aria-valuenow', String(c.porcentagem ?? 0));
      preenchido.style.width = indeterminada ? '' : `${c.porcentagem}%`;
      camada.hidden = false;
    },
    esconder() {
      camada.hidden = true;
    },
  };
}

/**
 * O diálogo das novidades da versão.
 * @param {{ documento?: Document }} [opcoes]
 */
export function criarDialogoNovidades({ documento = document } = {}) {
  const dialogo = /** @type {HTMLDialogElement} */ (documento.getElementById('novidades'));
  const versao = /** @type {HTMLElement} */ (documento.getElementById('novidades-versao'));
  const lista = /** @type {HTMLElement} */ (documento.getElementById('novidades-lista'));
  const fechar = /** @type {HTMLButtonElement} */ (documento.getElementById('fechar-novidades'));
  fechar.addEventListener('click', () => dialogo.close());

  return {
    /** @param {string} v @param {string[]} linhas */
    abrir(v, linhas) {
      versao.textContent = `O Zafo Player agora está na versão ${v}.`;
      lista.replaceChildren(
        ...linhas.map((linha) => {
          const item = documento.createElement('li');
          item.textContent = linha;
          return item;
        }),
      );
      if (!dialogo.open) dialogo.showModal();
      // o foco no diálogo, e não no botão, para não Continuar com um Enter sem querer
      dialogo.focus();
    },
    aberto: () => dialogo.open,
  };
}
