// Uma rádio inteira no relógio falso: o player de verdade (reprodução,
// escolha adiantada, AutoDJ e tocador) com o núcleo, o áudio e o relógio
// falsos. O áudio descobre a duração do manifesto ao tocar, dá sinal a cada
// segundo e acaba no fim; as faixas quebradas não passam da leitura.

import { criarPlayer } from '../../ui/js/reproducao.js';
import { criarMulberry32 } from '../../ui/js/aleatorio.js';
import { AudioFalso, EnderecosFalsos, RelogioFalso, bytes, esvaziar } from './apoio-tocador.js';

/**
 * @param {{
 *   documento: { faixas: { id: string, duracao_ms: number }[] } & Record<string, unknown>,
 *   inicio: number,
 *   quebradas?: Iterable<string>,
 *   semente?: number
 * }} opcoes
 */
export function montarRadio({ documento, inicio, quebradas = [], semente = 7 }) {
  const relogio = new RelogioFalso(inicio);
  const duracao = new Map(documento.faixas.map((f) => [f.id, f.duracao_ms / 1000]));
  const quebrada = new Set(quebradas);
  /** @type {Map<string, number>} leituras pedidas ao núcleo, por faixa */
  const lidas = new Map();
  /** @type {Map<string, string>} endereço → faixa */
  const faixaDoEndereco = new Map();
  /** @type {string | null} a última lida: o endereço criado logo depois é dela */
  let ultimaLida = null;
  const enderecos = new EnderecosFalsos();
  const criarEndereco = enderecos.criar;
  enderecos.criar = (blob) => {
    const url = criarEndereco(blob);
    if (ultimaLida !== null) faixaDoEndereco.set(url, ultimaLida);
    return url;
  };

  class Elemento extends AudioFalso {
    play() {
      const id = faixaDoEndereco.get(this.src);
      if (id !== undefined && !Number.isFinite(this.duration)) this.duration = duracao.get(id) ?? NaN;
      return super.play();
    }
  }
  /** @type {Elemento[]} */
  const elementos = [];
  const nucleo = { documento: structuredClone(documento) };

  /** @param {string} comando @param {any} [args] */
  async function invocar(comando, args = {}) {
    switch (comando) {
      case 'manifesto_local':
        return structuredClone(nucleo.documento);
      case 'ler_faixa':
        lidas.set(args.id, (lidas.get(args.id) ?? 0) + 1);
        if (quebrada.has(args.id)) throw `erro de arquivo no cofre: ${args.id}`;
        ultimaLida = args.id;
        return bytes();
      case 'registrar_reproducao':
      case 'informar_tocando':
      case 'atualizar_bandeja':
        return null;
      default:
        throw `comando desconhecido: ${comando}`;
    }
  }

  const armazem = new Map();
  const player = criarPlayer({
    invocar,
    ouvir: () => () => {},
    ativado: () => true,
    armazenamento: { getItem: (k) => armazem.get(k) ?? null, setItem: (k, v) => void armazem.set(k, v) },
    agora: relogio.agora,
    criarAudio: () => {
      const el = new Elemento(relogio);
      elementos.push(el);
      return el;
    },
    temporizadores: relogio,
    enderecos,
    aleatorio: criarMulberry32(semente),
    sessaoMidia: null,
    registro: { warn: () => {}, error: () => {} },
  });
  /** @type {{ id: string, em: number }[]} faixas que começaram, com o instante */
  const tocadas = [];
  player.ao('comecar', (f) => void tocadas.push({ id: f.id, em: relogio.agora() }));
  /** @type {{ id: string | null, em: number }[]} cada "próxima" anunciada à tela */
  const proximas = [];
  player.ao('proxima', (f) => void proximas.push({ id: f?.id ?? null, em: relogio.agora() }));
  /** @type {{ id: string | null, em: number }[]} cada falha, com o instante */
  const falhas = [];
  player.ao('erro', (f) => void falhas.push({ id: f?.id ?? null, em: relogio.agora() }));

  /** Um segundo do navegador: o áudio avança, dá sinal ou acaba, e as promessas correm. */
  async function segundo() {
    relogio.andar(1000);
    for (const el of elementos) {
      if (el.paused || el.src === '') continue;
      if (el.currentTime >= el.duration) el.emitir('ended');
      else el.emitir('timeupdate');
    }
    await esvaziar(4);
  }

  return {
    player,
    relogio,
    lidas,
    tocadas,
    proximas,
    falhas,
    nucleo,
    quebrada,
    /** Carrega o manifesto e começa a tocar. */
    async comecar() {
      await player.carregarManifesto();
      player.iniciar();
      await esvaziar();
    },
    /** Toca até `n` faixas terem começado (ou o prazo acabar). @param {number} n @param {number} [prazoMs] */
    async tocarAteComecarem(n, prazoMs = 48 * 3600_000) {
      const fim = relogio.agora() + prazoMs;
      while (tocadas.length < n && relogio.agora() < fim) await segundo();
    },
    /** Toca até o instante dado. @param {number} ms */
    async tocarAte(ms) {
      while (relogio.agora() < ms) await segundo();
    },
  };
}
