import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  escolhaAindaVale,
  escolherProxima,
  ErroAutoDJ,
  historicoCompacto,
  sortearPonderado,
} from '../../ui/js/autodj.js';
import { estadoVazio } from '../../ui/js/estado-autodj.js';
import { horaLocal } from '../../ui/js/tempo.js';
import { validarManifesto } from '../../ui/js/manifesto.js';
import { documentoBase, faixa, manifestoCom, manifestoValido, MINUTO, sempre, utc } from './apoio.js';

// 2026-12-07 é segunda-feira; 2026-12-08, terça.
const SEGUNDA = '2026-12-07';
const TERCA = '2026-12-08';

/**
 * Encadeia escolhas como o tocador: o estado de uma é a entrada da próxima.
 * @param {any} manifesto
 * @param {number[]} instantes
 * @param {any} [estado]
 * @param {() => number} [aleatorio]
 */
function encadear(manifesto, instantes, estado = estadoVazio(), aleatorio = sempre(0)) {
  const escolhas = [];
  for (const t of instantes) {
    const e = escolherProxima(manifesto, estado, t, aleatorio);
    escolhas.push(e);
    estado = e.estado;
  }
  return escolhas;
}

/** Instantes a cada `passo` minutos a partir de `inicio`. */
function aCada(inicio, passo, n) {
  return Array.from({ length: n }, (_, i) => inicio + i * passo * MINUTO);
}

/** Estado com histórico de (faixa, minutos atrás), do mais antigo ao mais novo. */
function estadoComHistorico(agora, picks, extra = {}) {
  return {
    ...estadoVazio(),
    historico: picks.map(([faixa_id, atras]) => ({ faixa_id, tocou_em_ms: agora - atras * MINUTO })),
    ...extra,
  };
}

const campanha = (id, faixa_id, extra = {}) => ({
  id,
  faixa_id,
  inicio_data: '2026-01-01',
  fim_data: '2026-12-31',
  ...extra,
});
const musicas = (n, extra = {}) => Array.from({ length: n }, (_, i) => faixa(`m${i + 1}`, 'musica', extra));

describe('sequência de comerciais com as regras padrão', () => {
  test('marca primeiro, três músicas, depois o comercial com o texto exato', () => {
    const m = manifestoValido({
      ...documentoBase(),
      fuso: 'UTC',
      faixas: [...musicas(5), faixa('marca1', 'musica_marca'), faixa('com1', 'comercial')],
      comerciais: [campanha('camp1', 'com1')],
    });
    const escolhas = encadear(m, aCada(utc(`${TERCA}T10:00`), 3, 6));
    assert.equal(escolhas[0].faixa.id, 'marca1');
    assert.equal(escolhas[0].motivo, 'Música da marca: a primeira desde que a rádio começou.');
    assert.deepEqual(
      escolhas.slice(1, 4).map((e) => e.faixa.tipo),
      ['musica', 'musica', 'musica'],
    );
    assert.equal(escolhas[4].faixa.id, 'com1');
    assert.equal(escolhas[4].motivo, 'Comercial: 4 músicas desde o último (regra: a cada 4). Execução 1 hoje.');
    const depois = escolhas[4].estado;
    assert.equal(depois.musicas_desde_comercial, 0);
    assert.equal(depois.ultimo_comercial_em_ms, utc(`${TERCA}T10:12`));
    assert.deepEqual(depois.execucoes_hoje, { camp1: 1 });
    assert.equal(depois.rodizio_comercial_idx, 0);
    assert.equal(escolhas[5].faixa.tipo, 'musica');
  });

  test('comercial por minutos só depois de 60 min contados da primeira escolha', () => {
    const m = manifestoCom({
      regras: { comercial_a_cada_min: 60 },
      faixas: [...musicas(20), faixa('com1', 'comercial')],
      comerciais: [campanha('camp1', 'com1')],
    });
    const inicio = utc(`${TERCA}T10:00`);
    const escolhas = encadear(m, aCada(inicio, 5, 13));
    assert.ok(escolhas.slice(0, 12).every((e) => e.faixa.tipo === 'musica'));
    assert.equal(escolhas[12].faixa.id, 'com1');
    assert.equal(escolhas[12].motivo, 'Comercial: 60 min desde o último (regra: a cada 60 min). Execução 1 hoje.');
  });

  test('minutos decorridos arredondados, meio minuto para cima; uma música no singular', () => {
    const m = manifestoCom({
      regras: { vinheta_a_cada_min: 10, aviso_a_cada_musicas: 1 },
      faixas: [...musicas(3), faixa('v1', 'vinheta'), faixa('a1', 'aviso')],
    });
    const agora = utc(`${TERCA}T10:00`);
    const casos = [
      [10 * MINUTO + 29999, 'Vinheta: 10 min desde a última (regra: a cada 10 min).'],
      [10 * MINUTO + 30000, 'Vinheta: 11 min desde a última (regra: a cada 10 min).'],
    ];
    for (const [passado, motivo] of casos) {
      const e = escolherProxima(m, { ...estadoVazio(), ultima_vinheta_em_ms: agora - passado }, agora, sempre(0));
      assert.equal(e.motivo, motivo);
    }
    const aviso = escolherProxima(m, { ...estadoVazio(), musicas_desde_aviso: 1 }, agora, sempre(0));
    assert.equal(aviso.motivo, 'Aviso: 1 música desde o último (regra: a cada 1).');
  });
});

