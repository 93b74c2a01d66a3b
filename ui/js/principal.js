// Início da página e o fio entre o núcleo, o player e as telas: ativação,
// entrada no player, eventos de sincronização, preferências e relógios.

import { invocar, ouvir, versaoApp } from './ponte.js';
import { criarPlayer } from './reproducao.js';
import { formatarTempo } from './formato.js';
import { validarManifesto } from './manifesto.js';
import { criarCena } from './cena.js';
import { criarPrimeirosPassos } from './dialogos.js';
import { aplicarTema, ligarBrilho, movimentoReduzido } from './tema.js';
import {
  LINHA_PREPARANDO,
  MENSAGEM_DESLIGADO,
  STATUS_BUSCANDO,
  TITULO_PREPARANDO,
  linhaDiagnostico,
  reacaoAoResultado,
  statusDaRenovacao,
  statusDoProgresso,
} from './status.js';
import { criarTelaAtivacao, criarTelaConfiguracoes, criarTelaPlayer, mostrarTela, porLogos } from './telas.js';

/** @typedef {import('./telas.js').Preferencias} Preferencias */
/** @typedef {import('./manifesto.js').Manifesto} Manifesto */
/** @typedef {{ ativado: boolean, radio_nome: string | null }} EstadoAtivacao */

const STATUS_MS = 60_000;
const DIAGNOSTICO_MS = 5_000;
const ESTADO_MS = 300_000;
const GIRO_MINIMO_MS = 900;
const NOME_PADRAO = 'Zafo Player';
const VOLUME_PADRAO = 80;
const CHAVE_MODO_TESTE = 'zafo.modo-teste';
const CHAVE_VERSAO_VISTA = 'zafo.versao-vista';

/** @type {Preferencias} */
const FABRICA = { comecar_ao_ligar: true, continuar_com_janela_fechada: true, tema: 'automatico' };

const pagina = {
  ativado: false,
  iniciado: false,
  /** @type {number | null} */
  ultimaSincronia: null,
  temFaixas: false,
  /** @type {Readonly<Manifesto> | null} */
  manifesto: null,
  /** @type {Preferencias} */
  preferencias: { ...FABRICA },
  /** @type {ReturnType<typeof setInterval> | null} */
  relogioEstado: null,
  /** o volume guardado pelo botão de som para devolver */
  volumeLembrado: /** @type {number | null} */ (null),
};

const player = criarPlayer({ invocar, ouvir });
const telaAtivacao = criarTelaAtivacao();
const telaPlayer = criarTelaPlayer();
const telaConfiguracoes = criarTelaConfiguracoes();
const cena = criarCena({ reduzido: movimentoReduzido });
const primeirosPassos = criarPrimeirosPassos();

/** @param {unknown} erro */
function textoDoErro(erro) {
  if (typeof erro === 'string') return erro;
  if (erro && typeof erro === 'object' && 'mensagem' in erro && typeof erro.mensagem === 'string') return erro.mensagem;
  return '';
}

/** @returns {Promise<EstadoAtivacao>} */
async function lerEstado() {
  try {
    const estado = await invocar('estado_ativacao');
    return {
      ativado: estado?.ativado === true,
      radio_nome: typeof estado?.radio_nome === 'string' ? estado.radio_nome : null,
    };
  } catch (erro) {
    console.warn('estado da ativação indisponível', erro);
    return { ativado: false, radio_nome: null };
  }
}

async function registrarVersaoVista() {
  const versao = await versaoApp().catch(() => '');
  if (versao) localStorage.setItem(CHAVE_VERSAO_VISTA, versao);
}

// --- player ---

/** Carrega o manifesto no player e veste a cena com a rádio dele. */
async function carregarRadio() {
  pagina.temFaixas = await player.carregarManifesto();
  // o player não expõe o manifesto; a cena e o texto sem internet precisam da rádio e da data
  const documento = await invocar('manifesto_local').catch(() => null);
  const r = documento ? validarManifesto(documento) : null;
  pagina.manifesto = r?.ok ? r.manifesto : null;
  if (pagina.manifesto) cena.aplicarRadio(pagina.manifesto.radio);
}

function renovarStatus() {
  if (!pagina.ativado) return;
  const status = statusDaRenovacao({
    temFaixas: pagina.temFaixas,
    ultimaSincronia: pagina.ultimaSincronia,
    agora: Date.now(),
  });
  if (status) telaConfiguracoes.status(status);
}

function renovarDiagnostico() {
  const memoria = /** @type {{ memory?: { usedJSHeapSize?: number } }} */ (performance).memory?.usedJSHeapSize ?? null;
  telaConfiguracoes.diagnostico(linhaDiagnostico(player.diagnostico(), Date.now(), memoria));
}

