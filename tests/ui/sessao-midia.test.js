import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { ALBUM_SEM_MANIFESTO, criarSessaoMidia } from '../../ui/js/sessao-midia.js';
import { registroFalso } from './apoio-pagina.js';

/** @param {string} id @param {string | null} [artista] */
const faixa = (id, artista = null) =>
  /** @type {import('../../ui/js/tocador.js').FaixaTocador} */ ({ id, titulo: `Título ${id}`, artista });

/**
 * Uma sessão de mídia falsa; `desconhecidas` são as ações que o navegador
 * recusa, e `recusar` faz as atribuições lançarem.
 * @param {{ desconhecidas?: string[], recusar?: boolean }} [opcoes]
 */
function montar({ desconhecidas = [], recusar = false } = {}) {
  /** @type {Map<string, ((d: any) => void) | null>} */
  const acoes = new Map();
  /** @type {unknown[][]} */
  const chamadas = [];
  let metadata = /** @type {unknown} */ (null);
  let playbackState = 'none';
  const sessao = {
    get metadata() {
      return metadata;
    },
    set metadata(v) {
      if (recusar) throw new TypeError('metadados recusados');
      metadata = v;
    },
    get playbackState() {
      return playbackState;
    },
    set playbackState(v) {
      if (recusar) throw new TypeError('estado recusado');
      playbackState = v;
    },
    /** @param {string} acao @param {((d: any) => void) | null} fn */
    setActionHandler(acao, fn) {
      if (desconhecidas.includes(acao)) throw new TypeError(`ação desconhecida: ${acao}`);
      acoes.set(acao, fn);
    },
  };
  const registro = registroFalso();
  const midia = criarSessaoMidia({
    sessao,
    acoes: {
      retomar: () => void chamadas.push(['retomar']),
      pausar: () => void chamadas.push(['pausar']),
      pular: () => void chamadas.push(['pular']),
      buscar: (segundos) => void chamadas.push(['buscar', segundos]),
    },
    registro,
  });
  return { midia, sessao, acoes, chamadas, registro };
}

describe('controles de mídia do sistema', () => {
  test('cada ação do sistema vai ao player; "anterior" fica sem ação', () => {
    const m = montar();
    assert.deepEqual([...m.acoes.keys()].sort(), ['nexttrack', 'pause', 'play', 'previoustrack', 'seekto']);
    assert.equal(m.acoes.get('previoustrack'), null);
    /** [ação, detalhes, chamada esperada] */
    const casos = [
      ['play', {}, ['retomar']],
      ['pause', {}, ['pausar']],
      ['nexttrack', {}, ['pular']],
      ['seekto', { seekTime: 42 }, ['buscar', 42]],
      ['seekto', {}, ['buscar', NaN]],
    ];
    for (const [acao, detalhes, esperada] of casos) {
      m.chamadas.length = 0;
      m.acoes.get(/** @type {string} */ (acao))?.(detalhes);
      assert.deepEqual(m.chamadas, [esperada], String(acao));
    }
  });

  test('uma ação que o navegador não conhece não impede as outras', () => {
    const m = montar({ desconhecidas: ['previoustrack', 'seekto'] });
    assert.deepEqual([...m.acoes.keys()], ['play', 'pause', 'nexttrack']);
  });

  test('dados da faixa com a rádio como álbum, e o estado de pausa', () => {
    const m = montar();
    m.midia.faixa(faixa('m1'), 'Rádio Loja');
    assert.deepEqual(m.sessao.metadata, { title: 'Título m1', artist: '', album: 'Rádio Loja' });
    assert.equal(m.sessao.playbackState, 'playing');
    m.midia.pausa(true);
    assert.equal(m.sessao.playbackState, 'paused');
    m.midia.pausa(false);
    assert.equal(m.sessao.playbackState, 'playing');
    m.midia.faixa(faixa('m2', 'Banda'), null);
    assert.deepEqual(m.sessao.metadata, { title: 'Título m2', artist: 'Banda', album: ALBUM_SEM_MANIFESTO });
  });

  test('com o MediaMetadata do navegador, os dados vão nele', () => {
    class Metadados {
      /** @param {unknown} dados */
      constructor(dados) {
        this.dados = dados;
      }
    }
    const sessao = { metadata: /** @type {unknown} */ (null), playbackState: 'none', setActionHandler() {} };
    const acoes = { retomar() {}, pausar() {}, pular() {}, buscar() {} };
    const midia = criarSessaoMidia({ sessao, acoes, registro: registroFalso(), Metadados });
    midia.faixa(faixa('m1', 'Banda'), 'Rádio Loja');
    assert.ok(sessao.metadata instanceof Metadados);
    assert.deepEqual(sessao.metadata.dados, { title: 'Título m1', artist: 'Banda', album: 'Rádio Loja' });
  });

  test('dados recusados vão ao log; estado recusado é ignorado; nada lança', () => {
    const m = montar({ recusar: true });
    assert.doesNotThrow(() => m.midia.faixa(faixa('m1'), 'Rádio Loja'));
    assert.doesNotThrow(() => m.midia.pausa(true));
    assert.deepEqual(
      m.registro.linhas.map((l) => l.slice(0, 2)),
      [['warn', 'controles de mídia recusaram os dados da faixa']],
    );
  });

  test('sem controles de mídia no navegador, nada quebra', () => {
    const acoes = { retomar() {}, pausar() {}, pular() {}, buscar() {} };
    const midia = criarSessaoMidia({ sessao: null, acoes, registro: registroFalso() });
    assert.doesNotThrow(() => {
      midia.faixa(faixa('m1'), null);
      midia.pausa(true);
    });
  });
});