describe('blocos e vinhetas de abertura', () => {
  const grade = [{ dia_semana: 1, inicio: '08:00', fim: '12:00', vinhetas: ['ab1', 'ab2'] }];
  const m = manifestoCom({ faixas: [...musicas(4), faixa('ab1', 'vinheta'), faixa('ab2', 'vinheta')], grade });
  const motivoAbertura = 'Vinheta de abertura do bloco das 08:00 (toca uma vez, no começo do bloco).';

  test('às 08:10 toca a abertura uma vez; a segunda escolha do bloco não', () => {
    const [primeira, segunda] = encadear(m, [utc(`${SEGUNDA}T08:10`), utc(`${SEGUNDA}T08:10`) + 30000]);
    assert.equal(primeira.faixa.id, 'ab1');
    assert.equal(primeira.motivo, motivoAbertura);
    assert.equal(primeira.estado.abertura_tocada, `${SEGUNDA} 08:00`);
    assert.equal(segunda.faixa.tipo, 'musica');
    assert.match(segunda.motivo, /^Música \(bloco 08:00 às 12:00\)/);
  });

  test('às 08:11 já passou a tolerância; às 08:00 em ponto toca', () => {
    assert.equal(escolherProxima(m, estadoVazio(), utc(`${SEGUNDA}T08:11`), sempre(0)).faixa.tipo, 'musica');
    assert.equal(escolherProxima(m, estadoVazio(), utc(`${SEGUNDA}T08:00`), sempre(0)).faixa.id, 'ab1');
  });

  test('uma semana depois a abertura toca de novo, escolhendo a menos recente', () => {
    const semana = encadear(m, [utc(`${SEGUNDA}T08:05`), utc(`${SEGUNDA}T08:09`), utc('2026-12-14T08:02')]);
    assert.deepEqual(
      semana.map((e) => e.faixa.id === 'ab1' || e.faixa.id === 'ab2'),
      [true, false, true],
    );
    // O histórico de 24 h já esqueceu ab1, então vale a ordem do manifesto.
    assert.equal(semana[2].faixa.id, 'ab1');
    assert.equal(semana[2].estado.abertura_tocada, '2026-12-14 08:00');
  });

  test('sem candidata a abertura fica pendente e toca na escolha seguinte dentro dos 10 min', () => {
    const soUma = manifestoCom({
      faixas: [...musicas(2), faixa('ab1', 'vinheta')],
      grade: [{ ...grade[0], vinhetas: ['ab1', 'nao-existe'] }],
    });
    const agora = utc(`${SEGUNDA}T08:03`);
    const depoisDaAbertura = estadoComHistorico(agora, [['ab1', 1]]);
    const e1 = escolherProxima(soUma, depoisDaAbertura, agora, sempre(0));
    assert.equal(e1.faixa.tipo, 'musica');
    assert.equal(e1.estado.abertura_tocada, null);
    const e2 = escolherProxima(soUma, e1.estado, agora + 3 * MINUTO, sempre(0));
    assert.equal(e2.faixa.id, 'ab1');
  });

  test('blocos sobrepostos: vale o primeiro da lista, para abertura e etiquetas', () => {
    const sobrepostos = manifestoCom({
      faixas: [
        faixa('rock', 'musica', { etiquetas: ['rock'] }),
        faixa('jazz', 'musica', { etiquetas: ['jazz'] }),
        faixa('ab1', 'vinheta'),
        faixa('ab2', 'vinheta'),
      ],
      grade: [
        { dia_semana: 1, inicio: '09:00', fim: '11:00', incluir: ['jazz'], vinhetas: ['ab2'] },
        { dia_semana: 1, inicio: '08:00', fim: '12:00', incluir: ['rock'], vinhetas: ['ab1'] },
      ],
    });
    const [abertura, musica] = encadear(sobrepostos, [utc(`${SEGUNDA}T09:05`), utc(`${SEGUNDA}T09:09`)]);
    assert.equal(abertura.faixa.id, 'ab2');
    assert.equal(abertura.estado.abertura_tocada, `${SEGUNDA} 09:00`);
    assert.equal(musica.faixa.id, 'jazz');
    assert.equal(musica.motivo, 'Música (bloco 09:00 às 11:00): sorteada entre 1 candidatas.');
  });

  test('bloco até 24:00 cobre 23:59 e termina à meia-noite', () => {
    const noite = manifestoCom({
      faixas: [faixa('a', 'musica', { etiquetas: ['noite'] }), faixa('b')],
      grade: [{ dia_semana: 1, inicio: '22:00', fim: '24:00', incluir: ['noite'] }],
    });
    const e1 = escolherProxima(noite, estadoVazio(), utc(`${SEGUNDA}T23:59`) + 59999, sempre(0));
    assert.equal(e1.motivo, 'Música (bloco 22:00 às 24:00): sorteada entre 1 candidatas.');
    const e2 = escolherProxima(noite, estadoVazio(), utc(`${TERCA}T00:00`), sempre(0));
    assert.equal(e2.motivo, 'Música (sem bloco na grade agora, todas as músicas): sorteada entre 2 candidatas.');
  });

  test('o bloco cobre do início incluído ao fim excluído', () => {
    const m = manifestoCom({
      faixas: [faixa('a', 'musica', { etiquetas: ['manha'] }), faixa('b')],
      grade: [{ dia_semana: 2, inicio: '08:00', fim: '12:00', incluir: ['manha'] }],
    });
    const casos = [
      ['07:59', false],
      ['08:00', true],
      ['11:59', true],
      ['12:00', false],
    ];
    for (const [hora, dentro] of casos) {
      const e = escolherProxima(m, estadoVazio(), utc(`${TERCA}T${hora}`), sempre(0));
      assert.equal(e.motivo.startsWith('Música (bloco 08:00 às 12:00)'), dentro, hora);
    }
  });

  test('vinhetas de abertura nunca entram no rodízio comum de vinhetas', () => {
    const comRodizio = manifestoCom({
      regras: { vinheta_a_cada_musicas: 1 },
      faixas: [...musicas(2), faixa('ab1', 'vinheta'), faixa('v1', 'vinheta')],
      grade: [{ dia_semana: 0, inicio: '08:00', fim: '09:00', vinhetas: ['ab1'] }],
    });
    const e = escolherProxima(
      comRodizio,
      { ...estadoVazio(), musicas_desde_vinheta: 1 },
      utc(`${SEGUNDA}T10:00`),
      sempre(0),
    );
    assert.equal(e.faixa.id, 'v1');
    assert.equal(e.motivo, 'Vinheta: 1 música desde a última (regra: a cada 1).');
    const soAbertura = manifestoCom({
      ...comRodizio,
      regras: { vinheta_a_cada_musicas: 1 },
      faixas: [...musicas(2), faixa('ab1', 'vinheta')],
      grade: comRodizio.grade,
    });
    assert.equal(
      escolherProxima(soAbertura, { ...estadoVazio(), musicas_desde_vinheta: 3 }, utc(`${SEGUNDA}T10:00`), sempre(0))
        .faixa.tipo,
      'musica',
    );
  });
});

