// Um mês numa tarde: os módulos da página (AutoDJ, tocador, reprodução) com o
// áudio falso fiel e um relógio falso, tocando 30 dias de uma rádio como a de
// demonstração. No caminho: uma faixa com bytes corrompidos, um manifesto
// inválido no dia 3 (o válido volta uma hora depois), o dispositivo de áudio
// perdido por 20 min no dia 10 e um recarregamento da página toda madrugada.
// Imprime o maior silêncio, as execuções por tipo e por dia contra as regras,
// os comerciais fora da campanha, os limites diários estourados e o heap.
// Uso: node --expose-gc bench/soak.bench.js [--dias 30] [--semente 7]

import { parseArgs } from 'node:util';
import { criarPlayer } from '../ui/js/reproducao.js';
import { criarMulberry32 } from '../ui/js/aleatorio.js';
import { validarManifesto } from '../ui/js/manifesto.js';
import { horaLocal } from '../ui/js/tempo.js';
import { AudioFalso, EnderecosFalsos, RelogioFalso, bytes } from '../tests/ui/apoio-tocador.js';

const { values: opcoes } = parseArgs({
  options: {
    dias: { type: 'string', default: '30' },
    semente: { type: 'string', default: '7' },
  },
});
const DIAS = Number(opcoes.dias);
const SEMENTE = Number(opcoes.semente);

const SEGUNDO = 1000;
const MINUTO = 60 * SEGUNDO;
const HORA = 60 * MINUTO;
const DIA = 24 * HORA;
const FUSO = 'America/Sao_Paulo';
// 1º de dezembro de 2026, 00:00 em São Paulo (UTC−3, sem horário de verão)
const INICIO = Date.UTC(2026, 11, 1, 3, 0, 0);
const LIMITE_SILENCIO_MS = 10 * SEGUNDO;
const CORROMPIDA = 'musica-13';
const PERDA = { inicio: INICIO + 9 * DIA + 14 * HORA, fim: INICIO + 9 * DIA + 14 * HORA + 20 * MINUTO };
const MANIFESTO_RUIM = { inicio: INICIO + 2 * DIA + 10 * HORA, fim: INICIO + 2 * DIA + 11 * HORA };
const HORA_DO_RECARREGAMENTO = 4 * HORA;

const REGRAS = {
  comercial_a_cada_musicas: 3,
  comercial_a_cada_min: null,
  musica_marca_a_cada_min: 20,
  musica_marca_a_cada_musicas: null,
  intervalo_repeticao_min: 3,
  vinheta_a_cada_musicas: 4,
  vinheta_a_cada_min: null,
  aviso_a_cada_musicas: null,
  aviso_a_cada_min: 60,
  crossfade_ms: 2000,
};
const SHA = '0123456789abcdef'.repeat(4);

