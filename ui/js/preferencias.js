// As preferências do usuário: a dona das preferências em vigor. Lê do núcleo
// no início (as de fábrica valem até lá, e quando a leitura falha), grava cada
// mudança e, se a gravação falhar, devolve a tela e o tema às que valem.
// Não toca no DOM: a tela e o tema chegam como funções.

/** @typedef {import('./visual.js').Tema} Tema */
/** @typedef {{ comecar_ao_ligar: boolean, continuar_com_janela_fechada: boolean, tema: Tema }} Preferencias */
/** @typedef {{ x: number, y: number }} Ponto */

export const MENSAGEM_ILEGIVEIS = 'Preferências ilegíveis; usando as de fábrica';
export const MENSAGEM_NAO_GRAVOU = 'Não consegui guardar as preferências.';

/** @type {Readonly<Preferencias>} */
export const FABRICA = Object.freeze({
  comecar_ao_ligar: true,
  continuar_com_janela_fechada: true,
  tema: 'automatico',
});

const TEMAS = new Set(['claro', 'escuro', 'automatico']);

/**
 * As preferências lidas do núcleo; chave ausente ou de tipo errado fica com o valor de fábrica.
 * @param {unknown} lidas
 * @returns {Preferencias}
 */
export function preferenciasDe(lidas) {
  const p = lidas && typeof lidas === 'object' ? /** @type {Record<string, unknown>} */ (lidas) : {};
  /** @param {'comecar_ao_ligar' | 'continuar_com_janela_fechada'} chave */
  const sim = (chave) => (typeof p[chave] === 'boolean' ? /** @type {boolean} */ (p[chave]) : FABRICA[chave]);
  return {
    comecar_ao_ligar: sim('comecar_ao_ligar'),
    continuar_com_janela_fechada: sim('continuar_com_janela_fechada'),
    tema: typeof p.tema === 'string' && TEMAS.has(p.tema) ? /** @type {Tema} */ (p.tema) : FABRICA.tema,
  };
}

/**
 * O texto de uma recusa do núcleo (um texto ou {mensagem}); '' quando não há.
 * @param {unknown} erro
 * @returns {string}
 */
export function textoDaRecusa(erro) {
  if (typeof erro === 'string') return erro;
  if (erro && typeof erro === 'object' && 'mensagem' in erro && typeof erro.mensagem === 'string') return erro.mensagem;
  return '';
}

/**
 * @param {{
 *   invocar: (comando: string, args?: Record<string, unknown>) => Promise<any>,
 *   tela: { mensagem: (texto: string) => void, preencher: (p: Preferencias) => void },
 *   aplicarTema: (tema: Tema, origem?: Ponto) => void,
 *   registro?: { warn: (...dados: unknown[]) => void }
 * }} opcoes
 */
export function criarPreferencias({ invocar, tela, aplicarTema, registro = console }) {
  /** @type {Preferencias} */
  let atuais = { ...FABRICA };

  return {
    /** @returns {Preferencias} */
    atuais: () => ({ ...atuais }),

    /** Lê do núcleo e aplica o tema; a falha fica no log e as de fábrica seguem valendo. */
    async ler() {
      try {
        atuais = preferenciasDe(await invocar('ler_preferencias'));
      } catch (erro) {
        registro.warn(MENSAGEM_ILEGIVEIS, erro);
      }
      aplicarTema(atuais.tema);
      return { ...atuais };
    },

    /**
     * Uma mudança na tela: o tema escolhido vale na hora (revelado de `origemDoTema`);
     * gravada, as novas passam a valer; recusada, a tela e o tema voltam às que valem.
     * @param {Preferencias} novas
     * @param {Ponto | null} origemDoTema só quando a mudança foi de tema
     * @returns {Promise<boolean>} se gravou
     */
    async mudar(novas, origemDoTema) {
      if (origemDoTema) aplicarTema(novas.tema, origemDoTema);
      try {
        await invocar('gravar_preferencias', { preferencias: novas });
      } catch (erro) {
        tela.mensagem(textoDaRecusa(erro) || MENSAGEM_NAO_GRAVOU);
        tela.preencher({ ...atuais });
        aplicarTema(atuais.tema);
        return false;
      }
      atuais = { ...novas };
      tela.mensagem('');
      return true;
    },
  };
}

/** @typedef {ReturnType<typeof criarPreferencias>} PreferenciasDaPagina */