describe('comerciais e a grade', () => {
  test('grade só na segunda: na terça o comercial espera, o resto toca', () => {
    const m = manifestoCom({
      regras: { comercial_a_cada_musicas: 1, aviso_a_cada_musicas: 1 },
      faixas: [...musicas(3), faixa('com1', 'comercial'), faixa('av1', 'aviso')],
      grade: [{ dia_semana: 1, inicio: '00:00', fim: '24:00' }],
      comerciais: [campanha('camp1', 'com1')],
    });
    const estado = { ...estadoVazio(), musicas_desde_comercial: 5, musicas_desde_aviso: 5 };
    const terca = escolherProxima(m, estado, utc(`${TERCA}T10:00`), sempre(0));
    assert.equal(terca.faixa.id, 'av1');
    assert.equal(
      terca.motivo,
      'Aviso: 5 músicas desde o último (regra: a cada 1). (Era hora de comercial, mas fora dos horários da grade eles não tocam.)',
    );
    const musica = escolherProxima(m, terca.estado, utc(`${TERCA}T10:03`), sempre(0));
    assert.equal(
      musica.motivo,
      'Música (sem bloco na grade agora, todas as músicas): sorteada entre 3 candidatas. (Era hora de comercial, mas fora dos horários da grade eles não tocam.)',
    );
    const segunda = escolherProxima(m, estado, utc(`${SEGUNDA}T10:00`), sempre(0));
    assert.equal(segunda.faixa.id, 'com1');
  });

  test('rodízio com limite diário e virada da meia-noite', () => {
    const m = manifestoCom({
      regras: { comercial_a_cada_musicas: 1 },
      faixas: [...musicas(6), faixa('ca', 'comercial'), faixa('cb', 'comercial')],
      comerciais: [campanha('A', 'ca', { limite_diario: 1 }), campanha('B', 'cb')],
    });
    const instantes = [...aCada(utc(`${TERCA}T22:00`), 5, 6), utc('2026-12-09T00:00'), utc('2026-12-09T00:05')];
    const escolhas = encadear(m, instantes);
    const comerciais = escolhas.filter((e) => e.faixa.tipo === 'comercial');
    assert.deepEqual(
      comerciais.map((e) => e.motivo),
      [
        'Comercial: 1 música desde o último (regra: a cada 1). Execução 1 de 1 hoje.',
        'Comercial: 1 música desde o último (regra: a cada 1). Execução 1 hoje.',
        'Comercial: 1 música desde o último (regra: a cada 1). Execução 2 hoje.',
        'Comercial: 1 música desde o último (regra: a cada 1). Execução 1 de 1 hoje.',
      ],
    );
    assert.deepEqual(
      comerciais.map((e) => e.faixa.id),
      ['ca', 'cb', 'cb', 'ca'],
    );
    assert.deepEqual(
      comerciais.map((e) => e.estado.rodizio_comercial_idx),
      [1, 0, 0, 1],
    );
    assert.deepEqual(comerciais[2].estado.execucoes_hoje, { A: 1, B: 2 });
    assert.deepEqual(comerciais[3].estado.execucoes_hoje, { A: 1 });
    assert.equal(comerciais[3].estado.dia, '2026-12-09');
  });

  test('janela das 09:00 às 12:00 nas bordas', () => {
    const m = manifestoCom({
      regras: { comercial_a_cada_musicas: 1 },
      faixas: [...musicas(2), faixa('com1', 'comercial')],
      comerciais: [campanha('camp1', 'com1', { horario_inicio: '09:00', horario_fim: '12:00' })],
    });
    const estado = { ...estadoVazio(), musicas_desde_comercial: 1 };
    const casos = [
      ['08:59', false],
      ['09:00', true],
      ['11:59', true],
      ['12:00', false],
    ];
    for (const [hora, toca] of casos) {
      const e = escolherProxima(m, estado, utc(`${TERCA}T${hora}`) + 59000 * (hora === '11:59' ? 1 : 0), sempre(0));
      assert.equal(e.faixa.id === 'com1', toca, hora);
      if (!toca) assert.ok(e.motivo.endsWith(' (Era hora de comercial, mas nenhum está válido agora.)'), hora);
    }
  });

  test('datas da campanha incluem o primeiro e o último dia', () => {
    const m = manifestoCom({
      regras: { comercial_a_cada_musicas: 1 },
      faixas: [...musicas(2), faixa('com1', 'comercial')],
      comerciais: [campanha('camp1', 'com1', { inicio_data: TERCA, fim_data: TERCA })],
    });
    const estado = { ...estadoVazio(), musicas_desde_comercial: 1 };
    const casos = [
      [`${SEGUNDA}T23:59`, false],
      [`${TERCA}T00:00`, true],
      [`${TERCA}T23:59`, true],
      ['2026-12-09T00:00', false],
    ];
    for (const [quando, toca] of casos) {
      assert.equal(
        escolherProxima(m, estado, utc(/** @type {string} */ (quando)), sempre(0)).faixa.id === 'com1',
        toca,
        quando,
      );
    }
  });

  test('o mesmo comercial nunca toca duas vezes seguidas; a campanha pulada não move o rodízio', () => {
    const m = manifestoCom({
      regras: { comercial_a_cada_musicas: 1 },
      faixas: [...musicas(2), faixa('ca', 'comercial'), faixa('cb', 'comercial')],
      comerciais: [campanha('A', 'ca'), campanha('B', 'cb'), campanha('X', 'nao-existe')],
    });
    const agora = utc(`${TERCA}T10:00`);
    const sozinho = manifestoCom({
      ...m,
      regras: { comercial_a_cada_musicas: 1 },
      faixas: m.faixas,
      comerciais: [campanha('A', 'ca')],
    });
    const estado = estadoComHistorico(agora, [['ca', 1]], { musicas_desde_comercial: 3 });
    const e1 = escolherProxima(sozinho, estado, agora, sempre(0));
    assert.equal(e1.faixa.tipo, 'musica');
    assert.ok(e1.motivo.endsWith(' (Era hora de comercial, mas nenhum está válido agora.)'));
    assert.equal(e1.estado.rodizio_comercial_idx, 0);
    const e2 = escolherProxima(m, { ...estado, rodizio_comercial_idx: 0 }, agora, sempre(0));
    assert.equal(e2.faixa.id, 'cb');
    assert.equal(e2.estado.rodizio_comercial_idx, 2);
    const e3 = escolherProxima(
      m,
      { ...estadoVazio(), musicas_desde_comercial: 1, rodizio_comercial_idx: 2 },
      agora,
      sempre(0),
    );
    assert.equal(e3.faixa.id, 'ca', 'campanha de faixa inexistente é pulada');
    assert.equal(e3.estado.rodizio_comercial_idx, 1);
  });

  test('rodizio_comercial_idx além do número de campanhas é usado em módulo', () => {
    const m = manifestoCom({
      regras: { comercial_a_cada_musicas: 1 },
      faixas: [...musicas(2), faixa('c0', 'comercial'), faixa('c1', 'comercial'), faixa('c2', 'comercial')],
      comerciais: [campanha('K0', 'c0'), campanha('K1', 'c1'), campanha('K2', 'c2')],
    });
    const agora = utc(`${TERCA}T10:00`);
    for (const [idx, esperado, proximo] of [
      [7, 'c1', 2],
      [Number.MAX_SAFE_INTEGER, 'c1', 2],
      [5, 'c2', 0],
    ]) {
      const e = escolherProxima(
        m,
        { ...estadoVazio(), musicas_desde_comercial: 1, rodizio_comercial_idx: idx },
        agora,
        sempre(0),
      );
      assert.equal(e.faixa.id, esperado, `índice ${idx}`);
      assert.equal(e.estado.rodizio_comercial_idx, proximo);
    }
  });

  test('a contabilidade segue o tipo da faixa, não o passo', () => {
    const agora = utc(`${TERCA}T10:00`);
    const naoComercial = manifestoCom({
      regras: { comercial_a_cada_musicas: 2 },
      faixas: [...musicas(3), faixa('mc', 'musica')],
      comerciais: [campanha('A', 'mc', { limite_diario: 1 })],
    });
    const e1 = escolherProxima(naoComercial, { ...estadoVazio(), musicas_desde_comercial: 2 }, agora, sempre(0));
    assert.equal(e1.faixa.id, 'mc');
    assert.equal(e1.motivo, 'Comercial: 2 músicas desde o último (regra: a cada 2). Execução 1 de 1 hoje.');
    assert.deepEqual(
      [e1.estado.musicas_desde_comercial, e1.estado.execucoes_hoje, e1.estado.rodizio_comercial_idx],
      [3, {}, 0],
    );

    const aberturaComercial = manifestoCom({
      faixas: [...musicas(2), faixa('cx', 'comercial')],
      grade: [{ dia_semana: 2, inicio: '10:00', fim: '11:00', vinhetas: ['cx'] }],
    });
    const e2 = escolherProxima(aberturaComercial, { ...estadoVazio(), musicas_desde_comercial: 7 }, agora, sempre(0));
    assert.equal(e2.faixa.id, 'cx');
    assert.deepEqual(
      [e2.estado.musicas_desde_comercial, e2.estado.ultimo_comercial_em_ms, e2.estado.execucoes_hoje],
      [0, agora, {}],
    );

    const soComerciais = manifestoCom({
      faixas: [faixa('c1', 'comercial'), faixa('c2', 'comercial')],
      comerciais: [campanha('A', 'c1')],
    });
    const e3 = escolherProxima(
      soComerciais,
      { ...estadoVazio(), musicas_desde_comercial: 2, rodizio_comercial_idx: 0 },
      agora,
      sempre(0),
    );
    assert.equal(
      e3.motivo,
      'Música (sem bloco na grade agora, todas as músicas): sorteada entre 2 candidatas. (A rádio não tem músicas comuns: usando as outras faixas.)',
    );
    assert.deepEqual(
      [e3.estado.musicas_desde_comercial, e3.estado.execucoes_hoje, e3.estado.rodizio_comercial_idx],
      [0, {}, 0],
    );
  });

  test('com ids repetidos, a campanha toca a primeira faixa do manifesto com aquele id', () => {
    const m = manifestoCom({
      regras: { comercial_a_cada_musicas: 1 },
      faixas: [...musicas(2), faixa('dup', 'comercial'), faixa('dup', 'aviso')],
      comerciais: [campanha('A', 'dup')],
    });
    const e = escolherProxima(m, { ...estadoVazio(), musicas_desde_comercial: 1 }, utc(`${TERCA}T10:00`), sempre(0));
    assert.equal(e.faixa.tipo, 'comercial');
    assert.deepEqual(e.estado.execucoes_hoje, { A: 1 });
  });

  test('com ids repetidos, só a primeira faixa de cada id é escolhida, em qualquer passo', () => {
    const casos = [
      ['música repetindo o id de um aviso', {}, [faixa('dup', 'aviso'), faixa('dup'), ...musicas(2)]],
      [
        'vinheta repetindo o id de um comercial',
        { vinheta_a_cada_musicas: 1 },
        [faixa('dup', 'comercial'), faixa('dup', 'vinheta'), ...musicas(2)],
      ],
    ];
    for (const [nome, regras, faixas] of casos) {
      const m = manifestoCom({ regras, faixas });
      const escolhas = encadear(m, aCada(utc(`${TERCA}T10:00`), 3, 8));
      for (const e of escolhas) {
        assert.equal(
          e.faixa,
          m.faixas.find((f) => f.id === e.faixa.id),
          `${nome}: ${e.faixa.id} ${e.faixa.tipo}`,
        );
      }
    }
  });

  test('id de campanha __proto__ é contado como qualquer outro', () => {
    const m = manifestoCom({
      regras: { comercial_a_cada_musicas: 1 },
      faixas: [...musicas(2), faixa('c1', 'comercial')],
      comerciais: [campanha('__proto__', 'c1', { limite_diario: 1 })],
    });
    const [e1, , e3] = encadear(m, aCada(utc(`${TERCA}T10:00`), 3, 3), {
      ...estadoVazio(),
      musicas_desde_comercial: 1,
    });
    assert.equal(e1.faixa.id, 'c1');
    assert.equal(JSON.stringify(e1.estado.execucoes_hoje), '{"__proto__":1}');
    assert.equal(e3.faixa.tipo, 'musica', 'limite de 1 por dia respeitado');
  });
});

