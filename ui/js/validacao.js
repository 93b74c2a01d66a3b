// Peças de validação de documentos JSON: cada leitor confere um valor,
// anota as falhas com o caminho e devolve o valor normalizado.

/** @typedef {{ caminho: string, mensagem: string }} Falha */

/**
 * Um leitor recebe o valor, o caminho dele e a lista onde anotar falhas.
 * Devolve o valor normalizado; quando falha, o retorno não é usado.
 * @template T
 * @typedef {(valor: unknown, caminho: string, falhas: Falha[]) => T} Leitor
 */

/**
 * Campo de um objeto. Sem `padrao` o campo é obrigatório; com `anulavel`,
 * null é aceito e fica como está.
 * @typedef {{ chave: string, ler: Leitor<unknown>, padrao?: unknown, anulavel?: boolean }} Campo
 */

export const MAIOR_INTEIRO = Number.MAX_SAFE_INTEGER;

/** @param {unknown} valor @returns {valor is Record<string, unknown>} */
export function ehObjeto(valor) {
  return typeof valor === 'object' && valor !== null && !Array.isArray(valor);
}

/** @param {unknown} valor @returns {valor is number} */
export function ehInteiro(valor) {
  return Number.isSafeInteger(valor);
}

/**
 * @param {Falha[]} falhas
 * @param {string} caminho
 * @param {string} mensagem
 */
export function falhar(falhas, caminho, mensagem) {
  falhas.push({ caminho, mensagem });
}

/** @param {Record<string, unknown>} objeto @param {string} chave */
function presente(objeto, chave) {
  return Object.hasOwn(objeto, chave) && objeto[chave] !== undefined;
}

/** Listas de padrão são novas a cada leitura para nunca serem compartilhadas. */
/** @param {unknown} padrao */
function copiaDoPadrao(padrao) {
  return Array.isArray(padrao) ? [] : padrao;
}

/**
 * Lê só os campos conhecidos, na ordem dada; chaves desconhecidas somem.
 * @param {Record<string, unknown>} objeto
 * @param {string} caminho
 * @param {readonly Campo[]} campos
 * @param {Falha[]} falhas
 * @returns {Record<string, unknown>}
 */
export function lerCampos(objeto, caminho, campos, falhas) {
  /** @type {Record<string, unknown>} */
  const saida = {};
  for (const campo of campos) {
    const caminhoCampo = `${caminho}.${campo.chave}`;
    if (!presente(objeto, campo.chave)) {
      if ('padrao' in campo) saida[campo.chave] = copiaDoPadrao(campo.padrao);
      else falhar(falhas, caminhoCampo, 'campo obrigatório ausente');
      continue;
    }
    const valor = objeto[campo.chave];
    saida[campo.chave] = valor === null && campo.anulavel ? null : campo.ler(valor, caminhoCampo, falhas);
  }
  return saida;
}

/**
 * @param {{ min?: number, max?: number }} limites
 * @returns {Leitor<number>}
 */
export function inteiro({ min = -MAIOR_INTEIRO, max = MAIOR_INTEIRO } = {}) {
  return (valor, caminho, falhas) => {
    if (typeof valor !== 'number' || !Number.isInteger(valor)) {
      falhar(falhas, caminho, 'precisa ser um número inteiro');
    } else if (!ehInteiro(valor)) {
      falhar(falhas, caminho, 'número inteiro grande demais (o limite é 2^53 − 1 em valor absoluto)');
    } else if (valor < min || valor > max) {
      falhar(falhas, caminho, mensagemDeFaixa(min, max));
    }
    return /** @type {number} */ (valor);
  };
}

/** @param {number} min @param {number} max */
function mensagemDeFaixa(min, max) {
  if (max === MAIOR_INTEIRO) return `precisa ser um número inteiro maior ou igual a ${min}`;
  if (min === -MAIOR_INTEIRO) return `precisa ser um número inteiro menor ou igual a ${max}`;
  return `precisa ser um número inteiro de ${min} a ${max}`;
}

/**
 * Texto com tamanho em unidades UTF-16 (o `length` do JavaScript).
 * @param {{ min?: number, max?: number }} limites
 * @returns {Leitor<string>}
 */
export function texto({ min = 0, max = Infinity } = {}) {
  return (valor, caminho, falhas) => {
    if (typeof valor !== 'string') falhar(falhas, caminho, 'precisa ser um texto');
    else if (valor.length < min || valor.length > max) falhar(falhas, caminho, mensagemDeTamanho(min, max));
    return /** @type {string} */ (valor);
  };
}

