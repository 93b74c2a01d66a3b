// A rádio grande das medições do AutoDJ: quase tudo música, um pouco de
// marca, vinhetas e avisos, 50 comerciais com campanhas, 50 blocos
// espalhados pela semana.
import { validarManifesto } from '../ui/js/manifesto.js';
import { escolherProxima } from '../ui/js/autodj.js';
import { estadoVazio } from '../ui/js/estado-autodj.js';
import { criarMulberry32 } from '../ui/js/aleatorio.js';

const MINUTO = 60000;
// segunda, 08:00 em São Paulo: o instante das medições
export const INICIO = Date.parse('2026-12-07T11:00:00Z');

const ETIQUETAS = ['pop', 'rock', 'mpb', 'forro', 'calma', 'anos80', 'anos90', 'sertanejo'];
const SHA = 'ab'.repeat(32);

/** @param {number} min */
const horario = (min) => `${String(Math.floor(min / 60)).padStart(2, '0')}:${String(min % 60).padStart(2, '0')}`;

/**
 * @param {number} n faixas de música (e de marca, vinheta e aviso)
 * @param {Record<string, unknown>} [regras]
 */
export function montarManifesto(n, regras = {}) {
  const tipos = (/** @type {number} */ i) =>
    i % 50 === 1 ? 'musica_marca' : i % 50 === 2 ? 'vinheta' : i % 50 === 3 ? 'aviso' : 'musica';
  const faixas = Array.from({ length: n }, (_, i) => ({
    id: `f${i}`,
    tipo: tipos(i),
    titulo: `Faixa ${i}`,
    duracao_ms: 200000,
    sha256_opus: SHA,
    etiquetas: [ETIQUETAS[i % 8], ETIQUETAS[(i * 3 + 1) % 8]],
  }));
  for (let k = 0; k < 50; k++)
    faixas.push({
      id: `com${k}`,
      tipo: 'comercial',
      titulo: `Comercial ${k}`,
      duracao_ms: 30000,
      sha256_opus: SHA,
      etiquetas: [],
    });
  const grade = Array.from({ length: 50 }, (_, b) => ({
    dia_semana: b % 7,
    inicio: horario(6 * 60 + Math.floor(b / 7) * 120),
    fim: horario(6 * 60 + Math.floor(b / 7) * 120 + 120),
    incluir: [ETIQUETAS[b % 8], ETIQUETAS[(b + 3) % 8]],
    excluir: [ETIQUETAS[(b + 5) % 8]],
    vinhetas: ['f2', 'f52'],
  }));
  const comerciais = Array.from({ length: 50 }, (_, k) => ({
    id: `camp${k}`,
    faixa_id: `com${k}`,
    inicio_data: '2026-12-01',
    fim_data: '2026-12-31',
    limite_diario: k % 3 === 0 ? 20 : null,
    horario_inicio: k % 2 === 0 ? '08:00' : null,
    horario_fim: k % 2 === 0 ? '22:00' : null,
  }));
  const r = validarManifesto({
    formato: 1,
    radio: { id: 'bench', slug: 'bench', nome: 'Bench', cores: ['#000000', '#ffffff'] },
    versao: 1,
    gerado_em: '2026-12-07T10:00:00Z',
    regras,
    faixas,
    grade,
    comerciais,
  });
  if (!r.ok) throw new Error(JSON.stringify(r.falhas.slice(0, 3)));
  return r.manifesto;
}

/**
 * Um dia de escolhas a cada 3 minutos, terminando em INICIO: o estado que a
 * escolha medida recebe (cerca de 480 entradas no histórico).
 * @param {any} manifesto
 */
export function estadoDeUmDia(manifesto) {
  const aleatorio = criarMulberry32(7);
  let estado = estadoVazio();
  for (let t = INICIO - 1440 * MINUTO + 3 * MINUTO; t < INICIO; t += 3 * MINUTO) {
    estado = escolherProxima(manifesto, estado, t, aleatorio).estado;
  }
  return estado;
}