describe('música comum', () => {
  test('uma única faixa repete com o motivo próprio', () => {
    const m = manifestoCom({ faixas: [faixa('so', 'musica')] });
    const [, segunda] = encadear(m, aCada(utc(`${TERCA}T10:00`), 3, 2));
    assert.equal(segunda.faixa.id, 'so');
    assert.equal(
      segunda.motivo,
      'Música (sem bloco na grade agora, todas as músicas): só existe esta faixa disponível, por isso ela repete em seguida.',
    );
  });

  test('escolha de 24 h atrás já não conta como a última', () => {
    const m = manifestoCom({ faixas: [faixa('so', 'musica')] });
    const agora = utc(`${TERCA}T10:00`);
    const e = escolherProxima(m, estadoComHistorico(agora, [['so', 1440]]), agora, sempre(0));
    assert.equal(e.motivo, 'Música (sem bloco na grade agora, todas as músicas): sorteada entre 1 candidatas.');
    assert.deepEqual(e.estado.historico, [{ faixa_id: 'so', tocou_em_ms: agora }]);
  });

  test('intervalo de repetição relaxado: metade e depois ignorado', () => {
    const m = manifestoCom({ faixas: musicas(5) });
    const agora = utc(`${TERCA}T10:00`);
    const metade = estadoComHistorico(agora, [
      ['m1', 100],
      ['m2', 60],
      ['m3', 30],
      ['m4', 10],
      ['m5', 2],
    ]);
    const e1 = escolherProxima(m, metade, agora, sempre(0.999));
    assert.equal(e1.faixa.id, 'm1');
    assert.equal(
      e1.motivo,
      'Música (sem bloco na grade agora, todas as músicas): sorteada entre 1 candidatas. Intervalo de repetição reduzido à metade por falta de músicas.',
    );
    const ignorado = estadoComHistorico(agora, [
      ['m1', 80],
      ['m2', 60],
      ['m3', 30],
      ['m4', 10],
      ['m5', 2],
    ]);
    const vistos = new Set([0, 0.5, 0.9, 0.9999].map((x) => escolherProxima(m, ignorado, agora, sempre(x)).faixa.id));
    assert.ok(!vistos.has('m5'));
    assert.equal(
      escolherProxima(m, ignorado, agora, sempre(0)).motivo,
      'Música (sem bloco na grade agora, todas as músicas): sorteada entre 4 candidatas. Intervalo de repetição ignorado por falta de músicas.',
    );
  });

  test('bordas de cada passada: 180 min, 90 min e o próprio instante', () => {
    const m = manifestoCom({ faixas: musicas(2) });
    const agora = utc(`${TERCA}T10:00`);
    const inicio = 'Música (sem bloco na grade agora, todas as músicas): ';
    const casos = [
      [180, 'sorteada entre 1 candidatas.'],
      [179.99, 'sorteada entre 1 candidatas. Intervalo de repetição reduzido à metade por falta de músicas.'],
      [90, 'sorteada entre 1 candidatas. Intervalo de repetição reduzido à metade por falta de músicas.'],
      [89.99, 'sorteada entre 1 candidatas. Intervalo de repetição ignorado por falta de músicas.'],
      [0, 'sorteada entre 1 candidatas. Intervalo de repetição ignorado por falta de músicas.'],
      [-0.01, 'sorteada sem considerar o histórico (horário inconsistente).'],
    ];
    for (const [atras, fim] of casos) {
      const estado = estadoComHistorico(agora, [
        ['m1', atras],
        ['m2', Math.min(0, atras)],
      ]);
      const e = escolherProxima(m, estado, agora, sempre(0));
      assert.equal(e.motivo, inicio + fim, `m1 há ${atras} min`);
      assert.equal(e.faixa.id, 'm1');
    }
  });

  test('relógio que voltou: sorteio sem considerar o histórico', () => {
    const m = manifestoCom({ faixas: musicas(3) });
    const agora = utc(`${TERCA}T10:00`);
    const futuro = estadoComHistorico(agora, [
      ['m1', -70],
      ['m2', -65],
      ['m3', -60],
    ]);
    const e = escolherProxima(m, futuro, agora, sempre(0));
    assert.equal(e.faixa.id, 'm1');
    assert.ok(e.motivo.endsWith('sorteada sem considerar o histórico (horário inconsistente).'));
    assert.deepEqual(
      e.estado.historico.map((x) => [x.faixa_id, x.tocou_em_ms]),
      [
        ['m2', agora + 65 * MINUTO],
        ['m3', agora + 60 * MINUTO],
        ['m1', agora],
      ],
    );
  });

  test('etiquetas do bloco: incluir, excluir e nenhuma que case', () => {
    const faixas = [
      faixa('rock', 'musica', { etiquetas: ['rock', 'alto'] }),
      faixa('pop', 'musica', { etiquetas: ['pop'] }),
      faixa('calma', 'musica', { etiquetas: ['calma'] }),
      faixa('sem', 'musica'),
    ];
    const casos = [
      [{ excluir: ['alto'] }, 'sorteada entre 3 candidatas.', 'pop'],
      [{ incluir: ['rock', 'pop'], excluir: ['alto'] }, 'sorteada entre 1 candidatas.', 'pop'],
      [
        { incluir: ['jazz'] },
        'sorteada entre 4 candidatas. (Nenhuma música tem as etiquetas do bloco: usando todas.)',
        'rock',
      ],
    ];
    for (const [filtro, fim, primeira] of casos) {
      const m = manifestoCom({ faixas, grade: [{ dia_semana: 2, inicio: '09:00', fim: '18:00', ...filtro }] });
      const e = escolherProxima(m, estadoVazio(), utc(`${TERCA}T10:00`), sempre(0));
      assert.equal(e.motivo, `Música (bloco 09:00 às 18:00): ${fim}`);
      assert.equal(e.faixa.id, primeira);
    }
  });

  test('sem músicas comuns: primeiro o que não é comercial, senão tudo', () => {
    const agora = utc(`${TERCA}T10:00`);
    const aviso = '(A rádio não tem músicas comuns: usando as outras faixas.)';
    const comVinheta = manifestoCom({ faixas: [faixa('c1', 'comercial'), faixa('v1', 'vinheta')] });
    const e1 = escolherProxima(comVinheta, estadoVazio(), agora, sempre(0.999));
    assert.equal(e1.faixa.id, 'v1');
    assert.ok(e1.motivo.endsWith(`sorteada entre 1 candidatas. ${aviso}`));
    const soComercial = manifestoCom({ faixas: [faixa('c1', 'comercial')] });
    const [, e2] = encadear(soComercial, [agora, agora + MINUTO]);
    assert.equal(
      e2.motivo,
      `Música (sem bloco na grade agora, todas as músicas): só existe esta faixa disponível, por isso ela repete em seguida. ${aviso}`,
    );
  });

  test('marca por contagem conta só músicas comuns e é escolhida pela menos recente', () => {
    const m = manifestoCom({
      regras: { musica_marca_a_cada_musicas: 2 },
      faixas: [...musicas(3), faixa('b1', 'musica_marca'), faixa('b2', 'musica_marca')],
    });
    const agora = utc(`${TERCA}T10:00`);
    const e = escolherProxima(
      m,
      estadoComHistorico(
        agora,
        [
          ['b2', 200],
          ['b1', 100],
        ],
        { musicas_desde_marca: 2, ultima_marca_em_ms: agora - 100 * MINUTO },
      ),
      agora,
      sempre(0),
    );
    assert.equal(e.faixa.id, 'b2');
    assert.equal(e.motivo, 'Música da marca: 2 músicas desde a última (regra: a cada 2).');
    assert.deepEqual(
      [e.estado.musicas_desde_marca, e.estado.ultima_marca_em_ms, e.estado.musicas_desde_comercial],
      [0, agora, 1],
    );
  });
});

