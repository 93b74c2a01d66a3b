// Ferramenta dos testes: grava ou lê entradas do cofre de uma pasta de dados,
// com a mesma chave do aparelho que o player usa.
//   zafo-cofre-teste gravar PASTA_DADOS NOME ARQUIVO   (ARQUIVO "-": entrada padrão)
//   zafo-cofre-teste ler PASTA_DADOS NOME              (bytes na saída padrão)
//   zafo-cofre-teste apagar PASTA_DADOS NOME
#include "cofre/cofre.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/erro_sistema.hpp"
#include "plataforma/protecao_chave.hpp"

#include <iostream>
#include <iterator>
#include <string>

namespace {

int uso() {
    std::cerr << "uso: zafo-cofre-teste gravar|ler|apagar PASTA_DADOS NOME [ARQUIVO]\n";
    return 2;
}

std::string ler_entrada(const std::string& arquivo, bool& ok) {
    ok = true;
    if (arquivo == "-") {
        return std::string(std::istreambuf_iterator<char>(std::cin), {});
    }
    auto lido = zafo::plataforma::ler_arquivo(arquivo);
    if (!lido) {
        std::cerr << arquivo << ": " << lido.erro().texto << "\n";
        ok = false;
        return {};
    }
    return std::move(lido.valor());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        return uso();
    }
    const std::string acao = argv[1];
    auto protecao = zafo::plataforma::protecao_do_sistema();
    auto aberto = zafo::cofre::abrir(argv[2], *protecao);
    if (!aberto) {
        std::cerr << aberto.erro().texto() << "\n";
        return 1;
    }
    zafo::cofre::Cofre cofre = aberto->cofre();
    const std::string nome = argv[3];
    if (acao == "gravar" && argc == 5) {
        bool ok = false;
        std::string conteudo = ler_entrada(argv[4], ok);
        if (!ok) {
            return 1;
        }
        auto r = cofre.gravar(nome, conteudo);
        if (!r) {
            std::cerr << r.erro().texto() << "\n";
            return 1;
        }
        return 0;
    }
    if (acao == "ler") {
        auto r = cofre.ler(nome);
        if (!r) {
            std::cerr << r.erro().texto() << "\n";
            return 1;
        }
        std::cout.write(r.valor().data(), static_cast<std::streamsize>(r.valor().size()));
        return 0;
    }
    if (acao == "apagar") {
        auto r = cofre.apagar(nome);
        if (!r) {
            std::cerr << r.erro().texto() << "\n";
            return 1;
        }
        return 0;
    }
    return uso();
}
