#include "apoio.hpp"
#include "base/log.hpp"
#include "plataforma/processo.hpp"

#include <gtest/gtest.h>
#include <regex>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zafo::log {
namespace {

const std::string LINHA(200, 'x');

// Duas vezes o limite de um arquivo: gira uma vez. Devolve quantas linhas foram.
int escrever_ate_girar() {
    auto logger = alvo(ALVO_HISTORICO);
    const int linhas = static_cast<int>(2 * LIMITE_ARQUIVO_BYTES / 250);
    for (int i = 0; i < linhas; ++i) {
        logger->info("{} {}", i, LINHA);
    }
    return linhas;
}

TEST(Log, ArquivoGiraDepoisDoLimite) {
    teste::PastaTemporaria pasta;
    auto destino = novo_destino_arquivo(pasta.caminho());
    ASSERT_TRUE(destino.ok()) << destino.erro();
    acrescentar_destino(destino.valor());
    const int linhas = escrever_ate_girar();
    retirar_destino(destino.valor());
    destino.valor()->flush();
    auto atual = pasta / std::string(NOME_ARQUIVO);
    auto girado = pasta / "zafo-player.1.log";
    ASSERT_TRUE(std::filesystem::exists(girado));
    EXPECT_LE(std::filesystem::file_size(atual), LIMITE_ARQUIVO_BYTES);
    EXPECT_LE(std::filesystem::file_size(girado), LIMITE_ARQUIVO_BYTES);
    std::string texto = teste::ler_texto(atual);
    std::string primeira = texto.substr(0, texto.find('\n'));
    EXPECT_TRUE(std::regex_match(
        primeira,
        std::regex(
            R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:?\d\d \[zafo_player_lib::historico\] \[INFO\] \d+ x+)")))
        << primeira;
    EXPECT_NE(texto.find(std::to_string(linhas - 1) + " " + LINHA), std::string::npos)
        << "a última linha fica no arquivo atual";
}

#ifdef __linux__
// O player abre o WebKit, e o vigia abre o player: o arquivo de registro,
// também o aberto depois de girar, não passa a eles (senão o girado ficava
// aberto nos filhos para sempre).
TEST(Log, ArquivoDeRegistroNaoPassaAosFilhos) {
    teste::PastaTemporaria pasta;
    auto destino = novo_destino_arquivo(pasta.caminho(), NOME_ARQUIVO, plataforma::nao_herdar);
    ASSERT_TRUE(destino.ok()) << destino.erro();
    acrescentar_destino(destino.valor());
    escrever_ate_girar();
    ASSERT_TRUE(std::filesystem::exists(pasta / "zafo-player.1.log")) << "girou";
    int abertos = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code erro;
        auto alvo_fd = std::filesystem::read_symlink(fd.path(), erro);
        if (erro || alvo_fd.parent_path() != pasta.caminho()) {
            continue;
        }
        ++abertos;
        int bandeiras = ::fcntl(std::stoi(fd.path().filename().string()), F_GETFD);
        EXPECT_NE(bandeiras & FD_CLOEXEC, 0) << alvo_fd;
    }
    retirar_destino(destino.valor());
    EXPECT_EQ(abertos, 1);
}
#endif

// Um mês de linhas no ritmo de um dia normal e no de um dia com o backend
// fora do ar (medidos com bench/memoria): a pasta fica no limite, e o último
// dia inteiro continua nela.
TEST(Log, UmMesDeLinhasCabeNaPasta) {
    struct Caso {
        const char* nome;
        int linhas_por_dia;
    };
    for (auto caso : {Caso{"dia normal", 300}, Caso{"dia com falhas", 1000}}) {
        SCOPED_TRACE(caso.nome);
        teste::PastaTemporaria pasta;
        auto destino = novo_destino_arquivo(pasta.caminho());
        ASSERT_TRUE(destino.ok()) << destino.erro();
        acrescentar_destino(destino.valor());
        auto logger = alvo(ALVO_SINCRONIZACAO);
        // uma linha de aviso típica de um ciclo que falhou (~130 bytes com a cabeça)
        const std::string texto(60, 'f');
        for (int dia = 0; dia < 30; ++dia) {
            for (int i = 0; i < caso.linhas_por_dia; ++i) {
                logger->warn("dia {:02} linha {:04} {}", dia, i, texto);
            }
        }
        retirar_destino(destino.valor());
        destino.valor()->flush();
        std::uintmax_t total = 0;
        std::size_t arquivos = 0;
        std::string tudo;
        for (const auto& entrada : std::filesystem::directory_iterator(pasta.caminho())) {
            total += entrada.file_size();
            arquivos += 1;
            tudo += teste::ler_texto(entrada.path());
        }
        EXPECT_LE(total, LIMITE_PASTA_BYTES);
        EXPECT_LE(arquivos, ARQUIVOS_GIRADOS + 1);
        EXPECT_NE(tudo.find("dia 29 linha 0000 "), std::string::npos) << "o último dia inteiro";
        EXPECT_NE(tudo.find("dia 28 linha 0000 "), std::string::npos) << "e o dia antes dele";
    }
}

TEST(Log, NiveisEmMaiusculas) {
    teste::CapturaLog log;
    alvo(ALVO_API)->warn("aviso");
    alvo(ALVO_API)->error("erro");
    alvo(ALVO_API)->debug("abaixo do mínimo");
    EXPECT_EQ(log.contar("[zafo_player_lib::api] [WARN] aviso"), 1u);
    EXPECT_EQ(log.contar("[zafo_player_lib::api] [ERROR] erro"), 1u);
    EXPECT_EQ(log.contar("abaixo do mínimo"), 0u);
}

} // namespace
} // namespace zafo::log