describe('sorteio ponderado', () => {
  const agora = utc(`${TERCA}T10:00`);
  const aptas = [{ id: 'nunca' }, { id: 'meio-minuto' }, { id: 'dez-min' }];
  const ultimaVez = new Map([
    ['meio-minuto', agora - 30000],
    ['dez-min', agora - 10 * MINUTO],
  ]);
  // Pesos: 1440, 1 (meio minuto sobe para 1) e 10; total 1451.
  const casos = [
    [0, 'nunca'],
    [1439.999 / 1451, 'nunca'],
    [1440 / 1451, 'meio-minuto'],
    [1440.999 / 1451, 'meio-minuto'],
    [1441 / 1451, 'dez-min'],
    [1 - Number.EPSILON, 'dez-min'],
    [1, 'dez-min'],
    [Number.NaN, 'dez-min'],
  ];
  for (const [x, esperado] of casos) {
    test(`aleatório ${x} → ${esperado}`, () => {
      assert.equal(sortearPonderado(aptas, ultimaVez, agora, sempre(/** @type {number} */ (x))).id, esperado);
    });
  }

  test('peso limitado a 1440 para quem tocou há mais de um dia no futuro ou no passado distante', () => {
    const longe = new Map([
      ['a', agora - 5000 * MINUTO],
      ['b', agora + 60 * MINUTO],
    ]);
    const duas = [{ id: 'a' }, { id: 'b' }];
    assert.equal(sortearPonderado(duas, longe, agora, sempre(1439.5 / 1441)).id, 'a');
    assert.equal(sortearPonderado(duas, longe, agora, sempre(1440.5 / 1441)).id, 'b');
  });
});

