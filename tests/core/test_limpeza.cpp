// Limpeza do cofre com relógio do teste: nada de esperar sete dias.
#include "apoio.hpp"
#include "apoio_cofre.hpp"
#include "base/json.hpp"
#include "sincronizacao/faixas_utilizaveis.hpp"
#include "sincronizacao/limpeza.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zafo::sincronizacao {
namespace {

// Fixed "now" in milliseconds handed to manter_cofre. Every moment in these tests is this value
// plus an offset, so no real clock or wait is involved.
constexpr std::int64_t T0 = 1'765'000'000'000;
// A and B have the form of a UUID, which is what marks an entry as a downloaded track. The other
// names seeded in SetUp do not have it.
const std::string A = "0b6f1c2e-8d7a-4f3e-9a21-5c4d3e2f1a0b";
const std::string B = "1c7f2d3e-9e8b-4a4f-8b32-6d5e4f3a2b1c";

class LimpezaTeste : public ::testing::Test {
protected:
    void SetUp() override {
        // Seeds six entries with content "x": the two UUID-named tracks plus four names without
        // that form, which the first test expects cleanup never to touch.
        for (const auto& nome : {A, B, std::string("manifesto"), std::string("ativacao"),
                                 std::string(64, 'a'), std::string("faixa-qualquer")}) {
            ASSERT_TRUE(cofre().gravar(nome, "x").ok());
        }
    }
    cofre::Cofre cofre() { return cofre_.cofre(); }
    nlohmann::json limpeza() {
        // Parses the ENTRADA_LIMPEZA entry, a JSON object that maps each missing track name to the
        // time, in ms, it was first seen outside every manifest.
        return nlohmann::json::parse(cofre().ler(std::string(ENTRADA_LIMPEZA)).valor());
    }

