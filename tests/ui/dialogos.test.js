import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CHAVE_VERSAO_VISTA,
  PASSOS,
  PASSO_MS,
  criarSequencia,
  registrarVersaoVista,
  verificarNovidades,
} from '../../ui/js/dialogos.js';

/** Relógio falso: guarda os agendamentos e dispara quando mandado. */
function relogio() {
  /** @type {Map<number, { fn: () => void, ms: number }>} */
  const pendentes = new Map();
  let proximo = 1;
  return {
    pendentes,
    agendar: (/** @type {() => void} */ fn, /** @type {number} */ ms) => {
      pendentes.set(proximo, { fn, ms });
      return proximo++;
    },
    cancelar: (/** @type {unknown} */ marca) => void pendentes.delete(/** @type {number} */ (marca)),
    disparar() {
      const [[marca, { fn }]] = pendentes;
      pendentes.delete(marca);
      fn();
    },
  };
}

function montar() {
  const r = relogio();
  /** @type {number[]} */
  const mostrados = [];
  const s = criarSequencia({
    total: PASSOS.length,
    mostrar: (i) => mostrados.push(i),
    agendar: r.agendar,
    cancelar: r.cancelar,
  });
  return { r, s, mostrados };
}

describe('primeiros passos', () => {
  test('quatro passos com os títulos certos', () => {
    assert.deepEqual(
      PASSOS.map((p) => p.titulo),
      ['A rádio toca sozinha', 'Funciona sem internet', 'Os botões', 'Fechar não desliga a rádio'],
    );
  });

  test('cada passo menos o último avança sozinho em 5 s', () => {
    const { r, s, mostrados } = montar();
    s.abrir();
    for (let i = 0; i < PASSOS.length - 1; i++) {
      assert.equal(r.pendentes.size, 1);
      assert.equal([...r.pendentes.values()][0].ms, PASSO_MS);
      r.disparar();
    }
    assert.deepEqual(mostrados, [0, 1, 2, 3]);
    assert.equal(s.ultimo(), true);
    assert.equal(r.pendentes.size, 0, 'o último espera');
  });

  test('navegar recomeça o relógio; voltar não passa do primeiro', () => {
    const { r, s, mostrados } = montar();
    s.abrir();
    s.avancar();
    assert.equal(r.pendentes.size, 1, 'um só relógio depois de avançar');
    s.voltar();
    s.voltar();
    assert.deepEqual(mostrados, [0, 1, 0, 0]);
    assert.equal(r.pendentes.size, 1);
    s.avancar();
    s.avancar();
    s.avancar();
    s.avancar();
    assert.equal(s.indice(), 3);
    assert.equal(r.pendentes.size, 0);
  });

  test('parar cancela o relógio', () => {
    const { r, s } = montar();
    s.abrir();
    s.parar();
    assert.equal(r.pendentes.size, 0);
    assert.equal(s.agendado(), false);
  });
});

describe('versão vista', () => {
  test('guarda a versão em uso; sem versão ou sem armazenamento, nada quebra', async () => {
    const casos = [
      { versao: async () => '1.4.0', guardada: '1.4.0' },
      { versao: async () => '', guardada: undefined },
      { versao: () => Promise.reject('ponte indisponível'), guardada: undefined },
      { versao: async () => '1.4.0', guardada: undefined, cheio: true },
    ];
    for (const { versao, guardada, cheio = false } of casos) {
      /** @type {Map<string, string>} */
      const guardado = new Map();
      const armazenamento = {
        setItem: (/** @type {string} */ k, /** @type {string} */ v) => {
          if (cheio) throw new Error('QuotaExceededError');
          guardado.set(k, v);
        },
      };
      await registrarVersaoVista(versao, armazenamento);
      assert.equal(guardado.get(CHAVE_VERSAO_VISTA), guardada);
      assert.equal(guardado.size, guardada === undefined ? 0 : 1);
    }
  });
});

describe('novidades da versão', () => {
  test('abre quando a versão vista é outra ou nenhuma, e guarda a versão em uso', async () => {
    const casos =
      /** @type {{ versao: () => Promise<string>, vista: string | null, abre: string[], guardada: string | null }[]} */ ([
        { versao: async () => '1.4.0', vista: '1.3.0', abre: ['1.4.0'], guardada: '1.4.0' },
        { versao: async () => '1.4.0', vista: null, abre: ['1.4.0'], guardada: '1.4.0' },
        { versao: async () => '1.4.0', vista: '1.4.0', abre: [], guardada: '1.4.0' },
        { versao: async () => '', vista: '1.3.0', abre: [], guardada: '1.3.0' },
        { versao: () => Promise.reject('ponte indisponível'), vista: '1.3.0', abre: [], guardada: '1.3.0' },
      ]);
    for (const { versao, vista, abre, guardada } of casos) {
      /** @type {Map<string, string>} */
      const guardado = new Map(vista === null ? [] : [[CHAVE_VERSAO_VISTA, vista]]);
      const armazenamento = {
        getItem: (/** @type {string} */ k) => guardado.get(k) ?? null,
        setItem: (/** @type {string} */ k, /** @type {string} */ v) => void guardado.set(k, v),
      };
      /** @type {string[]} */
      const abertas = [];
      await verificarNovidades({ versaoApp: versao, armazenamento, abrir: (v) => abertas.push(v) });
      assert.deepEqual(abertas, abre, `${vista}`);
      assert.equal(guardado.get(CHAVE_VERSAO_VISTA) ?? null, guardada, `${vista}`);
    }
  });
});