describe('fuso, dia local e horário de verão', () => {
  test('hora local em vários fusos, meia-noite como 00:00', () => {
    const casos = [
      ['2026-12-08T02:30:00Z', 'America/Sao_Paulo', { data: '2026-12-07', diaSemana: 1, minutos: 23 * 60 + 30 }],
      ['2026-12-08T03:00:00Z', 'America/Sao_Paulo', { data: '2026-12-08', diaSemana: 2, minutos: 0 }],
      ['2026-03-08T06:59:00Z', 'America/New_York', { data: '2026-03-08', diaSemana: 0, minutos: 60 + 59 }],
      ['2026-03-08T07:00:00Z', 'America/New_York', { data: '2026-03-08', diaSemana: 0, minutos: 3 * 60 }],
      ['2026-11-01T05:30:00Z', 'America/New_York', { data: '2026-11-01', diaSemana: 0, minutos: 60 + 30 }],
      ['2026-11-01T06:30:00Z', 'America/New_York', { data: '2026-11-01', diaSemana: 0, minutos: 60 + 30 }],
      ['2026-12-07T23:59:59Z', 'Asia/Kolkata', { data: '2026-12-08', diaSemana: 2, minutos: 5 * 60 + 29 }],
    ];
    for (const [iso, fuso, esperado] of casos) {
      assert.deepEqual(
        horaLocal(Date.parse(/** @type {string} */ (iso)), /** @type {string} */ (fuso)),
        esperado,
        `${iso} ${fuso}`,
      );
    }
  });

  test('bloco e meia-noite lidos no fuso do manifesto, com horário de verão', () => {
    const m = manifestoCom({
      fuso: 'America/New_York',
      regras: { comercial_a_cada_musicas: 1 },
      faixas: [...musicas(3), faixa('ab', 'vinheta'), faixa('c1', 'comercial')],
      grade: [{ dia_semana: 0, inicio: '03:00', fim: '04:00', vinhetas: ['ab'] }],
      comerciais: [campanha('A', 'c1', { limite_diario: 1 })],
    });
    // Às 07:00Z de 08/03/2026 o relógio de Nova York pula de 01:59 para 03:00.
    const antes = escolherProxima(m, estadoVazio(), Date.parse('2026-03-08T06:59:00Z'), sempre(0));
    assert.match(antes.motivo, /^Música \(sem bloco na grade agora, todas as músicas\)/);
    assert.equal(antes.estado.dia, '2026-03-08');
    const abertura = escolherProxima(m, antes.estado, Date.parse('2026-03-08T07:10:00Z'), sempre(0));
    assert.equal(abertura.faixa.id, 'ab');
    assert.equal(abertura.estado.abertura_tocada, '2026-03-08 03:00');
  });

  test('contagens diárias zeram na meia-noite de São Paulo, não na de UTC', () => {
    const m = manifestoCom({
      fuso: 'America/Sao_Paulo',
      regras: { comercial_a_cada_musicas: 1 },
      faixas: [...musicas(3), faixa('c1', 'comercial')],
      comerciais: [campanha('A', 'c1', { limite_diario: 1 })],
    });
    const estado = { ...estadoVazio(), dia: TERCA, execucoes_hoje: { A: 1 }, musicas_desde_comercial: 1 };
    const utcMeiaNoite = escolherProxima(m, estado, Date.parse('2026-12-09T00:30:00Z'), sempre(0));
    assert.equal(utcMeiaNoite.faixa.tipo, 'musica');
    assert.deepEqual(utcMeiaNoite.estado.execucoes_hoje, { A: 1 });
    const local = escolherProxima(m, estado, Date.parse('2026-12-09T03:00:00Z'), sempre(0));
    assert.equal(local.faixa.id, 'c1');
    assert.deepEqual(local.estado.execucoes_hoje, { A: 1 });
    assert.equal(local.estado.dia, '2026-12-09');
  });
});