/** A rádio de demonstração, com mais músicas e as campanhas terminando dentro do mês. */
function documentoDaRadio() {
  const etiquetas = [['calma'], ['animada'], ['pop'], ['pop', 'animada'], ['calma', 'pop']];
  const faixas = [];
  for (let i = 0; i < 40; i++) {
    const ms = 150_000 + ((i * 7919) % 120_000);
    faixas.push({
      id: `musica-${String(i).padStart(2, '0')}`,
      tipo: 'musica',
      titulo: `Música ${i}`,
      artista: `Artista ${i % 9}`,
      duracao_ms: ms,
      inicio_som_ms: 300,
      fim_som_ms: ms - 1000,
      sha256_opus: SHA,
      etiquetas: etiquetas[i % etiquetas.length],
    });
  }
  const curta = (id, tipo, ms) => ({
    id,
    tipo,
    titulo: id,
    artista: null,
    duracao_ms: ms,
    sha256_opus: SHA,
    etiquetas: [],
  });
  faixas.push(
    curta('marca-1', 'musica_marca', 200_000),
    curta('marca-2', 'musica_marca', 180_000),
    curta('comercial-padaria', 'comercial', 30_000),
    curta('comercial-otica', 'comercial', 25_000),
    curta('vinheta-bom-dia', 'vinheta', 4_000),
    curta('vinheta-boa-noite', 'vinheta', 4_000),
    curta('vinheta-1', 'vinheta', 5_000),
    curta('aviso-fechamento', 'aviso', 8_000),
  );
  const blocos = [
    ['00:00', '08:00', ['calma'], [], null],
    ['08:00', '12:00', ['animada', 'pop'], [], ['vinheta-bom-dia']],
    ['12:00', '14:00', ['calma'], [], null],
    ['14:00', '18:00', ['pop', 'animada'], ['calma'], null],
    ['18:00', '24:00', ['calma'], [], ['vinheta-boa-noite']],
  ];
  const grade = [];
  for (let dia = 0; dia < 7; dia++) {
    for (const [inicio, fim, incluir, excluir, vinhetas] of blocos) {
      grade.push({ dia_semana: dia, inicio, fim, incluir, excluir, vinhetas });
    }
  }
  return {
    formato: 1,
    radio: { id: 'demo', slug: 'radio-demo', nome: 'Rádio Demo', cores: ['#E4572E', '#29335C'] },
    versao: 1,
    gerado_em: '2026-11-30T12:00:00Z',
    fuso: FUSO,
    regras: REGRAS,
    faixas,
    grade,
    comerciais: [
      {
        id: 'campanha-padaria',
        faixa_id: 'comercial-padaria',
        inicio_data: '2026-11-01',
        fim_data: '2026-12-12',
        limite_diario: null,
        horario_inicio: null,
        horario_fim: null,
      },
      {
        id: 'campanha-otica',
        faixa_id: 'comercial-otica',
        inicio_data: '2026-12-01',
        fim_data: '2026-12-21',
        limite_diario: 20,
        horario_inicio: '09:00',
        horario_fim: '18:00',
      },
    ],
  };
}

const DOCUMENTO = documentoDaRadio();
{
  const r = validarManifesto(DOCUMENTO);
  if (!r.ok) throw new Error(`manifesto do soak inválido: ${JSON.stringify(r.falhas)}`);
}
const DURACAO = new Map(DOCUMENTO.faixas.map((f) => [f.id, f.duracao_ms / 1000]));
const TIPO = new Map(DOCUMENTO.faixas.map((f) => [f.id, f.tipo]));
const ABERTURAS = new Set(DOCUMENTO.grade.flatMap((b) => b.vinhetas ?? []));
const CAMPANHA_DA_FAIXA = new Map(DOCUMENTO.comerciais.map((c) => [c.faixa_id, c]));

// --- o "navegador": relógio, dispositivo de áudio, elementos e página ---

const relogio = new RelogioFalso(INICIO);
const mundo = {
  dispositivoPerdido: false,
  recusas: 0,
  /** id da última faixa lida: o endereço criado logo depois é dela */
  ultimaLida: /** @type {string | null} */ (null),
  /** @type {Map<string, string>} endereço → id da faixa */
  faixaDoEndereco: new Map(),
};

/**
 * Elemento que, como o do navegador, descobre a duração ao tocar, recusa os
 * bytes corrompidos (com o evento error) e recusa tudo sem dispositivo.
 */
class ElementoSimulado extends AudioFalso {
  play() {
    if (mundo.dispositivoPerdido) {
      this.plays += 1;
      mundo.recusas += 1;
      const nome = mundo.recusas % 2 ? 'NotAllowedError' : 'NotSupportedError';
      return Promise.reject(new DOMException('o dispositivo de áudio sumiu', nome));
    }
    const id = mundo.faixaDoEndereco.get(this.src);
    if (id === CORROMPIDA) {
      this.plays += 1;
      queueMicrotask(() => this.emitir('error'));
      return Promise.reject(new DOMException('The element has no supported sources.', 'NotSupportedError'));
    }
    if (id !== undefined && !Number.isFinite(this.duration)) this.duration = DURACAO.get(id) ?? NaN;
    return super.play();
  }

