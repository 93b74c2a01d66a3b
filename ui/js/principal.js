// Início da página: lê o estado do núcleo e mostra a tela certa.
import { invocar, versaoApp } from './ponte.js';

/** @param {string} id */
function mostrarTela(id) {
  for (const tela of document.querySelectorAll('.tela')) {
    tela.toggleAttribute('hidden', tela.id !== id);
  }
}

async function iniciar() {
  const versao = await versaoApp().catch(() => '');
  const rotulo = document.getElementById('versao-app');
  if (rotulo && versao) rotulo.textContent = `Versão ${versao}`;
  const estado = await invocar('estado_ativacao').catch(() => ({ ativado: false }));
  mostrarTela(estado.ativado ? 'tela-player' : 'tela-ativacao');
}

void iniciar();