describe('erros e estado', () => {
  test('manifesto sem faixas, fuso desconhecido e instante inválido dão ErroAutoDJ', () => {
    const m = manifestoCom({ faixas: musicas(2) });
    const casos = [
      [{ ...m, faixas: [] }, utc(`${TERCA}T10:00`), /^O manifesto não tem faixas\.$/],
      [{ ...m, fuso: 'Marte/Olimpo' }, utc(`${TERCA}T10:00`), /fuso/],
      [m, 1.5, /instante/],
      [m, 9e15, /instante/],
    ];
    for (const [manifesto, instante, mensagem] of casos) {
      assert.throws(
        () =>
          escolherProxima(/** @type {any} */ (manifesto), estadoVazio(), /** @type {number} */ (instante), sempre(0)),
        (erro) => {
          assert.ok(erro instanceof ErroAutoDJ);
          assert.equal(erro.name, 'ErroAutoDJ');
          assert.match(erro.message, /** @type {RegExp} */ (mensagem));
          return true;
        },
      );
    }
  });

  test('o histórico guarda a última escolha de cada faixa no dia, em ordem', () => {
    // "a:3" é a faixa a escolhida no instante 3
    const h = (/** @type {string} */ texto) =>
      texto
        .split(' ')
        .filter(Boolean)
        .map((par) => ({ faixa_id: par.split(':')[0], tocou_em_ms: Number(par.split(':')[1]) }));
    /** @type {[string, string, number, string][]} */
    const casos = [
      ['vazio', '', 0, ''],
      ['repetidas ficam só na última', 'a:1 b:2 a:3 c:4 b:5', 0, 'a:3 c:4 b:5'],
      ['no limite sai', 'a:10 b:11', 10, 'b:11'],
      ['a última de uma faixa antiga sai com ela', 'a:5 a:9 b:12', 10, 'b:12'],
    ];
    for (const [nome, entrada, limite, esperado] of casos) {
      assert.deepEqual(historicoCompacto(h(entrada), limite), h(esperado), nome);
    }
  });

  test('um dia de trocas rápidas numa rádio pequena não engorda o estado', () => {
    const m = manifestoCom({ faixas: musicas(4) });
    let estado = estadoVazio();
    const inicio = utc(`${TERCA}T08:00`);
    for (let i = 0; i < 2000; i++) estado = escolherProxima(m, estado, inicio + i * 3000, sempre(0.5)).estado;
    assert.ok(estado.historico.length <= 4, `${estado.historico.length} entradas`);
  });

  test('fuso vazio cai em America/Sao_Paulo', () => {
    const m = manifestoCom({ faixas: musicas(1) });
    const e = escolherProxima({ ...m, fuso: '' }, estadoVazio(), Date.parse('2026-12-08T02:30:00Z'), sempre(0));
    assert.equal(e.estado.dia, '2026-12-07');
  });

  test('o estado recebido não é alterado; o preparado começa os relógios na primeira escolha', () => {
    const m = manifestoCom({ faixas: musicas(3) });
    const agora = utc(`${TERCA}T10:00`);
    const entrada = estadoComHistorico(
      agora,
      [
        ['m1', 1441],
        ['m2', 30],
      ],
      { dia: SEGUNDA, execucoes_hoje: { A: 2 } },
    );
    const copia = structuredClone(entrada);
    const e = escolherProxima(m, Object.freeze(entrada), agora, sempre(0));
    assert.deepEqual(entrada, copia);
    assert.deepEqual(e.estado, {
      historico: [
        { faixa_id: 'm2', tocou_em_ms: agora - 30 * MINUTO },
        { faixa_id: e.faixa.id, tocou_em_ms: agora },
      ],
      musicas_desde_comercial: 1,
      musicas_desde_vinheta: 1,
      musicas_desde_aviso: 1,
      musicas_desde_marca: 1,
      ultima_marca_em_ms: null,
      ultimo_comercial_em_ms: agora,
      ultima_vinheta_em_ms: agora,
      ultimo_aviso_em_ms: agora,
      dia: TERCA,
      execucoes_hoje: {},
      rodizio_comercial_idx: 0,
      abertura_tocada: null,
    });
  });

  test('manifesto validado é aceito tal como sai da validação', () => {
    const r = validarManifesto({ ...documentoBase(), faixas: musicas(2) });
    assert.ok(r.ok);
    const e = escolherProxima(
      /** @type {any} */ (r.ok && r.manifesto),
      estadoVazio(),
      utc(`${TERCA}T10:00`),
      sempre(0),
    );
    assert.equal(e.faixa.id, 'm1');
  });
});