  /** Soando: tocando uma fonte, antes do fim, com volume. */
  soando() {
    return !this.paused && this.src !== '' && this.volume > 0 && this.currentTime < this.duration;
  }
}

/** @type {ElementoSimulado[]} */
let elementos = [];
const enderecos = new EnderecosFalsos();
const criarEndereco = enderecos.criar;
enderecos.criar = (blob) => {
  const url = criarEndereco(blob);
  if (mundo.ultimaLida !== null) mundo.faixaDoEndereco.set(url, mundo.ultimaLida);
  return url;
};
const revogarEndereco = enderecos.revogar;
enderecos.revogar = (url) => {
  mundo.faixaDoEndereco.delete(url);
  revogarEndereco(url);
  enderecos.revogados.length = 0;
};

const armazem = new Map();
const armazenamento = { getItem: (k) => armazem.get(k) ?? null, setItem: (k, v) => void armazem.set(k, v) };
const nucleo = {
  documento: /** @type {unknown} */ (structuredClone(DOCUMENTO)),
  registradas: 0,
  corrompidaPedida: /** @type {number[]} */ ([]),
};

/** @param {string} comando @param {any} [args] */
async function invocar(comando, args = {}) {
  switch (comando) {
    case 'manifesto_local':
      return structuredClone(nucleo.documento);
    case 'ler_faixa':
      mundo.ultimaLida = args.id;
      if (args.id === CORROMPIDA) nucleo.corrompidaPedida.push(relogio.agora());
      return bytes(64);
    case 'registrar_reproducao':
      nucleo.registradas += 1;
      return null;
    case 'informar_tocando':
    case 'atualizar_bandeja':
      return null;
    default:
      throw `comando desconhecido: ${comando}`;
  }
}

/** Temporizadores de uma página: somem todos quando ela recarrega. */
function temporizadoresDaPagina() {
  const ids = new Set();
  return {
    ids,
    setTimeout: (fn, ms) => {
      const id = relogio.setTimeout(() => {
        ids.delete(id);
        fn();
      }, ms);
      ids.add(id);
      return id;
    },
    clearTimeout: (id) => {
      ids.delete(id);
      relogio.clearTimeout(id);
    },
    setInterval: (fn, ms) => {
      const id = relogio.setInterval(fn, ms);
      ids.add(id);
      return id;
    },
    clearInterval: (id) => {
      ids.delete(id);
      relogio.clearInterval(id);
    },
  };
}

// As faixas que começaram, em vetores de tamanho fixo: o registro do
// benchmark não pode pesar na medida do heap da página.
const MAX_TOCADAS = 40_000 * Math.max(1, Math.ceil(DIAS / 30));
const IDS = DOCUMENTO.faixas.map((f) => f.id);
const INDICE = new Map(IDS.map((id, i) => [id, i]));
const tocadasEm = new Float64Array(MAX_TOCADAS);
const tocadasFaixa = new Uint16Array(MAX_TOCADAS);
let nTocadas = 0;
/** @type {{ t: number, id: string, tipo: string }[]} preenchida depois da simulação */
let tocadas = [];
const contagem = { vivosAoFechar: 0, erros: 0, avisos: 0, recarregamentos: 0, silenciosDoVigia: 0 };
const registro = {
  warn: (...d) => {
    contagem.avisos += 1;
    if (String(d[0]).startsWith('silêncio')) contagem.silenciosDoVigia += 1;
  },
  error: () => void (contagem.erros += 1),
};

