// As três telas da página (ativação, player, configurações). Só a vista:
// mostra o que lhe mandam e avisa o que o usuário fez à função dada em
// aoX(fn) (aoTocar, aoVoltar...), como sessao.aoEntrar e player.ao.

import { LOGO_COMPLETO } from './logo.js';
import { criarProgressoNaTela } from './progresso-tela.js';
import { DICA_TRAVADA, aparenciaDoVolume, balaoDaProxima, linhaDaProxima } from './status.js';

/** @typedef {import('./status.js').Status} Status */
/** @typedef {import('./status.js').FaixaVista} FaixaVista */
/** @typedef {import('./preferencias.js').Preferencias} Preferencias */

export const IDS_TELAS = /** @type {const} */ (['tela-ativacao', 'tela-player', 'tela-configuracoes']);
/** @typedef {typeof IDS_TELAS[number]} IdTela */

const BUSCA_TECLADO_S = 5;

/**
 * @template {HTMLElement} T
 * @param {string} id
 * @returns {T}
 */
function el(id) {
  const elemento = document.getElementById(id);
  if (!elemento) throw new Error(`falta o elemento #${id}`);
  return /** @type {T} */ (elemento);
}

/** Põe o logo do produto em todo elemento marcado para ele. */
export function porLogos() {
  for (const alvo of document.querySelectorAll('[data-logo="completo"]')) alvo.innerHTML = LOGO_COMPLETO;
}

/**
 * Mostra uma tela e esconde as outras.
 * @param {IdTela} id
 */
export function mostrarTela(id) {
  for (const outra of IDS_TELAS) el(outra).hidden = outra !== id;
}

export function criarTelaAtivacao() {
  const form = /** @type {HTMLFormElement} */ (el('form-ativacao'));
  const email = /** @type {HTMLInputElement} */ (el('ativacao-email'));
  const senha = /** @type {HTMLInputElement} */ (el('ativacao-senha'));
  const olho = /** @type {HTMLButtonElement} */ (el('olho-senha'));
  const botao = /** @type {HTMLButtonElement} */ (el('botao-ativar'));
  const caixaRadios = el('escolha-radio');
  const listaRadios = el('lista-radios');
  const mensagem = el('mensagem-ativacao');

  olho.addEventListener('click', () => {
    const mostrar = senha.type === 'password';
    senha.type = mostrar ? 'text' : 'password';
    olho.setAttribute('aria-pressed', String(mostrar));
    const rotulo = mostrar ? 'Esconder a senha' : 'Mostrar a senha';
    olho.setAttribute('aria-label', rotulo);
    olho.title = rotulo;
  });

  return {
    /** @param {() => void} fn */
    aoEnviar(fn) {
      form.addEventListener('submit', (evento) => {
        evento.preventDefault();
        fn();
      });
    },
    /** @param {(radioId: string) => void} fn */
    aoEscolherRadio(fn) {
      listaRadios.addEventListener('click', (evento) => {
        const alvo = /** @type {Element} */ (evento.target).closest('button[data-radio]');
        if (alvo instanceof HTMLButtonElement && !alvo.disabled) fn(alvo.dataset.radio ?? '');
      });
    },
    campos: () => ({ email: email.value, senha: senha.value }),
    /** @param {string} texto @param {'neutro' | 'erro'} [tipo] */
    mensagem(texto, tipo = 'neutro') {
      mensagem.textContent = texto;
      mensagem.dataset.tipo = tipo;
    },
    /** @param {boolean} ocupado */
    ocupar(ocupado) {
      for (const controle of [botao, email, senha, ...listaRadios.querySelectorAll('button')]) {
        /** @type {HTMLButtonElement | HTMLInputElement} */ (controle).disabled = ocupado;
      }
      form.setAttribute('aria-busy', String(ocupado));
    },
    /** @param {{ id: string, nome: string }[]} radios */
    mostrarRadios(radios) {
      listaRadios.replaceChildren(
        ...radios.map((radio) => {
          const b = document.createElement('button');
          b.type = 'button';
          b.className = 'botao-radio';
          b.dataset.radio = radio.id;
          b.textContent = radio.nome;
          return b;
        }),
      );
      caixaRadios.hidden = false;
    },
    esconderRadios() {
      caixaRadios.hidden = true;
    },
    limparSenha() {
      senha.value = '';
    },
    focar() {
      email.focus();
    },
  };
}

/**
 * @param {{ juntarAoPasso?: (fn: () => void) => void }} [opcoes] o progresso
 *   de cada segundo sai no quadro do próximo passo dos cubos da fita
 */
