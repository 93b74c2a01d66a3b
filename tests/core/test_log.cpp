#include "apoio.hpp"
#include "base/log.hpp"

#include <gtest/gtest.h>
#include <regex>

namespace zafo::log {
namespace {

TEST(Log, ArquivoGiraDepoisDeQuarentaMilBytes) {
    teste::PastaTemporaria pasta;
    auto destino = novo_destino_arquivo(pasta.caminho());
    ASSERT_TRUE(destino.ok()) << destino.erro();
    acrescentar_destino(destino.valor());
    auto logger = alvo(ALVO_HISTORICO);
    const std::string linha(200, 'x');
    for (int i = 0; i < 400; ++i) {
        logger->info("{} {}", i, linha);
    }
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
    EXPECT_NE(texto.find("399 " + linha), std::string::npos)
        << "a última linha fica no arquivo atual";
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