describe('escolha adiantada conferida na entrega', () => {
  test('campanha, janela do dia, limite diário e bloco da grade no instante da entrega', () => {
    const grade = [
      { dia_semana: 2, inicio: '08:00', fim: '12:00' },
      { dia_semana: 2, inicio: '12:00', fim: '18:00' },
    ];
    const m = (/** @type {Record<string, unknown>} */ extra, comGrade = false) =>
      manifestoCom({
        faixas: [faixa('m1'), faixa('com1', 'comercial')],
        comerciais: [campanha('camp1', 'com1', { fim_data: TERCA, ...extra }), campanha('camp2', 'com1')],
        grade: comGrade ? grade : [],
      });
    // a mesma faixa em duas campanhas: a escolhida fecha às 18:00, a outra segue
    const duas = m({ horario_inicio: '09:00', horario_fim: '18:00' });
    const ate2027 = { fim_data: '2027-12-31' };
    const usado = { ...estadoVazio(), dia: TERCA, execucoes_hoje: { camp1: 2 } };
    const casos = [
      { nome: 'vale ainda', m: m({}), faixa: 'com1', de: '09:00', ate: '09:05', vale: true },
      { nome: 'campanha acabou à meia-noite', m: m({}), faixa: 'com1', de: '23:56', ate: '+00:01', vale: false },
      {
        nome: 'comercial escolhido antes da meia-noite: a execução é do dia de antes',
        m: m(ate2027),
        faixa: 'com1',
        de: '23:58',
        ate: '+00:01',
        vale: false,
      },
      { nome: 'comercial no mesmo dia', m: m(ate2027), faixa: 'com1', de: '23:50', ate: '23:58', vale: true },
      { nome: 'a campanha escolhida fechou', m: duas, faixa: 'com1', de: '17:58', ate: '18:00', vale: false },
      {
        nome: 'a outra campanha da faixa segue aberta',
        m: duas,
        faixa: 'com1',
        campanha: 'camp2',
        de: '17:58',
        ate: '18:00',
        vale: true,
      },
      {
        nome: 'janela do dia fechou',
        m: m({ horario_inicio: '09:00', horario_fim: '18:00' }),
        faixa: 'com1',
        de: '17:58',
        ate: '18:00',
        vale: false,
      },
      {
        nome: 'limite do dia já atingido',
        m: m({ limite_diario: 2 }),
        faixa: 'com1',
        de: '10:00',
        ate: '10:03',
        vale: false,
        estado: usado,
      },
      { nome: 'música sem grade passa a meia-noite', m: m({}), faixa: 'm1', de: '23:56', ate: '+00:01', vale: true },
      { nome: 'bloco mudou', m: m({}, true), faixa: 'm1', de: '11:58', ate: '12:01', vale: false },
      { nome: 'mesmo bloco', m: m({}, true), faixa: 'm1', de: '12:01', ate: '12:05', vale: true },
    ];
    for (const c of casos) {
      const f = c.m.faixas.find((x) => x.id === c.faixa);
      assert.ok(f);
      const quando = (/** @type {string} */ h) =>
        h.startsWith('+') ? utc(`2026-12-09T${h.slice(1)}`) : utc(`${TERCA}T${h}`);
      const campanhaEscolhida = f.tipo === 'comercial' ? (c.campanha ?? 'camp1') : null;
      const escolha = { faixa: f, campanha: campanhaEscolhida };
      const vale = escolhaAindaVale(c.m, c.estado ?? estadoVazio(), escolha, quando(c.de), quando(c.ate));
      assert.equal(vale, c.vale, c.nome);
    }
  });
});