export function criarTelaPlayer({ juntarAoPasso = (fn) => fn() } = {}) {
  const nome = el('radio-nome');
  const titulo = el('faixa-titulo');
  const artista = el('faixa-artista');
  const barra = el('progresso');
  const preenchido = el('progresso-preenchido');
  const decorrido = el('tempo-decorrido');
  const total = el('tempo-total');
  const tocar = /** @type {HTMLButtonElement} */ (el('botao-tocar'));
  const pular = /** @type {HTMLButtonElement} */ (el('botao-pular'));
  const botaoProxima = /** @type {HTMLButtonElement} */ (el('botao-proxima'));
  const balao = el('balao-proxima');
  const balaoTitulo = el('balao-titulo');
  const balaoDetalhe = el('balao-detalhe');
  const som = /** @type {HTMLButtonElement} */ (el('botao-som'));
  const volume = /** @type {HTMLInputElement} */ (el('volume'));
  let duracao = 0;
  let posicao = 0;
  let travada = false;
  const progressoNaTela = criarProgressoNaTela({
    oculta: () => document.hidden,
    pintar({ decorrido: textoDecorrido, total: textoTotal, parte }) {
      juntarAoPasso(() => {
        preenchido.style.width = `${parte}%`;
        barra.setAttribute('aria-valuenow', String(Math.round(parte)));
        barra.setAttribute('aria-valuetext', `${textoDecorrido} de ${textoTotal}`);
        decorrido.textContent = textoDecorrido;
        total.textContent = textoTotal;
      });
    },
  });

  /** @param {boolean} aberto */
  function abrirBalao(aberto) {
    balao.hidden = !aberto;
    botaoProxima.setAttribute('aria-expanded', String(aberto));
  }
  botaoProxima.addEventListener('click', () => abrirBalao(balao.hidden));
  document.addEventListener('click', (evento) => {
    const alvo = /** @type {Node} */ (evento.target);
    if (!balao.hidden && !balao.contains(alvo) && !botaoProxima.contains(alvo)) abrirBalao(false);
  });
  document.addEventListener('keydown', (evento) => {
    if (evento.key === 'Escape' && !balao.hidden) abrirBalao(false);
  });

  const podeBuscar = () => !travada && duracao > 0;

  return {
    /** @param {string} texto */
    nomeDaRadio(texto) {
      nome.textContent = texto;
    },
    /** @param {string} t @param {string} a */
    faixa(t, a) {
      titulo.textContent = t;
      artista.textContent = a;
    },
    /** @param {FaixaVista} faixa */
    proxima(faixa) {
      const linhas = balaoDaProxima(faixa);
      balaoTitulo.textContent = linhas.titulo;
      balaoDetalhe.textContent = linhas.detalhe;
      balaoDetalhe.hidden = !linhas.detalhe;
    },
    /** @param {{ habilitado: boolean, tocando: boolean }} estado */
    botaoTocar({ habilitado, tocando }) {
      tocar.disabled = !habilitado;
      tocar.dataset.estado = tocando ? 'tocando' : 'pausado';
      const rotulo = tocando ? 'Pausar' : 'Tocar';
      tocar.setAttribute('aria-label', rotulo);
      tocar.title = rotulo;
    },
    /** @param {boolean | null} trava null quando nada toca */
    travar(trava) {
      travada = trava === true;
      pular.disabled = trava !== false;
      pular.title = trava === true ? DICA_TRAVADA : '';
      barra.title = trava === true ? DICA_TRAVADA : '';
      barra.classList.toggle('travada', trava === true);
      barra.setAttribute('aria-disabled', String(trava === true));
    },
    /**
     * @param {number} segundos
     * @param {number} dur
     * @param {(s: number) => string} formatar
     */
    progresso(segundos, dur, formatar) {
      duracao = Number.isFinite(dur) && dur > 0 ? dur : 0;
      posicao = Number.isFinite(segundos) && segundos > 0 ? segundos : 0;
      const parte = duracao > 0 ? Math.min(100, (posicao / duracao) * 100) : 0;
      progressoNaTela.mudar({ decorrido: formatar(posicao), total: formatar(duracao), parte });
    },
    /** A página voltou à vista: o progresso guardado enquanto oculta aparece. */
    aoMudarVisibilidade() {
      progressoNaTela.aoMudarVisibilidade();
    },
    /** @param {() => void} fn */
    aoTocar(fn) {
      tocar.addEventListener('click', fn);
    },
    /** @param {() => void} fn */
    aoPular(fn) {
      pular.addEventListener('click', fn);
    },
    /** @param {(segundos: number) => void} fn */
    aoBuscar(fn) {
      /** @param {PointerEvent} evento */
      const buscarNoPonto = (evento) => {
        const caixa = barra.getBoundingClientRect();
        const parte = Math.min(1, Math.max(0, (evento.clientX - caixa.left) / caixa.width));
        fn(parte * duracao);
      };
      let arrastando = false;
      barra.addEventListener('pointerdown', (evento) => {
        if (!podeBuscar()) return;
        arrastando = true;
        barra.setPointerCapture(evento.pointerId);
        buscarNoPonto(evento);
      });
      barra.addEventListener('pointermove', (evento) => {
        if (arrastando && podeBuscar()) buscarNoPonto(evento);
      });
      for (const fim of /** @type {const} */ (['pointerup', 'pointercancel'])) {
        barra.addEventListener(fim, () => {
          arrastando = false;
        });
      }
      barra.addEventListener('keydown', (evento) => {
        const passo = evento.key === 'ArrowRight' ? BUSCA_TECLADO_S : evento.key === 'ArrowLeft' ? -BUSCA_TECLADO_S : 0;
        if (!passo) return;
        evento.preventDefault();
        if (podeBuscar()) fn(Math.max(0, posicao + passo));
      });
    },
    /** @param {number} nivel */
    volume(nivel) {
      volume.value = String(nivel);
      volume.style.setProperty('--nivel', `${nivel}%`);
      const aparencia = aparenciaDoVolume(nivel);
      som.dataset.ondas = String(aparencia.ondas);
      som.setAttribute('aria-label', aparencia.rotulo);
      som.title = aparencia.rotulo;
    },
    /** @param {(nivel: number) => void} fn */
    aoMudarVolume(fn) {
      volume.addEventListener('input', () => fn(Number(volume.value)));
    },
    /** @param {() => void} fn */
    aoAlternarSom(fn) {
      som.addEventListener('click', fn);
    },
    /** @param {() => void} fn */
    aoAbrirConfiguracoes(fn) {
      el('abrir-configuracoes').addEventListener('click', fn);
    },
  };
}

