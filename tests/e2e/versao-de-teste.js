// Versões novas do player de teste assinadas de verdade (minisign, por
// scripts/assinar-versao) e o lugar estático que as serve, com o programa
// instalado numa pasta própria, que a atualização pode trocar.
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import {
  appendFileSync,
  copyFileSync,
  createReadStream,
  existsSync,
  mkdirSync,
  readFileSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { EXECUTAVEL, RAIZ } from './apoio.js';

/**
 * Chaves novas em `pasta`, o servidor de `pasta/saida` no loopback e o
 * programa instalado (`executavel`, o player de teste se não dado) em
 * `pasta/programa/zafo-player`.
 * @param {string} pasta
 * @param {string} [executavel]
 */
export async function prepararAtualizacoes(pasta, executavel = EXECUTAVEL) {
  const pub = join(pasta, 'chave.pub');
  const sec = join(pasta, 'chave.key');
  execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', sec], { stdio: 'ignore' });
  const instalado = join(pasta, 'programa', 'zafo-player');
  mkdirSync(join(pasta, 'programa'), { mode: 0o700 });
  copyFileSync(executavel, instalado);

  const saida = join(pasta, 'saida');
  const servidor = createServer((pedido, resposta) => {
    const arquivo = join(saida, decodeURIComponent(new URL(pedido.url ?? '/', 'http://x').pathname));
    if (!arquivo.startsWith(saida) || !existsSync(arquivo)) {
      resposta.writeHead(404).end();
      return;
    }
    resposta.writeHead(200, { 'Content-Length': statSync(arquivo).size });
    createReadStream(arquivo).pipe(resposta);
  });
  await new Promise((r) => servidor.listen(0, '127.0.0.1', () => r(undefined)));
  const endereco = /** @type {import('node:net').AddressInfo} */ (servidor.address());
  const base = `http://127.0.0.1:${endereco.port}`;
  return {
    instalado,
    saida,
    base,
    /** O que o player de teste lê para buscar e conferir as atualizações. */
    ambiente: { ZAFO_UPDATE_URL: base, ZAFO_UPDATE_PUBKEY: readFileSync(pub, 'utf8') },
    /**
     * Publica `versao`: o mesmo programa com a linha que o player de teste lê
     * como a versão dele (um ELF roda igual com bytes a mais). Devolve o
     * manifesto publicado.
     * @param {string} versao
     */
    publicar(versao) {
      const pacote = join(pasta, `zafo-player-${versao}`);
      copyFileSync(executavel, pacote);
      appendFileSync(pacote, `\nZAFO_VERSAO_DE_TESTE=${versao}\n`);
      const notas = join(pasta, `CHANGELOG-${versao}.md`);
      writeFileSync(notas, `# Novidades\n\n## [${versao}] - 2030-01-02\n\n- App: versão de teste.\n`);
      execFileSync(
        join(RAIZ, 'scripts', 'assinar-versao'),
        [versao, '--chave', sec, '--saida', saida, '--linux', pacote, '--url-base', base, '--notas', notas],
        { stdio: 'ignore' },
      );
      return JSON.parse(readFileSync(join(saida, 'updater', 'latest.json'), 'utf8'));
    },
    fechar: () => new Promise((r) => servidor.close(() => r(undefined))),
  };
}
