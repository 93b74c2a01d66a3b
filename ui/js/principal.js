// Raiz da página: cria os módulos, liga uns aos outros e começa, nesta ordem.
// A lógica mora nos módulos: sessao (ativação e entrada no player),
// sincronia (eventos de sincronização e situação), preferencias, reproducao
// (o player), controles e configuracoes (as telas ligadas ao resto),
// atualizacao (o aviso de versão nova e a camada de progresso).
// Antes de tudo, a vez de tocar: uma página só toca. A que não tem a vez
// espera em silêncio dizendo por quê; a das telas vira o espelho de quem toca.

import { cederVez, contarOuvintes, desfazerCessao, infoApp, invocar, ouvir, ouvirVez, versaoApp } from './ponte.js';
import { abrirChavesDaPagina } from './chaves-pagina.js';
import { criarPlayer } from './reproducao.js';
import { CROSSFADE_MS, enderecosDoSistema } from './tocador.js';
import { contarElementos, contarEnderecos, ligarRelato, medirPagina } from './relato-memoria.js';
import { criarIntensidades } from './intensidade.js';
import { criarProgramacaoPrevista, preverLinhas } from './programacao.js';
import { criarTelaProgramacao } from './tela-programacao.js';
import { criarSessao } from './sessao.js';
import { criarSincronia } from './sincronia.js';
import { criarPreferencias } from './preferencias.js';
import { ligarControles } from './controles.js';
import { criarConfiguracoes } from './configuracoes.js';
import { criarCena } from './cena.js';
import {
  criarAvisoAtualizacao,
  criarCamadaAtualizacao,
  criarDialogoNovidades,
  criarPrimeirosPassos,
  registrarVersaoVista,
  verificarNovidades,
} from './dialogos.js';
import { criarAtualizacao } from './atualizacao.js';
import { dataDaVersao, linhasParaMostrar } from './novidades.js';
import { aplicarTema, ligarBrilho, movimentoReduzido } from './tema.js';
import { criarTelaAtivacao, criarTelaConfiguracoes, criarTelaPlayer, mostrarTela, porLogos } from './telas.js';
import { ehSucessora, papelDe, TEXTO_SEM_VEZ } from './papel.js';
import { criarRenovacao, TROCAS_POR_RENOVACAO, vigiarQuietude } from './renovacao.js';
import { criarEspelho, ligarDifusao, NOME_CANAL } from './espelho.js';

const CHAVE_MODO_TESTE = 'zafo.modo-teste';

const papel = papelDe(location.search);
const ESPERA_AVISO_SEM_VEZ_MS = 1500;

/**
 * A próxima resposta do núcleo sobre a vez desta página que satisfaz `aceita`.
 * @param {(tocar: boolean) => boolean} aceita
 * @returns {Promise<boolean>}
 */
function esperarVez(aceita) {
  return new Promise((resolver) => {
    const cancelar = ouvirVez((tocar) => {
      if (!aceita(tocar)) return;
      cancelar();
      resolver(tocar);
    });
  });
}

let temVez = await esperarVez(() => true);
// A sucessora esperou a vez escondida: recebida, ela assume a janela.
const assumir = !temVez && ehSucessora(location.search);
if (!temVez && papel !== 'telas') {
  // Numa recarga, a página de antes ainda pode ter a vez por um instante: o
  // aviso só aparece se a recusa durar.
  const aviso = /** @type {HTMLElement} */ (document.getElementById('tela-sem-vez'));
  /** @type {HTMLElement} */ (document.getElementById('texto-sem-vez')).textContent = TEXTO_SEM_VEZ;
  const mostrar = setTimeout(() => {
    aviso.hidden = false;
  }, ESPERA_AVISO_SEM_VEZ_MS);
  temVez = await esperarVez((tocar) => tocar);
  clearTimeout(mostrar);
  aviso.hidden = true;
}
// A vez passada à sucessora: esta só termina a faixa e espera a concha a
// fechar; se a sucessora cair ou não assumir, a vez volta e a rádio recomeça
// nesta mesma carga.
/** @type {import('./renovacao.js').Renovacao | null} */
let renovacao = null;
// Daqui em diante, a vez que muda (a página que tocava se foi, ou a que toca
// era reserva e chegou o tocador) recomeça a página no papel novo: a
// retomada continua a faixa de onde a outra parou.
ouvirVez((tocar) => {
  // o aviso da vez passada pode chegar antes da resposta de quem a passou
  if (renovacao?.cedendo()) return;
  if (renovacao?.cedida()) {
    // recarregar largaria a vez de novo (à sucessora, que espera): recomeça aqui
    if (tocar) {
      renovacao.voltou();
      player.reviver();
    }
    return;
  }
  if (tocar !== temVez) location.reload();
});
const canal = typeof BroadcastChannel === 'function' ? new BroadcastChannel(NOME_CANAL) : null;
const espelho = !temVez && canal ? criarEspelho({ canal }) : null;