async function renovarNomeDaRadio() {
  if (!pagina.ativado) return;
  const estado = await lerEstado();
  if (pagina.ativado && estado.ativado) telaPlayer.nomeDaRadio(estado.radio_nome ?? NOME_PADRAO);
}

/** @param {EstadoAtivacao} estado */
async function entrarNoPlayer(estado) {
  mostrarTela('tela-player');
  if (estado.ativado) telaPlayer.nomeDaRadio(estado.radio_nome ?? NOME_PADRAO);
  if (pagina.iniciado) return;
  pagina.iniciado = true;
  pagina.ativado = estado.ativado;
  player.definirAtivado(estado.ativado);
  if (estado.ativado) {
    await carregarRadio();
    if (!pagina.temFaixas) telaPlayer.faixa(TITULO_PREPARANDO, LINHA_PREPARANDO);
  }
  renovarStatus();
  renovarDiagnostico();
  if (pagina.preferencias.comecar_ao_ligar) player.iniciar();
  else if (!player.tocando()) telaPlayer.botaoTocar({ habilitado: true, tocando: false });
  pagina.relogioEstado ??= setInterval(() => void renovarNomeDaRadio(), ESTADO_MS);
}

function desligarPeloPainel() {
  player.parar();
  player.definirAtivado(false);
  pagina.iniciado = false;
  pagina.ativado = false;
  pagina.ultimaSincronia = null;
  telaAtivacao.mensagem(MENSAGEM_DESLIGADO, 'erro');
  mostrarTela('tela-ativacao');
  telaAtivacao.focar();
}

/** @param {Record<string, any>} evento */
async function aoResultadoDaSincronia(evento) {
  if (!pagina.ativado) return;
  if (evento?.tipo !== 'erro') {
    pagina.ultimaSincronia = typeof evento.em_ms === 'number' ? evento.em_ms : Date.now();
    if (evento.trocou) {
      await carregarRadio();
      if (pagina.preferencias.comecar_ao_ligar || player.tocando()) player.iniciar();
    }
    await renovarNomeDaRadio();
    if (!pagina.ativado) return;
  }
  const reacao = reacaoAoResultado(evento ?? {}, {
    temFaixas: pagina.temFaixas,
    geradoEm: pagina.manifesto?.gerado_em ?? null,
  });
  if (reacao.acao === 'mostrar') telaConfiguracoes.status(reacao.status);
  else if (reacao.acao === 'renovar') renovarStatus();
  else if (reacao.acao === 'desligar') desligarPeloPainel();
}

/** @param {Record<string, any>} progresso */
function aoProgressoDaSincronia(progresso) {
  if (!pagina.ativado) return;
  const status = statusDoProgresso(progresso ?? {});
  if (status) telaConfiguracoes.status(status);
}

// --- controles ---

/** @param {number} nivel */
function definirVolume(nivel) {
  player.definirVolume(nivel);
  telaPlayer.volume(player.volume());
}

function ligarPlayer() {
  telaPlayer.volume(player.volume());
  telaPlayer.bindVolume(definirVolume);
  telaPlayer.bindSom(() => {
    const atual = player.volume();
    if (atual > 0) {
      pagina.volumeLembrado = atual;
      definirVolume(0);
    } else definirVolume(pagina.volumeLembrado ?? VOLUME_PADRAO);
  });
  telaPlayer.bindPular(() => {
    const faixa = player.tocando();
    if (faixa && !faixa.travada) player.pular();
  });
  telaPlayer.bindTocar(() => {
    if (player.tocando()) player.alternarPausa();
    else player.iniciar();
  });
  telaPlayer.bindBuscar((segundos) => void player.buscar(segundos));
  telaPlayer.bindAbrirConfiguracoes(abrirConfiguracoes);

  player.ao('comecar', (faixa) => {
    telaPlayer.faixa(faixa.titulo, faixa.artista ?? '');
    telaPlayer.travar(faixa.travada);
    telaPlayer.progresso(0, 0, formatarTempo);
    telaPlayer.botaoTocar({ habilitado: true, tocando: true });
    mostrarProxima(player.proxima());
    cena.comecarFaixa();
  });
  player.ao('pausa', (pausado) => {
    telaPlayer.botaoTocar({ habilitado: true, tocando: !pausado });
    cena.pausar(pausado);
  });
  player.ao('progresso', (segundos, duracao) => telaPlayer.progresso(segundos, duracao, formatarTempo));
  player.ao('proxima', mostrarProxima);
  player.ao('parado', () => {
    telaPlayer.botaoTocar({ habilitado: false, tocando: false });
    telaPlayer.travar(null);
    telaPlayer.progresso(0, 0, formatarTempo);
    cena.parar();
  });
}

/** @param {import('./status.js').FaixaVista} faixa */
function mostrarProxima(faixa) {
  telaPlayer.proxima(faixa);
  telaConfiguracoes.proxima(faixa);
}

