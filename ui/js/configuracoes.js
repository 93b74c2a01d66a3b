// A tela de configurações ligada ao resto: abrir e voltar, as mudanças de
// preferência, o botão "Atualizar", os primeiros passos e a linha
// "Desde que abriu" a cada 5 s. Fala com a tela só pelas funções dela.

import { linhaDiagnostico } from './status.js';

/** @typedef {import('./preferencias.js').Preferencias} Preferencias */
/** @typedef {import('./preferencias.js').Ponto} Ponto */

export const DIAGNOSTICO_MS = 5_000;

/**
 * @param {{
 *   tela: {
 *     preencher: (p: Preferencias) => void, ler: () => Preferencias, mensagem: (texto: string) => void,
 *     diagnostico: (texto: string) => void, paraOTopo: () => void,
 *     aoVoltar: (fn: () => void) => void, aoMudarPreferencia: (fn: (origem: Ponto | null) => void) => void,
 *     aoAtualizar: (fn: () => void) => void, aoVerPrimeirosPassos: (fn: () => void) => void
 *   },
 *   mostrarTela: (id: 'tela-player' | 'tela-configuracoes') => void,
 *   preferencias: Pick<import('./preferencias.js').PreferenciasDaPagina, 'atuais' | 'mudar'>,
 *   atualizarAgora: () => Promise<void>,
 *   diagnostico: () => import('./reproducao.js').Diagnostico,
 *   abrirPrimeirosPassos: () => void,
 *   memoria?: () => number | null,
 *   agora?: () => number,
 *   temporizadores?: { setInterval: (fn: () => void, ms: number) => unknown },
 *   registro?: { error: (...dados: unknown[]) => void },
 *   visivel?: () => boolean
 * }} opcoes
 */
export function criarConfiguracoes({
  tela,
  mostrarTela,
  preferencias,
  atualizarAgora,
  diagnostico,
  abrirPrimeirosPassos,
  memoria = () => null,
  agora = () => Date.now(),
  temporizadores = globalThis,
  registro = console,
  visivel = () => true,
}) {
  function renovarDiagnostico() {
    tela.diagnostico(linhaDiagnostico(diagnostico(), agora(), memoria()));
  }

  return {
    renovarDiagnostico,

    abrir() {
      tela.preencher(preferencias.atuais());
      tela.mensagem('');
      renovarDiagnostico();
      mostrarTela('tela-configuracoes');
      tela.paraOTopo();
    },

    /** Liga os controles da tela e a renovação do diagnóstico. */
    ligar() {
      tela.aoVoltar(() => mostrarTela('tela-player'));
      tela.aoMudarPreferencia((origem) => {
        preferencias.mudar(tela.ler(), origem).catch((erro) => registro.error('mudança de preferência falhou', erro));
      });
      tela.aoAtualizar(() => {
        atualizarAgora().catch((erro) => registro.error('atualizar agora falhou', erro));
      });
      tela.aoVerPrimeirosPassos(abrirPrimeirosPassos);
      // só com a tela à vista: abrir já mostra o diagnóstico do momento
      temporizadores.setInterval(() => {
        if (visivel()) renovarDiagnostico();
      }, DIAGNOSTICO_MS);
    },
  };
}