/** Abre a página: player novo, estado lido do armazenamento, manifesto carregado e tocando. */
async function abrirPagina() {
  const temporizadores = temporizadoresDaPagina();
  elementos = [];
  const player = criarPlayer({
    invocar,
    ouvir: () => () => {},
    ativado: () => true,
    armazenamento,
    agora: relogio.agora,
    criarAudio: () => {
      const el = new ElementoSimulado(relogio);
      elementos.push(el);
      return el;
    },
    temporizadores,
    enderecos,
    aleatorio: criarMulberry32(SEMENTE + contagem.recarregamentos),
    sessaoMidia: null,
    registro,
    analisar: (el) => ({ ler: () => (el.paused || el.src === '' ? null : 0.01) }),
  });
  player.ao('comecar', (faixa) => {
    tocadasEm[nTocadas] = relogio.agora();
    tocadasFaixa[nTocadas] = INDICE.get(faixa.id) ?? 0;
    nTocadas += 1;
  });
  await player.carregarManifesto();
  player.iniciar();
  return { player, temporizadores };
}

/** Fecha a página como o recarregamento: temporizadores e elementos somem sem aviso. */
function fecharPagina(pagina) {
  contagem.vivosAoFechar = Math.max(contagem.vivosAoFechar, enderecos.vivos.size);
  // a página que sai leva junto os seus endereços de objeto
  enderecos.vivos.clear();
  mundo.faixaDoEndereco.clear();
  pagina.player.desligar();
  for (const id of [...pagina.temporizadores.ids]) relogio.clearTimeout(id);
  for (const el of elementos) {
    el.pause();
    el.removeAttribute('src');
    el.load();
  }
}

/** Como a sincronia faz quando o manifesto trocou. */
async function manifestoTrocou(pagina, documento) {
  nucleo.documento = documento;
  await pagina.player.carregarManifesto();
  if (pagina.player.tocando()) pagina.player.iniciar();
}

const volta = () => new Promise((r) => setImmediate(r));

function heapMiB() {
  globalThis.gc?.();
  return process.memoryUsage().heapUsed / 1048576;
}

// --- a simulação ---

/** @type {{ inicio: number, fim: number }[]} */
const silencios = [];
let caladoDesde = /** @type {number | null} */ (null);
/** @type {number[]} */
const heapPorDia = [];

async function simular() {
  let pagina = await abrirPagina();
  await volta();
  const fimDoMes = INICIO + DIAS * DIA;
  let proximoRecarregamento = INICIO + DIA + HORA_DO_RECARREGAMENTO;
  let manifestoRuimFeito = false;
  let manifestoBomFeito = false;
  let proximaMedidaDeHeap = INICIO + DIA;
  while (relogio.agora() < fimDoMes) {
    relogio.andar(SEGUNDO);
    const agora = relogio.agora();
    // o áudio do navegador: timeupdate enquanto toca, ended no fim
    for (const el of elementos) {
      if (el.paused || el.src === '') continue;
      if (el.currentTime >= el.duration) el.emitir('ended');
      else el.emitir('timeupdate');
    }
    if (!mundo.dispositivoPerdido && agora >= PERDA.inicio && agora < PERDA.fim) {
      mundo.dispositivoPerdido = true;
      for (const el of elementos) el.pause();
    } else if (mundo.dispositivoPerdido && agora >= PERDA.fim) {
      mundo.dispositivoPerdido = false;
    }
    if (!manifestoRuimFeito && agora >= MANIFESTO_RUIM.inicio) {
      manifestoRuimFeito = true;
      await manifestoTrocou(pagina, { ...structuredClone(DOCUMENTO), versao: 2, faixas: 'corrompido' });
    }
    if (!manifestoBomFeito && agora >= MANIFESTO_RUIM.fim) {
      manifestoBomFeito = true;
      await manifestoTrocou(pagina, { ...structuredClone(DOCUMENTO), versao: 3 });
    }
    if (agora >= proximoRecarregamento) {
      proximoRecarregamento += DIA;
      contagem.recarregamentos += 1;
      fecharPagina(pagina);
      pagina = await abrirPagina();
    }
    await volta();
    const soando = elementos.some((el) => el.soando());
    if (soando && caladoDesde !== null) {
      silencios.push({ inicio: caladoDesde, fim: agora });
      caladoDesde = null;
    } else if (!soando && caladoDesde === null) caladoDesde = agora;
    if (agora >= proximaMedidaDeHeap) {
      proximaMedidaDeHeap += DIA;
      heapPorDia.push(heapMiB());
    }
  }
  if (caladoDesde !== null) silencios.push({ inicio: caladoDesde, fim: relogio.agora() });
  fecharPagina(pagina);
  tocadas = Array.from({ length: nTocadas }, (_, i) => {
    const id = IDS[tocadasFaixa[i]];
    return { t: tocadasEm[i], id, tipo: TIPO.get(id) ?? '?' };
  });
}

