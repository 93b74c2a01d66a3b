// A entrada com e-mail e senha contra o backend local de verdade.
#include "apoio.hpp"
#include "apoio_backend.hpp"
#include "app/inicio.hpp"
#include "ativacao/ativacao.hpp"
#include "base/versao.hpp"
#include "plataforma/linux/protecao_chave_linux.hpp"

#include <gtest/gtest.h>

namespace zafo::ativacao {
namespace {

using teste::BackendLocal;
using teste::CapturaLog;
using teste::PastaTemporaria;

// The key comes from the given machine id. The test with "outra-maquina" shows that a different id
// gives a key that cannot open this one's records.
plataforma::ProtecaoMaquinaUsuario protecao_teste(std::string maquina = "maquina-de-teste") {
    return plataforma::ProtecaoMaquinaUsuario(
        [maquina] { return Resultado<std::string, int>(maquina); }, 1000);
}

class AtivacaoTeste : public ::testing::Test {
protected:
    // Each test gets a fresh data folder and backend, so no activation carries over between tests.
    void SetUp() override {
        auto p = protecao_teste();
        auto e = preparar_estado(dados_.caminho(), p, VERSAO_APP);
        ASSERT_TRUE(e.ok()) << e.erro();
        estado_ = std::move(e.valor());
        config_ = {backend_.url(), BACKEND_CHAVE_PUBLICA};
    }

    // radio is sent only when given. Without it, an account with several radios gets back a list
    // to choose from.
    Resultado<Json, api::ErroApi> entrar(const std::string& email, const std::string& senha,
                                         std::optional<std::string> radio = std::nullopt) {
        return ativar(*estado_, config_, email, senha, radio);
    }

    PastaTemporaria dados_;
    BackendLocal backend_;
    std::unique_ptr<EstadoApp> estado_;
    api::ConfigBackend config_;
};

TEST_F(AtivacaoTeste, UmaRadioAtivaEGuardaORegistro) {
    auto radios = backend_.criar_conta("loja@exemplo.com", "senha-boa", {"Loja Centro"});
    CapturaLog log;
    // Spaces and tabs around the e-mail are trimmed before login, as the recorded request body
    // shows.
    auto r = entrar("  loja@exemplo.com \t", "senha-boa");
    ASSERT_TRUE(r.ok()) << r.erro().mensagem;
    EXPECT_EQ(r.valor().dump(), R"({"tipo":"ativado","radio_nome":"Loja Centro"})");

    auto registro = ler_ativacao(estado_->cofre());
    ASSERT_TRUE(registro);
    EXPECT_EQ(registro->radio_id, radios[0]);
    EXPECT_EQ(registro->radio_nome, "Loja Centro");
    EXPECT_FALSE(registro->token.empty());
    EXPECT_EQ(estado_ativacao(estado_->cofre()).dump(),
              R"({"ativado":true,"radio_nome":"Loja Centro"})");
    EXPECT_EQ(log.contar("[zafo_player_lib::ativacao] [INFO] computador ativado na rádio "), 1u);
    // Nem a senha nem os tokens vão para o registro de eventos.
    EXPECT_EQ(log.contar("senha-boa"), 0u);
    EXPECT_EQ(log.contar(registro->token), 0u);

    auto login = backend_.requisicoes("/auth/v1/token");
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0]["corpo_json"]["email"], "loja@exemplo.com");
    auto pedido = backend_.requisicoes("/functions/v1/app-ativar");
    ASSERT_EQ(pedido.size(), 1u);
    const auto& corpo = pedido[0]["corpo_json"];
    // With a single radio and none chosen, no radio_id goes to app-ativar. The machine id sent is
    // 64 characters long.
    EXPECT_FALSE(corpo.contains("radio_id")) << corpo.dump();
    EXPECT_EQ(corpo["versao_app"], VERSAO_APP);
    EXPECT_EQ(corpo["id_maquina"].get<std::string>().size(), 64u);
}

