// ler_faixa pela ponte até um Blob na página (Chromium), contra os
// mesmos bytes servidos como arquivo estático comum (servidor HTTP do Node
// em 127.0.0.1), na mesma execução. Uso: node bench/ponte.bench.js
import { createServer } from 'node:http';
import { randomBytes } from 'node:crypto';
import { abrirNavegador, abrirPagina, gravarNoCofre, iniciarPlayer } from '../tests/e2e/apoio.js';

const TAMANHO = 16 * 1024 * 1024;
const REPETICOES = 21;

const bytes = randomBytes(TAMANHO);
// O arquivo estático é lido por uma página da própria origem dele.
const estatico = createServer((pedido, resposta) => {
  if (pedido.url === '/') {
    resposta.writeHead(200, { 'Content-Type': 'text/html' });
    resposta.end('<!doctype html><title>estático</title>');
    return;
  }
  resposta.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(bytes.length) });
  resposta.end(bytes);
});
await new Promise((r) => estatico.listen(0, '127.0.0.1', () => r(undefined)));
const origemEstatica = `http://127.0.0.1:${/** @type {import('node:net').AddressInfo} */ (estatico.address()).port}`;

const player = await iniciarPlayer();
gravarNoCofre(player.dados, 'faixa-grande', bytes);
const navegador = await abrirNavegador();
const { pagina } = await abrirPagina(navegador, await player.endereco());

const paginaEstatica = await navegador.newPage();
await paginaEstatica.goto(origemEstatica);

// Uma volta de cada, alternadas: o que mais roda na máquina pesa igual nos dois lados.
const lerPelaPonte = () =>
  pagina.evaluate(async () => {
    const { invocar } = await import('/js/ponte.js');
    const t0 = performance.now();
    await invocar('ler_faixa', { id: 'faixa-grande' });
    return performance.now() - t0;
  });
const lerArquivo = () =>
  paginaEstatica.evaluate(async () => {
    const t0 = performance.now();
    await fetch('/faixa.opus', { cache: 'no-store' }).then((r) => r.blob());
    return performance.now() - t0;
  });
await lerPelaPonte();
await lerArquivo();
const amostras = { ponte: [], arquivo: [] };
for (let i = 0; i < REPETICOES; i++) {
  amostras.ponte.push(await lerPelaPonte());
  amostras.arquivo.push(await lerArquivo());
}
const mediana = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const ponte = mediana(amostras.ponte);
const arquivo = mediana(amostras.arquivo);
const tempos = { ponte, arquivo };

console.log(`ler_faixa (16 MiB, decifrado pelo núcleo): ${tempos.ponte.toFixed(1)} ms`);
console.log(`arquivo estático (16 MiB, sem cifra):      ${tempos.arquivo.toFixed(1)} ms`);
console.log(`razão ponte/estático: ${(tempos.ponte / tempos.arquivo).toFixed(2)} (meta: abaixo de 1.0)`);

await navegador.close();
await player.parar();
estatico.close();