    // Declared before cofre_, so by member order the temporary folder exists when cofre_ is built
    // on its path.
    teste::PastaTemporaria pasta_;
    teste::CofreDeTeste cofre_{pasta_.caminho()};
};

TEST_F(LimpezaTeste, FaixaForaDosManifestosSaiDepoisDeSeteDias) {
    // Only B is listed, so A is recorded with T0 and kept.
    manter_cofre(cofre(), {B}, T0);
    EXPECT_TRUE(cofre().existe(A));
    EXPECT_EQ(limpeza(), nlohmann::json({{A, T0}}));

    // One millisecond before the deadline, A is still kept, and a later pass does not overwrite
    // its first-seen time.
    manter_cofre(cofre(), {B}, T0 + PRAZO_LIMPEZA_MS - 1);
    EXPECT_TRUE(cofre().existe(A));
    EXPECT_EQ(limpeza(), nlohmann::json({{A, T0}})) << "a primeira vez que foi vista não muda";

    teste::CapturaLog log;
    // Exactly T0 + PRAZO_LIMPEZA_MS reaches the deadline: A is deleted, counted in the log line
    // and dropped from the list.
    manter_cofre(cofre(), {B}, T0 + PRAZO_LIMPEZA_MS);
    EXPECT_FALSE(cofre().existe(A));
    EXPECT_EQ(
        log.contar("[zafo_player_lib::sincronizacao] [INFO] 1 faixas antigas apagadas do cofre"),
        1u);
    EXPECT_EQ(limpeza(), nlohmann::json::object());
    // O que não tem forma de faixa baixada nunca é tocado.
    for (const auto& nome : {B, std::string("manifesto"), std::string("ativacao"),
                             std::string(64, 'a'), std::string("faixa-qualquer")}) {
        EXPECT_TRUE(cofre().existe(nome)) << nome;
    }
}

TEST_F(LimpezaTeste, FaixaQueVoltaAntesDoPrazoFicaESaiDaLista) {
    // With no track listed, both A and B enter the list at T0.
    manter_cofre(cofre(), {}, T0);
    EXPECT_EQ(limpeza().size(), 2u);
    // A is listed again, so its entry goes away while B keeps T0.
    manter_cofre(cofre(), {A}, T0 + 1000);
    EXPECT_TRUE(cofre().existe(A));
    EXPECT_EQ(limpeza(), nlohmann::json({{B, T0}}));
    // Saindo de novo, recomeça a contagem.
    manter_cofre(cofre(), {}, T0 + PRAZO_LIMPEZA_MS);
    EXPECT_TRUE(cofre().existe(A));
    EXPECT_FALSE(cofre().existe(B));
    EXPECT_EQ(limpeza(), nlohmann::json({{A, T0 + PRAZO_LIMPEZA_MS}}));
}

TEST_F(LimpezaTeste, ListaIlegivelRecomecaDoZeroComLinhaDeErro) {
    // A JSON array where an object is expected makes the stored list unreadable.
    ASSERT_TRUE(cofre().gravar(std::string(ENTRADA_LIMPEZA), "[1,2]").ok());
    teste::CapturaLog log;
    manter_cofre(cofre(), {}, T0);
    EXPECT_EQ(log.contar("[ERROR] limpeza ilegível no cofre: "), 1u);
    // The unreadable list is discarded, so both tracks restart at T0 instead of being deleted.
    EXPECT_EQ(limpeza(), nlohmann::json({{A, T0}, {B, T0}}));
}

TEST_F(LimpezaTeste, ListagemQueFalhaPulaALimpezaDoCiclo) {
    manter_cofre(cofre(), {B}, T0);
    ASSERT_EQ(limpeza(), nlohmann::json({{A, T0}}));
    // A listagem parou no meio: nada do que faltou pode contar como sumido.
    int chamadas = 0;
    // Replaces the folder listing: it counts calls, checks that it was asked for the vault folder,
    // and fails with an I/O error.
    auto falhando = [&](const std::filesystem::path& pasta) {
        ++chamadas;
        EXPECT_EQ(pasta, pasta_.caminho());
        return Resultado<std::vector<std::string>, std::string>(
            falha(std::string("Input/output error (os error 5)")));
    };
    teste::CapturaLog log;
    // At the deadline A would be deleted, but the failed listing skips the whole cleanup for this
    // pass.
    manter_cofre(cofre(), {}, T0 + PRAZO_LIMPEZA_MS, falhando);
    EXPECT_EQ(chamadas, 1);
    EXPECT_TRUE(cofre().existe(A));
    EXPECT_TRUE(cofre().existe(B));
    EXPECT_EQ(limpeza(), nlohmann::json({{A, T0}})) << "a lista de datas fica como estava";
    EXPECT_EQ(log.contar("[zafo_player_lib::sincronizacao] [WARN] não consegui listar o cofre; "
                         "limpeza fica para o próximo ciclo: Input/output error (os error 5)"),
              1u);
    EXPECT_EQ(log.linhas().size(), 1u);
}

TEST_F(LimpezaTeste, ListagemDeVerdadeSoArquivosComunsOuErro) {
    // A directory with a UUID-shaped name, to show that listar_arquivos keeps only regular files.
    std::filesystem::create_directory(pasta_ / "0c6f1c2e-8d7a-4f3e-9a21-5c4d3e2f1a0b");
    auto nomes = cofre::listar_arquivos(pasta_.caminho());
    ASSERT_TRUE(nomes.ok());
    std::set<std::string> achados(nomes->begin(), nomes->end());
    EXPECT_TRUE(achados.contains(A));
    EXPECT_TRUE(achados.contains("manifesto"));
    EXPECT_FALSE(achados.contains("0c6f1c2e-8d7a-4f3e-9a21-5c4d3e2f1a0b")) << "pasta não entra";

    // A missing folder gives an error carrying the system message, not an empty list.
    auto sem = cofre::listar_arquivos(pasta_ / "nao-existe");
    ASSERT_FALSE(sem.ok());
    EXPECT_EQ(sem.erro(), "No such file or directory (os error 2)");
}

TEST(FaixasUtilizaveis, SoIdEmFormaDeUuidEHashCompleto) {
    const std::string sha(64, 'A');
    // Only the first entry and the uppercase UUID survive. A second entry with id A is not
    // returned, and the first one's hash is kept. Ids that are not UUIDs, a 63-character hash, a
    // truncated id, an underscore separator, a numeric id and a non-object entry are all dropped.
    Json m = {{"faixas",
               {{{"id", A}, {"sha256_opus", sha}},
                {{"id", A}, {"sha256_opus", std::string(64, 'b')}},
                {{"id", "nao-e-uuid"}, {"sha256_opus", sha}},
                {{"id", B}, {"sha256_opus", std::string(63, 'a')}},
                {{"id", "0b6f1c2e-8d7a-4f3e-9a21-5c4d3e2f1a0"}, {"sha256_opus", sha}},
                {{"id", "0b6f1c2e_8d7a-4f3e-9a21-5c4d3e2f1a0b"}, {"sha256_opus", sha}},
                {{"id", "0B6F1C2E-8D7A-4F3E-9A21-5C4D3E2F1A0C"}, {"sha256_opus", sha}},
                {{"id", 5}, {"sha256_opus", sha}},
                "lixo"}}};
    auto faixas = faixas_utilizaveis(m);
    ASSERT_EQ(faixas.size(), 2u);
    EXPECT_EQ(faixas[0].id, A);
    EXPECT_EQ(faixas[0].sha256_opus, sha);
    EXPECT_EQ(faixas[1].id, "0B6F1C2E-8D7A-4F3E-9A21-5C4D3E2F1A0C");
    // An empty or non-array "faixas" gives no tracks.
    EXPECT_TRUE(faixas_utilizaveis(Json{{"faixas", {}}}).empty());
    EXPECT_TRUE(faixas_utilizaveis(Json{{"faixas", "x"}}).empty());
}

} // namespace
} // namespace zafo::sincronizacao
