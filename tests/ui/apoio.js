// Construtores de documentos e manifestos para os testes da página.

import { validarManifesto } from '../../ui/js/manifesto.js';

export const SHA = '0123456789abcdef'.repeat(4);

/**
 * @param {string} id
 * @param {string} tipo
 * @param {Record<string, unknown>} [extra]
 */
export function faixa(id, tipo = 'musica', extra = {}) {
  return { id, tipo, titulo: `Título ${id}`, duracao_ms: 180000, sha256_opus: SHA, ...extra };
}

/** Documento mínimo válido; cada chamada devolve um objeto novo. */
export function documentoBase() {
  return {
    formato: 1,
    radio: { id: 'radio-1', slug: 'loja', nome: 'Rádio Loja', cores: ['#112233', '#445566'] },
    versao: 3,
    gerado_em: '2026-12-08T10:00:00Z',
    regras: {},
    faixas: [faixa('m1')],
  };
}

/**
 * Valida e devolve o manifesto; falha o teste se o documento for recusado.
 * @param {Record<string, unknown>} documento
 */
export function manifestoValido(documento) {
  const r = validarManifesto(documento);
  if (!r.ok) throw new Error(`documento de teste inválido: ${JSON.stringify(r.falhas)}`);
  return r.manifesto;
}

/**
 * Manifesto com regras dadas (as demais desligadas) e as listas dadas.
 * @param {{ regras?: Record<string, unknown>, faixas: unknown[], grade?: unknown[], comerciais?: unknown[], fuso?: string }} partes
 */
export function manifestoCom({ regras = {}, faixas, grade = [], comerciais = [], fuso = 'UTC' }) {
  return manifestoValido({
    ...documentoBase(),
    fuso,
    regras: { ...REGRAS_DESLIGADAS, ...regras },
    faixas,
    grade,
    comerciais,
  });
}

export const REGRAS_DESLIGADAS = {
  comercial_a_cada_musicas: null,
  comercial_a_cada_min: null,
  musica_marca_a_cada_min: null,
  musica_marca_a_cada_musicas: null,
  intervalo_repeticao_min: 180,
  vinheta_a_cada_musicas: null,
  vinheta_a_cada_min: null,
  aviso_a_cada_musicas: null,
  aviso_a_cada_min: null,
};

export const MINUTO = 60000;

/** Instante UTC a partir de "AAAA-MM-DDTHH:MM". @param {string} texto */
export function utc(texto) {
  return Date.parse(`${texto}:00Z`);
}

/** Fonte aleatória que devolve sempre o mesmo valor. @param {number} x */
export function sempre(x) {
  return () => x;
}