// Escondida na bandeja ou minimizada, a página não anima nada: a fita para
// de girar e as animações de CSS ficam pausadas até ela voltar à vista.
const cena = criarCena({ reduzido: () => movimentoReduzido() || document.hidden });
const telaAtivacao = criarTelaAtivacao();
const telaPlayer = criarTelaPlayer({ juntarAoPasso: cena.juntarAoPasso });
const telaConfiguracoes = criarTelaConfiguracoes();
function aoMudarVisibilidade() {
  document.documentElement.classList.toggle('pagina-oculta', document.hidden);
  cena.atualizarMovimento();
  telaPlayer.aoMudarVisibilidade();
}
document.addEventListener('visibilitychange', aoMudarVisibilidade);
matchMedia('(prefers-reduced-motion: reduce)').addEventListener('change', () => cena.atualizarMovimento());
aoMudarVisibilidade();
// o volume, o estado do AutoDJ e o que já foi visto vêm do núcleo: o localStorage muda com a porta
const chaves = await abrirChavesDaPagina({ invocar, local: localStorage });
const primeirosPassos = criarPrimeirosPassos({ armazenamento: chaves });
const avisoAtualizacao = criarAvisoAtualizacao();
const dialogoNovidades = criarDialogoNovidades();
const atualizacao = criarAtualizacao({ invocar, ouvir, aviso: avisoAtualizacao, camada: criarCamadaAtualizacao() });

/** @type {Promise<string> | undefined} */
let notas;
// as notas de versão vêm embutidas no executável, servidas pela ponte
const lerNotas = () =>
  (notas ??= fetch('/notas.md')
    .then((r) => (r.ok ? r.text() : ''))
    .catch(() => ''));

const preferencias = criarPreferencias({ invocar, tela: telaConfiguracoes, aplicarTema });
const comecarAoLigar = () => preferencias.atuais().comecar_ao_ligar;
const intensidades = criarIntensidades({ invocar });
const enderecos = contarEnderecos(enderecosDoSistema());
const elementos = contarElementos(() => new Audio());
/** @type {number | null} */
let trocasPorRenovacao = null;
infoApp()
  .then((info) => {
    trocasPorRenovacao = Number.isSafeInteger(info.trocas_por_renovacao)
      ? info.trocas_por_renovacao
      : TROCAS_POR_RENOVACAO;
  })
  .catch(() => {
    trocasPorRenovacao = TROCAS_POR_RENOVACAO;
  });
if (!espelho) {
  renovacao = criarRenovacao({
    invocar,
    ouvir,
    cederVez,
    desfazerCessao,
    limite: () => trocasPorRenovacao,
    quieta: vigiarQuietude({ documento: document }),
  });
}
// o player pergunta à sessão, que só existe depois dele, quando uma faixa começa ou para
// O espelho tem a cara do player: os mesmos módulos o usam sem saber.
const player = espelho
  ? /** @type {import('./reproducao.js').Player} */ (/** @type {unknown} */ (espelho))
  : criarPlayer({
      invocar,
      ouvir,
      enderecos,
      armazenamento: chaves,
      criarAudio: elementos.criar,
      ativado: () => sessao.ativado(),
      silenciosDe: (id) => intensidades.silencios(id),
      renovacao,
      fadeInicialMs: assumir ? CROSSFADE_MS : 0,
    });
const sessao = criarSessao({
  invocar,
  player,
  comecarAoLigar,
  mostrarTela,
  telaAtivacao,
  telaPlayer,
  primeirosPassos,
  registrarVersaoVista: () => registrarVersaoVista(versaoApp, chaves),
  verificarNovidades: () =>
    verificarNovidades({
      versaoApp,
      armazenamento: chaves,
      abrir: (v) => void lerNotas().then((texto) => dialogoNovidades.abrir(v, linhasParaMostrar(texto, v))),
    }),
});
const sincronia = criarSincronia({ invocar, ouvir, player, sessao, comecarAoLigar, tela: telaConfiguracoes });
const telaDeConfiguracoes = /** @type {HTMLElement} */ (document.getElementById('tela-configuracoes'));
const configuracoesAVista = () => !document.hidden && !telaDeConfiguracoes.hidden;
const memoria = () =>
  /** @type {{ memory?: { usedJSHeapSize?: number } }} */ (performance).memory?.usedJSHeapSize ?? null;