TEST_F(AtivacaoTeste, VariasRadiosPedemEscolhaSemGuardarNada) {
    auto radios = backend_.criar_conta("rede@exemplo.com", "senha-boa", {"Loja A", "Loja B"});
    auto r = entrar("rede@exemplo.com", "senha-boa");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.valor()["tipo"], "escolher_radio");
    ASSERT_EQ(r.valor()["radios"].size(), 2u);
    EXPECT_EQ(r.valor()["radios"][1]["id"], radios[1]);
    EXPECT_EQ(r.valor()["radios"][1]["nome"], "Loja B");
    EXPECT_TRUE(r.valor()["radios"][1].contains("slug"));
    // Returning the list must not write anything to the vault.
    EXPECT_FALSE(estado_->cofre().existe(ENTRADA));

    auto escolhida = entrar("rede@exemplo.com", "senha-boa", radios[1]);
    ASSERT_TRUE(escolhida.ok());
    EXPECT_EQ(escolhida.valor()["radio_nome"], "Loja B");
    auto pedidos = backend_.requisicoes("/functions/v1/app-ativar");
    // Choosing a radio sends its id in the app-ativar body.
    EXPECT_EQ(pedidos.back()["corpo_json"]["radio_id"], radios[1]);

    // Entrar de novo em outra rádio troca o registro.
    ASSERT_TRUE(entrar("rede@exemplo.com", "senha-boa", radios[0]).ok());
    EXPECT_EQ(estado_ativacao(estado_->cofre())["radio_nome"], "Loja A");
}

TEST_F(AtivacaoTeste, RecusasDaEntrada) {
    backend_.criar_conta("loja@exemplo.com", "senha-boa", {"Loja"});
    struct Caso {
        std::string email;
        std::string senha;
        std::string codigo;
        std::string mensagem;
        bool sai_pedido;
    };
    // A blank e-mail or an empty password is refused locally, with no login request (sai_pedido
    // false). Wrong credentials cost exactly one request. A leading space in the password is not
    // trimmed, so it fails.
    const std::vector<Caso> casos = {
        {"   ", "senha-boa", "campos", "Preencha o e-mail e a senha.", false},
        {"loja@exemplo.com", "", "campos", "Preencha o e-mail e a senha.", false},
        {"loja@exemplo.com", "errada", "credenciais",
         "E-mail ou senha incorretos. Confira os dados que a Zafo enviou.", true},
        {"ninguem@exemplo.com", "qualquer", "credenciais",
         "E-mail ou senha incorretos. Confira os dados que a Zafo enviou.", true},
        // A senha não é aparada.
        {"loja@exemplo.com", " senha-boa", "credenciais",
         "E-mail ou senha incorretos. Confira os dados que a Zafo enviou.", true},
    };
    for (const auto& caso : casos) {
        // The backend's request log is cleared so each case counts only its own requests.
        backend_.admin_delete("/admin/requisicoes");
        auto r = entrar(caso.email, caso.senha);
        ASSERT_FALSE(r.ok()) << caso.email << "/" << caso.senha;
        EXPECT_EQ(r.erro(), (api::ErroApi{caso.codigo, caso.mensagem}));
        EXPECT_EQ(backend_.requisicoes("/auth/v1/token").size(), caso.sai_pedido ? 1u : 0u);
    }
    EXPECT_FALSE(estado_->cofre().existe(ENTRADA));
}

TEST_F(AtivacaoTeste, TentativasDemaisNaoSaoCredenciais) {
    backend_.criar_conta("loja@exemplo.com", "senha-boa", {"Loja"});
    // One attempt per 60 s. The second failed attempt must report muitas_tentativas rather than
    // credenciais.
    backend_.admin_post("/admin/limite-login", {{"tentativas", 1}, {"janela_s", 60}});
    ASSERT_EQ(entrar("loja@exemplo.com", "errada").erro().codigo, "credenciais");
    auto r = entrar("loja@exemplo.com", "errada");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro(), api::erros::muitas_tentativas());
}

TEST_F(AtivacaoTeste, RespostaDeAtivacaoDesconhecidaEInterno) {
    backend_.criar_conta("loja@exemplo.com", "senha-boa", {"Loja"});
    // app-ativar answering 200 with an unknown "resultado" is treated as interno.
    backend_.injetar_falha({{"caminho", "/functions/v1/app-ativar"},
                            {"status", 200},
                            {"corpo", {{"resultado", "talvez"}}}});
    auto r = entrar("loja@exemplo.com", "senha-boa");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro(), api::erros::interno());
}