// --- os números ---

/** @param {number} t */
function diaDo(t) {
  return horaLocal(t, FUSO).data;
}

function formatar(t) {
  const l = horaLocal(t, FUSO);
  const m = l.minutos;
  return `${l.data} ${String(Math.floor(m / 60)).padStart(2, '0')}:${String(m % 60).padStart(2, '0')}`;
}

/**
 * Distribuição "n músicas entre dois do tipo" → quantas vezes, e o porquê de
 * cada intervalo curto fora da regra.
 * @param {string} tipo @param {number} regra
 */
function intervalosEmMusicas(tipo, regra) {
  /** @type {Map<number, number>} */
  const dist = new Map();
  /** @type {Map<string, number>} */
  const porque = new Map();
  let musicas = null;
  let desde = 0;
  let marca = false;
  let anterior = '';
  for (const p of tocadas) {
    if (p.tipo === tipo) {
      if (musicas !== null) {
        dist.set(musicas, (dist.get(musicas) ?? 0) + 1);
        if (musicas !== regra && musicas < 2 * regra) {
          const causa =
            marca && musicas > regra
              ? 'a música da marca vem antes'
              : ABERTURAS.has(p.id) || ABERTURAS.has(anterior)
                ? 'vinheta de abertura do bloco'
                : nucleo.corrompidaPedida.some((t) => t > desde && t <= p.t)
                  ? 'a faixa corrompida foi pedida no intervalo'
                  : desde < PERDA.fim && p.t > PERDA.inicio
                    ? 'perda do dispositivo no intervalo'
                    : 'outra';
          porque.set(causa, (porque.get(causa) ?? 0) + 1);
        }
      }
      musicas = 0;
      desde = p.t;
      anterior = p.id;
      marca = false;
    } else if ((p.tipo === 'musica' || p.tipo === 'musica_marca') && musicas !== null) {
      musicas += 1;
      if (p.tipo === 'musica_marca') marca = true;
    }
  }
  return { dist, porque };
}

/** Maior intervalo em minutos entre duas do tipo. @param {string} tipo */
function maiorIntervalo(tipo) {
  let anterior = null;
  let maior = 0;
  let em = 0;
  for (const p of tocadas) {
    if (p.tipo !== tipo) continue;
    if (anterior !== null && p.t - anterior > maior) {
      maior = p.t - anterior;
      em = anterior;
    }
    anterior = p.t;
  }
  return `${(maior / MINUTO).toFixed(1)} min (${formatar(em)})`;
}