export function criarTelaConfiguracoes() {
  const tela = el('tela-configuracoes');
  const comecar = /** @type {HTMLInputElement} */ (el('pref-comecar'));
  const continuar = /** @type {HTMLInputElement} */ (el('pref-continuar'));
  const grupoTema = el('grupo-tema');
  const mensagem = el('mensagem-preferencias');
  const status = el('status-sincronia');
  const statusTexto = el('status-texto');
  const atualizar = /** @type {HTMLButtonElement} */ (el('botao-atualizar'));
  /** @type {{ x: number, y: number } | null} */
  let pontoDoClique = null;

  const opcoesTema = () => /** @type {HTMLInputElement[]} */ ([...grupoTema.querySelectorAll('input[name="tema"]')]);

  grupoTema.addEventListener('pointerdown', (evento) => {
    pontoDoClique = { x: evento.clientX, y: evento.clientY };
  });

  return {
    /** @param {Preferencias} p */
    preencher(p) {
      comecar.checked = p.comecar_ao_ligar;
      continuar.checked = p.continuar_com_janela_fechada;
      for (const opcao of opcoesTema()) opcao.checked = opcao.value === p.tema;
    },
    /** @returns {Preferencias} */
    ler() {
      const tema = opcoesTema().find((o) => o.checked)?.value;
      return {
        comecar_ao_ligar: comecar.checked,
        continuar_com_janela_fechada: continuar.checked,
        tema: tema === 'claro' || tema === 'escuro' ? tema : 'automatico',
      };
    },
    /**
     * @param {(origemDoTema: { x: number, y: number } | null) => void} fn
     * recebe o ponto de onde revelar o tema quando a mudança foi de tema
     */
    aoMudarPreferencia(fn) {
      tela.addEventListener('change', (evento) => {
        const alvo = /** @type {HTMLInputElement} */ (evento.target);
        if (alvo.name === 'tema') {
          let origem = pontoDoClique;
          if (!origem) {
            const caixa = (alvo.closest('label') ?? alvo).getBoundingClientRect();
            origem = { x: caixa.left + caixa.width / 2, y: caixa.top + caixa.height / 2 };
          }
          pontoDoClique = null;
          fn(origem);
        } else if (alvo === comecar || alvo === continuar) fn(null);
      });
      // uma escolha pelo teclado não deixa ponto de clique para trás
      grupoTema.addEventListener('keydown', () => {
        pontoDoClique = null;
      });
    },
    /** @param {string} texto */
    mensagem(texto) {
      mensagem.textContent = texto;
      mensagem.hidden = !texto;
    },
    /** @param {Status} s */
    status(s) {
      status.dataset.tipo = s.tipo;
      statusTexto.textContent = s.texto;
    },
    lerStatus: () => ({ tipo: status.dataset.tipo ?? '', texto: statusTexto.textContent ?? '' }),
    /** @param {boolean} ocupado */
    atualizando(ocupado) {
      atualizar.disabled = ocupado;
      atualizar.classList.toggle('girando', ocupado);
    },
    /** @param {() => void} fn */
    aoAtualizar(fn) {
      atualizar.addEventListener('click', fn);
    },
    /** @param {FaixaVista} faixa */
    proxima(faixa) {
      el('proxima-linha').textContent = linhaDaProxima(faixa);
    },
    /** @param {string} texto */
    versao(texto) {
      el('versao-app').textContent = texto;
    },
    /** @param {string} texto */
    dataDaVersao(texto) {
      el('versao-data').textContent = texto;
    },
    /** @param {string} texto */
    diagnostico(texto) {
      el('diagnostico').textContent = texto;
    },
    /** @param {() => void} fn */
    aoVoltar(fn) {
      el('voltar').addEventListener('click', fn);
    },
    /** @param {() => void} fn */
    aoVerPrimeirosPassos(fn) {
      el('ver-primeiros-passos').addEventListener('click', fn);
    },
    paraOTopo() {
      tela.scrollTop = 0;
      window.scrollTo(0, 0);
    },
  };
}