TEST_F(AtivacaoTeste, RegistroQueNaoPodeSerGravadoECofre) {
    backend_.criar_conta("loja@exemplo.com", "senha-boa", {"Loja"});
    // A directory at the temporary's path makes the record write fail, which is reported as a
    // "cofre" error and logged.
    std::filesystem::create_directory(estado_->pasta_cofre / "ativacao.tmp");
    CapturaLog log;
    auto r = entrar("loja@exemplo.com", "senha-boa");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro(),
              (api::ErroApi{"cofre", "Não consegui guardar a ativação neste computador."}));
    EXPECT_EQ(log.contar("[ERROR] não consegui guardar a ativação: erro de arquivo no cofre: "),
              1u);
}

TEST_F(AtivacaoTeste, RegistroDeOutraChaveContaComoNaoAtivado) {
    // Um registro gravado por outro aparelho (outra chave) não abre aqui.
    PastaTemporaria outra;
    auto p = protecao_teste("outra-maquina");
    auto aberto = cofre::abrir(outra.caminho(), p);
    ASSERT_TRUE(aberto.ok());
    Ativacao a{"d", "r", "Rádio", "radio", "tok", 3};
    ASSERT_TRUE(gravar_ativacao(aberto->cofre(), a).ok());
    // The copied file was encrypted under another machine's key, so decryption here fails. That
    // counts as not activated, and the failure is logged.
    std::filesystem::copy_file(aberto->pasta / "ativacao", estado_->pasta_cofre / "ativacao");

    CapturaLog log;
    EXPECT_EQ(estado_ativacao(estado_->cofre()).dump(), R"({"ativado":false,"radio_nome":null})");
    EXPECT_EQ(log.contar("[zafo_player_lib::ativacao] [ERROR] não consegui ler a ativação do "
                         "cofre: falha ao cifrar ou decifrar (arquivo alterado?)"),
              1u);
}

// Ausente e ilegível chegam diferentes a quem lê; só o ilegível traz texto.
TEST_F(AtivacaoTeste, LeituraDistingueAusenteDeIlegivel) {
    auto ausente = ler_ativacao(estado_->cofre());
    ASSERT_FALSE(ausente);
    EXPECT_EQ(ausente.erro(), SemAtivacao{});

    // This is valid JSON but missing required fields, so reading it gives an unreadable error
    // carrying a message, not SemAtivacao.
    ASSERT_TRUE(estado_->cofre().gravar("ativacao", R"({"dispositivo_id":"d"})").ok());
    CapturaLog log;
    auto ilegivel = ler_ativacao(estado_->cofre());
    ASSERT_FALSE(ilegivel);
    EXPECT_TRUE(ilegivel.erro().ilegivel);
    EXPECT_FALSE(ilegivel.erro().erro.empty());
    EXPECT_EQ(log.contar("[zafo_player_lib::ativacao] [ERROR] ativação ilegível no cofre: " +
                         ilegivel.erro().erro),
              1u);
}

// Keys appear in this fixed order with no spaces, and writing then reading gives back an equal
// record. A missing field or a string where a number is expected fails, while unknown extra keys
// are ignored.
TEST(Ativacao, RegistroEmJsonCompactoNaOrdem) {
    Ativacao a{"disp", "rad", "Rádio Centro", "radio-centro", "tok", 7};
    EXPECT_EQ(
        para_texto(a),
        R"({"dispositivo_id":"disp","radio_id":"rad","radio_nome":"Rádio Centro","radio_slug":"radio-centro","token":"tok","versao_publicada":7})");
    EXPECT_EQ(de_texto(para_texto(a)).valor(), a);
    EXPECT_FALSE(de_texto(R"({"dispositivo_id":"d"})").ok());
    EXPECT_FALSE(
        de_texto(
            R"({"dispositivo_id":"d","radio_id":"r","radio_nome":"n","radio_slug":"s","token":"t","versao_publicada":"7"})")
            .ok());
    EXPECT_TRUE(
        de_texto(
            R"({"extra":1,"dispositivo_id":"d","radio_id":"r","radio_nome":"n","radio_slug":"s","token":"t","versao_publicada":7})")
            .ok());
}

} // namespace
} // namespace zafo::ativacao