/** @param {number} min @param {number} max */
function mensagemDeTamanho(min, max) {
  if (max === Infinity) return `precisa ter pelo menos ${min} ${min === 1 ? 'caractere' : 'caracteres'}`;
  return `precisa ter de ${min} a ${max} caracteres`;
}

/** Identificadores: ids de faixa, campanha e rádio, e etiquetas. */
export const identificador = texto({ min: 1, max: 64 });

/**
 * Texto que precisa passar num teste; senão, a mensagem dada.
 * @param {(valor: unknown) => boolean} teste
 * @param {string} mensagem
 * @returns {Leitor<string>}
 */
export function formatoDeTexto(teste, mensagem) {
  return (valor, caminho, falhas) => {
    if (!teste(valor)) falhar(falhas, caminho, mensagem);
    return /** @type {string} */ (valor);
  };
}

/**
 * @template T
 * @param {Leitor<T>} lerItem
 * @param {{ min?: number, exato?: number }} limites
 * @returns {Leitor<T[]>}
 */
export function lista(lerItem, { min = 0, exato } = {}) {
  return (valor, caminho, falhas) => {
    if (!Array.isArray(valor)) {
      falhar(falhas, caminho, 'precisa ser uma lista');
      return [];
    }
    if (exato !== undefined && valor.length !== exato) {
      falhar(falhas, caminho, `precisa ter exatamente ${exato} itens`);
    } else if (valor.length < min) {
      falhar(falhas, caminho, `precisa ter pelo menos ${min} ${min === 1 ? 'item' : 'itens'}`);
    }
    return valor.map((item, i) => lerItem(item, `${caminho}[${i}]`, falhas));
  };
}

/**
 * Regras entre campos de um objeto. `passou(chave)` diz se o campo foi lido
 * sem falha; uma regra só olha campos que passaram.
 * @typedef {(saida: Record<string, unknown>, caminho: string, falhas: Falha[], passou: (chave: string) => boolean) => void} RegrasCruzadas
 */

/**
 * Objeto com campos conhecidos e, depois deles, as regras entre campos.
 * @param {readonly Campo[]} campos
 * @param {RegrasCruzadas} [regrasCruzadas]
 * @returns {Leitor<Record<string, unknown>>}
 */
export function objeto(campos, regrasCruzadas) {
  return (valor, caminho, falhas) => {
    if (!ehObjeto(valor)) {
      falhar(falhas, caminho, 'precisa ser um objeto');
      return {};
    }
    const antes = falhas.length;
    const saida = lerCampos(valor, caminho, campos, falhas);
    if (regrasCruzadas) {
      const falhasDoObjeto = falhas.slice(antes);
      /** @param {string} chave */
      const passou = (chave) => {
        const prefixo = `${caminho}.${chave}`;
        return !falhasDoObjeto.some(
          (f) => f.caminho === prefixo || f.caminho.startsWith(`${prefixo}[`) || f.caminho.startsWith(`${prefixo}.`),
        );
      };
      regrasCruzadas(saida, caminho, falhas, passou);
    }
    return saida;
  };
}

const RE_DATA = /^(\d{4})-(\d{2})-(\d{2})$/;

/** @param {number} ano @param {number} mes */
function diasNoMes(ano, mes) {
  if (mes === 2) return (ano % 4 === 0 && ano % 100 !== 0) || ano % 400 === 0 ? 29 : 28;
  return [4, 6, 9, 11].includes(mes) ? 30 : 31;
}

/**
 * Data AAAA-MM-DD que existe no calendário (29/02 só em ano bissexto).
 * @param {unknown} valor
 * @returns {valor is string}
 */
export function ehData(valor) {
  if (typeof valor !== 'string') return false;
  const m = RE_DATA.exec(valor);
  if (!m) return false;
  const [ano, mes, dia] = [Number(m[1]), Number(m[2]), Number(m[3])];
  return mes >= 1 && mes <= 12 && dia >= 1 && dia <= diasNoMes(ano, mes);
}

const RE_DATA_HORA = /^(\d{4}-\d{2}-\d{2})T([01]\d|2[0-3]):[0-5]\d:[0-5]\d(\.\d+)?(Z|[+-]([01]\d|2[0-3]):[0-5]\d)$/;

/**
 * Data e hora com segundos e fuso obrigatório: Z ou ±HH:MM.
 * @param {unknown} valor
 * @returns {valor is string}
 */
export function ehDataHora(valor) {
  if (typeof valor !== 'string') return false;
  const m = RE_DATA_HORA.exec(valor);
  return m !== null && ehData(m[1]);
}