function relatar(segundosReais) {
  const naPerda = (s) => s.inicio < PERDA.fim && s.fim > PERDA.inicio;
  // sem manifesto válido a página não tem o que tocar: é o esperado, contado à parte
  const semManifesto = (s) => s.inicio < MANIFESTO_RUIM.fim && s.fim > MANIFESTO_RUIM.inicio;
  const fora = silencios.filter((s) => !naPerda(s) && !semManifesto(s)).map((s) => ({ ...s, ms: s.fim - s.inicio }));
  const semManifestoMs = silencios.filter(semManifesto).reduce((a, s) => Math.max(a, s.fim - s.inicio), 0);
  const durante = silencios.filter(naPerda).map((s) => ({ ...s, ms: s.fim - s.inicio }));
  const maiorFora = fora.reduce((a, s) => (s.ms > (a?.ms ?? -1) ? s : a), null);
  const acima = fora.filter((s) => s.ms > LIMITE_SILENCIO_MS);
  const maiorDurante = durante.reduce((a, s) => Math.max(a, s.ms), 0);
  const voltaDoSom = durante.length ? Math.max(...durante.map((s) => s.fim)) - PERDA.fim : NaN;

  console.log(
    `soak: ${DIAS} dias simulados em ${segundosReais.toFixed(1)} s; ${tocadas.length} faixas começaram, ${contagem.recarregamentos} recarregamentos da página, ${nucleo.registradas} reproduções registradas`,
  );
  console.log(
    `  maior silêncio fora da perda do dispositivo e da hora sem manifesto válido: ${((maiorFora?.ms ?? 0) / 1000).toFixed(0)} s${maiorFora ? ` (${formatar(maiorFora.inicio)})` : ''}; ${acima.length} silêncios acima de 10 s (meta: 0)`,
  );
  for (const s of acima.slice(0, 5)) console.log(`    ${formatar(s.inicio)}: ${(s.ms / 1000).toFixed(0)} s`);
  console.log(
    `  manifesto inválido no dia 3 (1 h, a página fica sem manifesto até o válido chegar): silêncio de ${(semManifestoMs / 1000).toFixed(0)} s`,
  );
  console.log(
    `  perda do dispositivo (20 min): silêncio de ${(maiorDurante / 1000).toFixed(0)} s; o som voltou ${(voltaDoSom / 1000).toFixed(0)} s depois do dispositivo; ${mundo.recusas} play() recusados`,
  );

  // por dia e por tipo
  const tipos = ['musica', 'musica_marca', 'comercial', 'vinheta', 'aviso'];
  /** @type {Map<string, Record<string, number>>} */
  const porDia = new Map();
  /** @type {Map<string, number>} */
  const porCampanhaDia = new Map();
  const foraDaCampanha = [];
  const foraDaJanela = [];
  for (const p of tocadas) {
    const dia = diaDo(p.t);
    const linha = porDia.get(dia) ?? Object.fromEntries(tipos.map((t) => [t, 0]));
    linha[p.tipo] += 1;
    porDia.set(dia, linha);
    const c = CAMPANHA_DA_FAIXA.get(p.id);
    if (!c) continue;
    const chave = `${c.id} ${dia}`;
    porCampanhaDia.set(chave, (porCampanhaDia.get(chave) ?? 0) + 1);
    if (dia < c.inicio_data || dia > c.fim_data) {
      // a escolha é feita um passo à frente, quando a faixa anterior começa
      const anterior = tocadas[tocadas.indexOf(p) - 1];
      const escolhida = anterior ? `, escolhida às ${formatar(anterior.t)}` : '';
      foraDaCampanha.push(`${c.id} em ${formatar(p.t)}${escolhida}`);
    }
    const min = horaLocal(p.t, FUSO).minutos;
    if (c.horario_inicio && c.horario_fim) {
      const [hi, mi] = c.horario_inicio.split(':').map(Number);
      const [hf, mf] = c.horario_fim.split(':').map(Number);
      if (min < hi * 60 + mi || min >= hf * 60 + mf) foraDaJanela.push(`${c.id} em ${formatar(p.t)}`);
    }
  }
  const estouros = [...porCampanhaDia]
    .map(([chave, n]) => {
      const c = DOCUMENTO.comerciais.find((x) => chave.startsWith(`${x.id} `));
      return c && c.limite_diario !== null && n > c.limite_diario ? `${chave}: ${n} de ${c.limite_diario}` : null;
    })
    .filter((x) => x !== null);

  console.log('  execuções por dia (pedido: marca a cada 20 min ≈ 72, aviso a cada 60 min ≈ 24, vinheta a cada');
  console.log('  4 músicas; comerciais a cada 3 músicas enquanto houver campanha válida: padaria sem limite até');
  console.log('  12/12, ótica até 20/dia das 09:00 às 18:00 até 21/12)');
  console.log('    dia         músicas  marca  comerc.(pad/ót)  vinheta  aviso');
  for (const [dia, l] of porDia) {
    const pad = porCampanhaDia.get(`campanha-padaria ${dia}`) ?? 0;
    const ot = porCampanhaDia.get(`campanha-otica ${dia}`) ?? 0;
    console.log(
      `    ${dia}  ${String(l.musica).padStart(7)}  ${String(l.musica_marca).padStart(5)}  ${String(l.comercial).padStart(6)} (${String(pad).padStart(2)}/${String(ot).padStart(2)})  ${String(l.vinheta).padStart(7)}  ${String(l.aviso).padStart(5)}`,
    );
  }
  const mostrar = (tipo, n) => {
    const { dist, porque } = intervalosEmMusicas(tipo, n);
    const curtos = [...dist].filter(([k]) => k < 2 * n).sort((a, b) => a[0] - b[0]);
    const longos = [...dist].filter(([k]) => k >= 2 * n).reduce((a, [, v]) => a + v, 0);
    const total = [...dist.values()].reduce((a, b) => a + b, 0);
    return (
      `${curtos.map(([k, v]) => `${k}:${v}`).join(' ')}; ${longos} intervalos longos (sem campanha válida ou fora da grade)` +
      `\n    exatos ${dist.get(n) ?? 0} de ${total}; fora da regra: ${[...porque].map(([c, v]) => `${v} (${c})`).join(', ')}`
    );
  };
  console.log(`  músicas entre comerciais (regra: 3): ${mostrar('comercial', 3)}`);
  console.log(`  músicas entre vinhetas (regra: 4; as de abertura também zeram): ${mostrar('vinheta', 4)}`);
  console.log(
    `  maior intervalo entre músicas da marca: ${maiorIntervalo('musica_marca')} (regra: 20 min); entre avisos: ${maiorIntervalo('aviso')} (regra: 60 min)`,
  );
  console.log(`  comerciais depois do fim da campanha: ${foraDaCampanha.length} (meta: 0)`);
  for (const x of foraDaCampanha.slice(0, 5)) console.log(`    ${x}`);
  console.log(`  comerciais fora do horário da campanha: ${foraDaJanela.length}`);
  for (const x of foraDaJanela.slice(0, 5)) console.log(`    ${x}`);
  console.log(`  limites diários estourados: ${estouros.length} (meta: 0)`);
  for (const x of estouros.slice(0, 5)) console.log(`    ${x}`);
  const corrompida = tocadas.filter((p) => p.id === CORROMPIDA).length;
  console.log(
    `  faixa corrompida (${CORROMPIDA}) começou ${corrompida} vezes; ${contagem.avisos} avisos e ${contagem.erros} erros no registro; ${contagem.silenciosDoVigia} trocas pelo vigia de som`,
  );
  const h = heapPorDia;
  console.log(
    `  heap${globalThis.gc ? '' : ' (sem --expose-gc)'}: ${h[0]?.toFixed(2)} MiB no fim do dia 1 -> ${h.at(-1)?.toFixed(2)} MiB no fim do dia ${h.length} (${(h.at(-1) - h[0] >= 0 ? '+' : '') + (h.at(-1) - h[0]).toFixed(2)} MiB; máximo ${Math.max(...h).toFixed(2)}); endereços de objeto vivos ao fechar a página: no máximo ${contagem.vivosAoFechar}; temporizadores pendentes: ${relogio.timers.size}`,
  );
}

const comeco = performance.now();
await simular();
relatar((performance.now() - comeco) / 1000);