const configuracoes = criarConfiguracoes({
  tela: telaConfiguracoes,
  mostrarTela,
  preferencias,
  atualizarAgora: sincronia.atualizarAgora,
  diagnostico: () => ({ ...player.diagnostico(), volume: intensidades.contagem() }),
  abrirPrimeirosPassos: () => primeirosPassos.abrir(),
  memoria,
  visivel: configuracoesAVista,
});
// nas telas, as linhas vêm prontas da página que toca
const programacao = criarProgramacaoPrevista({
  player,
  tela: criarTelaProgramacao(),
  visivel: configuracoesAVista,
  pedirLinhas: espelho?.pedirPrevisao,
});
document.addEventListener('visibilitychange', () => programacao.aoMostrar());
sessao.aoEntrar(() => {
  sincronia.entrou().catch((erro) => console.error('a situação da entrada falhou', erro));
  configuracoes.renovarDiagnostico();
});

/**
 * Liga o que só vale enquanto esta página toca (a difusão às telas, o
 * relato): desliga ao passar a vez e liga de novo se ela voltar.
 * @param {() => () => void} ligar devolve a função que desliga
 */
function enquantoToca(ligar) {
  let desligar = ligar();
  player.ao('cedida', () => desligar());
  player.ao('revivida', () => {
    desligar = ligar();
  });
}

function ligarRelatoDaPagina() {
  const medir = () =>
    medirPagina({
      documento: document,
      tocadas: () => player.diagnostico().tocadas,
      enderecos: enderecos.vivos,
      elementos: elementos.criados,
      ouvintes: () => contarOuvintes() + player.contarOuvintes(),
      heap: memoria,
    });
  infoApp()
    // a conta de trocas continua na sucessora: esta só relata enquanto toca
    .then((info) => enquantoToca(() => ligarRelato({ invocar, intervaloS: info.relato_pagina_s, medir })))
    .catch(() => {});
}

async function iniciar() {
  // as telas começam escondidas; sem isto a fonte só viria no primeiro texto visível
  document.fonts.load('16px "Inter Variable"').catch(() => {});
  porLogos();

  ligarBrilho(document.body);
  ligarControles({
    player,
    telaPlayer,
    telaConfiguracoes,
    cena,
    abrirConfiguracoes: () => {
      configuracoes.abrir();
      programacao.aoMostrar();
    },
  });
  espelho?.ao('volume', (nivel) => telaPlayer.volume(nivel));
  if (canal && !espelho) {
    // as telas entraram no player (a ativação feita nelas): esta entra também
    enquantoToca(() =>
      ligarDifusao({
        canal,
        player,
        entrar: () => {
          if (!sessao.ativado()) void sessao.abrir();
        },
        prever: (valendo, entregar) => preverLinhas(player.instantaneo(), valendo, entregar),
      }),
    );
  }
  configuracoes.ligar();
  programacao.ligar();
  programacao.renovar();
  sincronia.ligar();
  sessao.ligar();
  // o primeiro estado de quem toca pode ter chegado antes destes ouvintes
  espelho?.pedirEstado();
  avisoAtualizacao.aoAdiar(atualizacao.adiar);
  avisoAtualizacao.aoAtualizar(atualizacao.atualizarAgora);
  atualizacao.ligar();
  ligarRelatoDaPagina();

  await preferencias.ler();
  const versao = await versaoApp().catch(() => '');
  if (versao) {
    telaConfiguracoes.versao(`Versão ${versao}`);
    const data = dataDaVersao(await lerNotas(), versao);
    telaConfiguracoes.dataDaVersao(data ? `Última atualização em ${data}` : '');
  }
  localStorage.removeItem(CHAVE_MODO_TESTE);
  await sessao.abrir();
  sincronia.abriu();
  document.documentElement.dataset.pronta = '1';
  if (assumir) await invocar('assumir_sucessora');
}

iniciar().catch((erro) => console.error('o início da página falhou', erro));