function abrirConfiguracoes() {
  telaConfiguracoes.preencher(pagina.preferencias);
  telaConfiguracoes.mensagem('');
  renovarDiagnostico();
  mostrarTela('tela-configuracoes');
  telaConfiguracoes.paraOTopo();
}

/** @param {{ x: number, y: number } | null} origemDoTema */
async function aoMudarPreferencias(origemDoTema) {
  const novas = telaConfiguracoes.ler();
  if (origemDoTema) aplicarTema(novas.tema, origemDoTema);
  try {
    await invocar('gravar_preferencias', { preferencias: novas });
    pagina.preferencias = novas;
    telaConfiguracoes.mensagem('');
  } catch (erro) {
    telaConfiguracoes.mensagem(textoDoErro(erro) || 'Não consegui guardar as preferências.');
    telaConfiguracoes.preencher(pagina.preferencias);
    aplicarTema(pagina.preferencias.tema);
  }
}

async function atualizarAgora() {
  const inicio = performance.now();
  telaConfiguracoes.atualizando(true);
  telaConfiguracoes.status(STATUS_BUSCANDO);
  await invocar('sincronizar_agora').catch(() => {});
  const resta = GIRO_MINIMO_MS - (performance.now() - inicio);
  if (resta > 0) await new Promise((r) => setTimeout(r, resta));
  telaConfiguracoes.atualizando(false);
}

function ligarConfiguracoes() {
  telaConfiguracoes.bindVoltar(() => mostrarTela('tela-player'));
  telaConfiguracoes.bindMudanca((origem) => void aoMudarPreferencias(origem));
  telaConfiguracoes.bindAtualizar(() => void atualizarAgora());
  telaConfiguracoes.bindVerPrimeirosPassos(() => primeirosPassos.abrir());
}

// --- ativação ---

/** @param {string | null} radioId */
async function ativar(radioId) {
  const { email, senha } = telaAtivacao.campos();
  const emailLimpo = email.trim();
  if (!emailLimpo || !senha) {
    telaAtivacao.mensagem('Preencha o e-mail e a senha.', 'erro');
    return;
  }
  telaAtivacao.ocupar(true);
  telaAtivacao.mensagem('Ativando...');
  try {
    const resultado = await invocar('ativar', { email: emailLimpo, senha, radioId });
    if (resultado?.tipo === 'escolher_radio') {
      telaAtivacao.mostrarRadios(Array.isArray(resultado.radios) ? resultado.radios : []);
      telaAtivacao.mensagem('');
      return;
    }
    telaAtivacao.limparSenha();
    telaAtivacao.esconderRadios();
    telaAtivacao.mensagem('');
    await entrarNoPlayer(await lerEstado());
    invocar('sincronizar_agora').catch(() => {});
    if (!primeirosPassos.visto()) primeirosPassos.abrir();
  } catch (erro) {
    const mensagem = erro && typeof erro === 'object' && 'mensagem' in erro ? textoDoErro(erro) : '';
    telaAtivacao.mensagem(mensagem || 'Não consegui ativar. Tente de novo.', 'erro');
  } finally {
    telaAtivacao.ocupar(false);
  }
}

function ligarAtivacao() {
  telaAtivacao.bindEnviar(() => {
    telaAtivacao.esconderRadios();
    void ativar(null);
  });
  telaAtivacao.bindEscolherRadio((radioId) => void ativar(radioId));
}

// --- início ---

async function iniciar() {
  // as telas começam escondidas; sem isto a fonte só viria no primeiro texto visível
  document.fonts.load('16px "Inter Variable"').catch(() => {});
  porLogos();

  ligarBrilho(document.body);
  ligarPlayer();
  ligarConfiguracoes();
  ouvir('sync-resultado', (evento) => void aoResultadoDaSincronia(evento));
  ouvir('sync-progresso', aoProgressoDaSincronia);
  setInterval(renovarStatus, STATUS_MS);
  ligarAtivacao();
  setInterval(renovarDiagnostico, DIAGNOSTICO_MS);

  try {
    const lidas = await invocar('ler_preferencias');
    pagina.preferencias = { ...FABRICA, ...lidas };
  } catch (erro) {
    console.warn('Preferências ilegíveis; usando as de fábrica', erro);
  }
  aplicarTema(pagina.preferencias.tema);

  const versao = await versaoApp().catch(() => '');
  if (versao) telaConfiguracoes.versao(`Versão ${versao}`);

  localStorage.removeItem(CHAVE_MODO_TESTE);

  const estado = await lerEstado();
  if (estado.ativado) {
    await entrarNoPlayer(estado);
    if (!primeirosPassos.visto()) {
      await registrarVersaoVista();
      primeirosPassos.abrir();
    }
  } else {
    await registrarVersaoVista();
    mostrarTela('tela-ativacao');
    telaAtivacao.focar();
  }
  document.documentElement.dataset.pronta = '1';
}

void iniciar();
