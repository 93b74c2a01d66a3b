import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { MENSAGEM_TROCA_DE_MANIFESTO, criarEscolhaAdiantada } from '../../ui/js/escolha-adiantada.js';
import { criarMulberry32 } from '../../ui/js/aleatorio.js';
import { estadoVazio } from '../../ui/js/estado-autodj.js';
import { faixa, manifestoCom, sempre, utc, MINUTO } from './apoio.js';
import { registroFalso } from './apoio-pagina.js';

const MUSICAS = () => manifestoCom({ faixas: [faixa('m1'), faixa('m2'), faixa('m3')] });

/**
 * A escolha adiantada com um relógio que o teste anda, o estado gravado
 * anotado e o registro guardado.
 * @param {{ inicio?: number, aleatorio?: import('../../ui/js/aleatorio.js').FonteAleatoria }} [opcoes]
 */
function montar({ inicio = utc('2026-12-08T10:00'), aleatorio = sempre(0) } = {}) {
  const relogio = { t: inicio };
  /** @type {import('../../ui/js/estado-autodj.js').EstadoAutoDJ[]} */
  const gravados = [];
  const registro = registroFalso();
  const escolha = criarEscolhaAdiantada({
    estado: estadoVazio(),
    gravarEstado: (estado) => void gravados.push(estado),
    agora: () => relogio.t,
    aleatorio,
    registro,
  });
  /** o histórico do último estado gravado */
  const historico = () => gravados.at(-1)?.historico.map((h) => h.faixa_id) ?? [];
  return { escolha, relogio, gravados, registro, historico };
}

