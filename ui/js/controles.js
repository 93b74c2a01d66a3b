// A tela do player e a cena ligadas ao player: o que a pessoa faz nos
// controles vai ao player; o que o player anuncia (começo, pausa, progresso,
// próxima, parada, manifesto novo) vai à tela, às configurações e à fita.

import { formatarTempo } from './formato.js';

/** @typedef {import('./status.js').FaixaVista} FaixaVista */

/**
 * @param {{
 *   player: import('./reproducao.js').Player,
 *   telaPlayer: ReturnType<typeof import('./telas.js').criarTelaPlayer>,
 *   telaConfiguracoes: { proxima: (faixa: FaixaVista) => void },
 *   cena: Pick<ReturnType<typeof import('./cena.js').criarCena>, 'aplicarRadio' | 'comecarFaixa' | 'pausar' | 'parar'>,
 *   abrirConfiguracoes: () => void
 * }} partes
 */
export function ligarControles({ player, telaPlayer, telaConfiguracoes, cena, abrirConfiguracoes }) {
  /** @param {FaixaVista} faixa */
  function mostrarProxima(faixa) {
    telaPlayer.proxima(faixa);
    telaConfiguracoes.proxima(faixa);
  }

  telaPlayer.volume(player.volume());
  telaPlayer.aoMudarVolume((nivel) => {
    player.definirVolume(nivel);
    telaPlayer.volume(player.volume());
  });
  telaPlayer.aoAlternarSom(() => telaPlayer.volume(player.alternarSom()));
  telaPlayer.aoPular(() => void player.pular());
  telaPlayer.aoTocar(() => player.alternarPausa());
  telaPlayer.aoBuscar((segundos) => void player.buscar(segundos));
  telaPlayer.aoAbrirConfiguracoes(abrirConfiguracoes);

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
  player.ao('manifesto', (manifesto) => {
    if (manifesto) cena.aplicarRadio(manifesto.radio);
  });
}