describe('escolha adiantada', () => {
  test('sem manifesto nada é entregue, adiantado nem gravado', () => {
    const m = montar();
    assert.equal(m.escolha.entregar(), null);
    m.escolha.confirmar('m1');
    assert.equal(m.escolha.adiantada(), null);
    assert.deepEqual(m.gravados, []);
  });

  test('a entregue só vira estado quando soa; a próxima é adiantada a partir dele e é a entregue em seguida', () => {
    const m = montar();
    m.escolha.trocarManifesto(MUSICAS());
    assert.equal(m.escolha.adiantada(), null, 'nada adiantado antes da primeira faixa');
    assert.equal(m.escolha.entregar()?.faixa.id, 'm1');
    assert.deepEqual(m.gravados, [], 'entregue ainda não soou');
    m.escolha.confirmar('m1');
    assert.deepEqual(m.historico(), ['m1']);
    const adiantada = m.escolha.adiantada();
    assert.equal(adiantada?.faixa.id, 'm2', 'a m1 acabou de tocar');
    assert.equal(m.escolha.entregar(), adiantada);
    assert.equal(m.escolha.adiantada(), null, 'a entregue deixa de ser a adiantada');
    m.escolha.confirmar('m2');
    assert.deepEqual(m.historico(), ['m1', 'm2']);
  });

  test('uma faixa que começou sem ser a entregue não muda o estado', () => {
    const m = montar();
    m.escolha.trocarManifesto(MUSICAS());
    m.escolha.entregar();
    m.escolha.confirmar('m3');
    assert.deepEqual(m.gravados, []);
    assert.equal(m.escolha.adiantada()?.faixa.id, 'm1', 'adiantada do estado de antes');
  });

  test('faixas recusadas ficam fora pelo intervalo de repetição; recusadas todas, voltam todas', () => {
    /** [recusadas, a entregue, a seguinte, e a adiantada quando a seguinte soa 180 min depois] */
    /** @type {[string[], string, string, string][]} */
    const casos = [
      [[], 'm1', 'm2', 'm1'],
      [['m1'], 'm2', 'm3', 'm1'],
      [['m1', 'm2'], 'm3', 'm3', 'm1'],
      [['m1', 'm2', 'm3'], 'm1', 'm2', 'm1'],
    ];
    for (const [recusadas, esperada, depois, noPrazo] of casos) {
      const m = montar();
      m.escolha.trocarManifesto(MUSICAS());
      for (const id of recusadas) m.escolha.recusar(id);
      assert.equal(m.escolha.entregar()?.faixa.id, esperada, `recusadas: ${recusadas.join(' ')}`);
      m.escolha.confirmar(esperada);
      const seguinte = m.escolha.entregar()?.faixa.id;
      assert.equal(seguinte, depois, `${recusadas.join(' ')}: soou uma, as recusadas seguem fora`);
      m.relogio.t += 180 * MINUTO;
      m.escolha.confirmar(/** @type {string} */ (seguinte));
      assert.equal(m.escolha.entregar()?.faixa.id, noPrazo, `${recusadas.join(' ')}: prazo cumprido`);
    }
  });

  test('com intervalo de repetição zero, a que falhou ainda fica fora até outra soar', () => {
    const m = montar();
    m.escolha.trocarManifesto(
      manifestoCom({ regras: { intervalo_repeticao_min: 0 }, faixas: ['m1', 'm2'].map((id) => faixa(id)) }),
    );
    const primeira = /** @type {string} */ (m.escolha.entregar()?.faixa.id);
    m.escolha.recusar(primeira);
    m.relogio.t += 1000;
    const outra = m.escolha.entregar()?.faixa.id;
    assert.notEqual(outra, primeira, 'a troca passa da que falhou');
    m.escolha.confirmar(/** @type {string} */ (outra));
    m.relogio.t += MINUTO;
    const ids = new Set([0, 1, 2, 3].map(() => m.escolha.entregar()?.faixa.id));
    assert.ok(ids.has(primeira), 'depois que outra soou, o prazo zero já passou');
  });

  test('uma troca inteira de falhas antes de uma soar é do dispositivo: essas faixas voltam', () => {
    const seis = manifestoCom({ faixas: ['m1', 'm2', 'm3', 'm4', 'm5', 'm6', 'm7'].map((id) => faixa(id)) });
    /** [falhas seguidas, a entregue depois de uma soar] */
    /** @type {[number, string][]} */
    const casos = [
      [4, 'm6'],
      [5, 'm1'],
    ];
    for (const [n, esperada] of casos) {
      const m = montar();
      m.escolha.trocarManifesto(seis);
      for (let i = 0; i < n; i++) m.escolha.recusar(/** @type {string} */ (m.escolha.entregar()?.faixa.id));
      const soou = /** @type {string} */ (m.escolha.entregar()?.faixa.id);
      assert.equal(soou, `m${n + 1}`);
      m.escolha.confirmar(soou);
      assert.equal(m.escolha.entregar()?.faixa.id, esperada, `${n} falhas seguidas`);
    }
  });

  test('a adiantada que falhou ou deixou de valer é refeita na entrega', () => {
    const grade = [
      { dia_semana: 2, inicio: '12:00', fim: '13:00', incluir: ['manha'] },
      { dia_semana: 2, inicio: '13:00', fim: '14:00', incluir: ['tarde'] },
    ];
    const manifesto = manifestoCom({
      faixas: [
        faixa('m1', 'musica', { etiquetas: ['manha'] }),
        faixa('m2', 'musica', { etiquetas: ['manha'] }),
        faixa('m3', 'musica', { etiquetas: ['manha'] }),
        faixa('t1', 'musica', { etiquetas: ['tarde'] }),
      ],
      grade,
    });
    /** [caso, o que acontece antes da entrega, a entregue] */
    /** @type {[string, (m: ReturnType<typeof montar>) => void, string][]} */
    const casos = [
      ['ainda vale', () => {}, 'm2'],
      ['falhou', (m) => m.escolha.recusar('m2'), 'm3'],
      ['bloco da grade mudou', (m) => void (m.relogio.t += 5 * MINUTO), 't1'],
    ];
    for (const [nome, antes, esperada] of casos) {
      const m = montar({ inicio: utc('2026-12-08T12:56') });
      m.escolha.trocarManifesto(manifesto);
      m.escolha.entregar();
      m.escolha.confirmar('m1');
      assert.equal(m.escolha.adiantada()?.faixa.id, 'm2', nome);
      antes(m);
      assert.equal(m.escolha.entregar()?.faixa.id, esperada, nome);
    }
  });

  test('manifesto trocado entre a entrega e o começo: o estado da entregue vale e vai ao log uma vez', () => {
    const m = montar();
    m.escolha.trocarManifesto(MUSICAS());
    m.escolha.entregar();
    m.escolha.trocarManifesto(manifestoCom({ faixas: [faixa('n1'), faixa('n2')] }));
    assert.equal(m.escolha.adiantada(), null);
    m.escolha.confirmar('m1');
    assert.deepEqual(m.historico(), ['m1']);
    assert.equal(m.escolha.adiantada()?.faixa.id, 'n1', 'a próxima vem do manifesto novo');
    m.escolha.confirmar(/** @type {string} */ (m.escolha.entregar()?.faixa.id));
    assert.deepEqual(m.registro.linhas, [['warn', MENSAGEM_TROCA_DE_MANIFESTO, 'm1']]);
  });

  test('trocar o manifesto descarta a adiantada; a recusa só sai com o arquivo trocado', () => {
    /** [caso, os manifestos novos, um depois do outro, a entregue] */
    /** @type {[string, any, string][]} */
    const casos = [
      ['mesmo arquivo', MUSICAS(), 'm3'],
      ['uma carga sem manifesto no meio', [null, MUSICAS()], 'm3'],
      [
        'arquivo novo',
        manifestoCom({ faixas: [faixa('m1'), faixa('m2', 'musica', { sha256_opus: 'f'.repeat(64) }), faixa('m3')] }),
        'm2',
      ],
    ];
    for (const [nome, novo, esperada] of casos) {
      const m = montar();
      m.escolha.trocarManifesto(MUSICAS());
      m.escolha.entregar();
      m.escolha.confirmar('m1');
      assert.ok(m.escolha.adiantada());
      m.escolha.recusar('m2');
      for (const um of Array.isArray(novo) ? novo : [novo]) m.escolha.trocarManifesto(um);
      assert.equal(m.escolha.adiantada(), null, nome);
      assert.equal(m.escolha.entregar()?.faixa.id, esperada, `${nome}: a m1 acabou de tocar`);
    }
  });

  test('o AutoDJ que não escolhe: a entrega lança e a adiantada fica em branco com um aviso', () => {
    const m = montar();
    m.escolha.trocarManifesto({ ...MUSICAS(), faixas: [] });
    assert.throws(() => m.escolha.entregar(), /faixas/);
    m.escolha.confirmar('m1');
    assert.equal(m.escolha.adiantada(), null);
    assert.deepEqual(
      m.registro.linhas.map((l) => l.slice(0, 2)),
      [['warn', 'AutoDJ não escolheu a próxima']],
    );
  });

  test('instantâneo: cópias do estado, da adiantada e da fonte; mexer nelas não muda nada aqui', () => {
    const fonte = criarMulberry32(7);
    const m = montar({ aleatorio: fonte });
    m.escolha.trocarManifesto(MUSICAS());
    const entregue = /** @type {string} */ (m.escolha.entregar()?.faixa.id);
    m.relogio.t += MINUTO;
    m.escolha.confirmar(entregue);
    const inst = m.escolha.instantaneo();
    assert.equal(inst.adianteEm, m.relogio.t);
    assert.equal(inst.adiante?.faixa.id, m.escolha.adiantada()?.faixa.id);
    inst.estado.historico.push({ faixa_id: 'x', tocou_em_ms: 0 });
    inst.adiante?.estado.historico.push({ faixa_id: 'x', tocou_em_ms: 0 });
    const depois = m.escolha.instantaneo();
    assert.deepEqual(
      depois.estado.historico.map((h) => h.faixa_id),
      [entregue],
    );
    assert.equal(depois.adiante?.estado.historico.length, 2);
    // a cópia da fonte segue a mesma sequência sem avançar a de verdade
    const daCopia = [inst.aleatorio(), inst.aleatorio()];
    assert.deepEqual([fonte(), fonte()], daCopia);
  });
});
