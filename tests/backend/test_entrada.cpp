// Entrada por senha e ativação do computador.
#include "apoio.hpp"

#include <gtest/gtest.h>

namespace zafo::backend::teste {
namespace {

// One password-login case: the credentials and apikey sent, the expected HTTP status and, when not
// null, the expected error_code in the body.
struct CasoEntrada {
    const char* nome;
    std::string email;
    std::string senha;
    std::string apikey;
    int status;
    const char* error_code; // nullptr: o corpo não traz error_code
};

class Entrada : public ::testing::TestWithParam<CasoEntrada> {};

// Each case builds its own Ambiente with one account, so cases share no state such as attempt
// counters.
TEST_P(Entrada, RespondeNoFormatoDoServicoDeAutenticacao) {
    Ambiente amb;
    amb.criar_conta("loja@exemplo.com", "senha-boa");
    const auto& caso = GetParam();
    auto r = amb.entrar(caso.email, caso.senha, caso.apikey);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, caso.status);
    auto c = corpo(r);
    // A 200 must carry the full session shape: a bearer token, expires_in of 3600, and the email
    // as stored, even when the case typed it in other letter case.
    if (caso.status == 200) {
        EXPECT_TRUE(c["access_token"].is_string());
        EXPECT_EQ(c["token_type"], "bearer");
        EXPECT_EQ(c["expires_in"], 3600);
        EXPECT_TRUE(c["refresh_token"].is_string());
        EXPECT_EQ(c["user"]["email"], "loja@exemplo.com");
        EXPECT_TRUE(c["user"]["id"].is_string());
    } else {
        EXPECT_FALSE(c.contains("access_token"));
        // Sem "erro": o player trata como recusa genérica e mostra "credenciais".
        EXPECT_FALSE(c.contains("erro"));
    }
    // Only the 400 cases set error_code. The two 401 apikey cases pass nullptr and are checked
    // only for the absence of access_token and erro.
    if (caso.error_code != nullptr) {
        EXPECT_EQ(c["error_code"], caso.error_code);
        EXPECT_EQ(c["code"], caso.status);
        EXPECT_TRUE(c["msg"].is_string());
    }
}

// The name generator appends nome to each case, so a failure is reported as, for example,
// Casos/Entrada.RespondeNoFormatoDoServicoDeAutenticacao/senha_errada.
INSTANTIATE_TEST_SUITE_P(
    Casos, Entrada,
    ::testing::Values(
        CasoEntrada{"certa", "loja@exemplo.com", "senha-boa", chave_publica, 200, nullptr},
        CasoEntrada{"email_com_maiusculas", "Loja@Exemplo.COM", "senha-boa", chave_publica, 200,
                    nullptr},
        CasoEntrada{"senha_errada", "loja@exemplo.com", "senha-ma", chave_publica, 400,
                    "invalid_credentials"},
        CasoEntrada{"email_desconhecido", "outra@exemplo.com", "senha-boa", chave_publica, 400,
                    "invalid_credentials"},
        CasoEntrada{"senha_vazia", "loja@exemplo.com", "", chave_publica, 400, "validation_failed"},
        CasoEntrada{"sem_apikey", "loja@exemplo.com", "senha-boa", "", 401, nullptr},
        CasoEntrada{"apikey_errada", "loja@exemplo.com", "senha-boa", "sb_publishable_outra", 401,
                    nullptr}),
    [](const auto& info) { return std::string(info.param.nome); });

// With limite_tentativas 3 and a 60 s window, the three wrong tries return 400 and the fourth
// returns 429 even with the right password.
TEST(EntradaLimite, MuitasTentativasErradasDao429AteAJanelaPassar) {
    Configuracao c;
    c.limite_tentativas = 3;
    c.janela_tentativas_s = 60;
    Ambiente amb(c);
    amb.criar_conta("loja@exemplo.com", "senha-boa");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(amb.entrar("loja@exemplo.com", "errada")->status, 400) << "tentativa " << i;
    }
    auto bloqueada = amb.entrar("loja@exemplo.com", "senha-boa");
    EXPECT_EQ(bloqueada->status, 429);
    EXPECT_EQ(corpo(bloqueada)["error_code"], "over_request_rate_limit");
    // A different email still gets a normal 400, which shows that the counter is kept per email
    // and not for the whole server.
    EXPECT_EQ(amb.entrar("outra-loja@exemplo.com", "x")->status, 400) << "limite é por e-mail";

    // Moving the backend's clock forward 61 s, one second past the 60 s window, lets the right
    // password through without any real wait.
    amb.backend().relogio.adiantar_ms(61 * 1000);
    EXPECT_EQ(amb.entrar("loja@exemplo.com", "senha-boa")->status, 200);
}

TEST(EntradaCorpo, CorpoQueNaoEJsonDa400BadJson) {
    Ambiente amb;
    // The apikey header is sent so that the request fails only on the malformed JSON body.
    auto r = amb.post("/auth/v1/token?grant_type=password", "{email:", {{"apikey", chave_publica}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(corpo(r)["error_code"], "bad_json");
}

// A 64-character lowercase hex id, in the form the player sends, with a single-radio account
// activates without choosing a radio.
TEST(Ativar, ContaComUmaRadioLigaOComputadorSemEscolher) {
    Ambiente amb;
    std::string radio = amb.criar_conta("loja@exemplo.com");
    auto token = amb.token_acesso("loja@exemplo.com", "senha-boa");
    auto r = amb.ativar_cru(
        token,
        {{"id_maquina", std::string(64, 'a')}, {"nome_pc", "CAIXA-1"}, {"versao_app", "0.1.0"}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    auto c = corpo(r);
    EXPECT_EQ(c["resultado"], "ok");
    EXPECT_EQ(c["radio_id"], radio);
    EXPECT_EQ(c["radio"]["nome"], "Rádio Teste");
    EXPECT_EQ(c["radio"]["slug"], "radio-teste");
    // versao_publicada is 0 because nothing has been published for the radio yet.
    EXPECT_EQ(c["versao_publicada"], 0);
    EXPECT_TRUE(c["token_dispositivo"].is_string());

    auto dispositivos = amb.backend().dispositivos.listar();
    ASSERT_EQ(dispositivos->size(), 1u);
    EXPECT_EQ(dispositivos->front().id, c["dispositivo_id"]);
    EXPECT_EQ(dispositivos->front().nome_pc, "CAIXA-1");
    // The returned device token is accepted by app-sync, which links activation to the device
    // calls.
    EXPECT_EQ(amb.funcao("app-sync", c["token_dispositivo"],
                         {{"versao_local", nullptr}, {"versao_app", "0.1.0"}})
                  ->status,
              200);
}

// With two radios, the first request only returns the choice and stores no device; a second
// request that names radio_id completes the activation.
TEST(Ativar, VariasRadiosPedemEscolhaENadaFicaGuardado) {
    Ambiente amb;
    auto criada = amb.backend().contas.criar("loja@exemplo.com", "senha-boa",
                                             {"Loja Centro", "Loja Shopping"});
    ASSERT_TRUE(criada);
    auto token = amb.token_acesso("loja@exemplo.com", "senha-boa");
    json pedido{{"id_maquina", std::string(64, '1')}, {"nome_pc", "PC"}, {"versao_app", "0.1.0"}};
    auto c = corpo(amb.ativar_cru(token, pedido));
    EXPECT_EQ(c["resultado"], "escolher_radio");
    ASSERT_EQ(c["radios"].size(), 2u);
    EXPECT_EQ(c["radios"][0]["id"], criada->radios[0].id);
    EXPECT_EQ(c["radios"][0]["nome"], "Loja Centro");
    // Radio names become lowercase hyphenated slugs: "Loja Shopping" gives loja-shopping, and
    // "Rádio Teste" gives radio-teste above.
    EXPECT_EQ(c["radios"][1]["slug"], "loja-shopping");
    EXPECT_TRUE(amb.backend().dispositivos.listar()->empty());

    pedido["radio_id"] = criada->radios[1].id;
    auto escolhida = corpo(amb.ativar_cru(token, pedido));
    EXPECT_EQ(escolhida["resultado"], "ok");
    EXPECT_EQ(escolhida["radio_id"], criada->radios[1].id);
    EXPECT_EQ(escolhida["radio"]["nome"], "Loja Shopping");
}

TEST(Ativar, InformaAVersaoJaPublicada) {
    Ambiente amb;
    std::string radio = amb.criar_conta("loja@exemplo.com");
    std::vector<FaixaDeTeste> faixas;
    // Two publications for the same radio give version 2, which activation then reports.
    amb.publicar(radio, faixas);
    amb.publicar(radio, faixas);
    auto c = corpo(amb.ativar_cru(
        amb.token_acesso("loja@exemplo.com", "senha-boa"),
        {{"id_maquina", std::string(64, 'e')}, {"nome_pc", "PC"}, {"versao_app", "1"}}));
    EXPECT_EQ(c["versao_publicada"], 2);
}

// A refused activation: case name, expected status and expected codigo.
struct CasoRecusaAtivar {
    const char* nome;
    int status;
    const char* codigo;
};

class AtivarRecusado : public ::testing::TestWithParam<CasoRecusaAtivar> {};

// Creates three accounts, one of them with no radios, then alters the token or the request
// according to the case name before a single activation.
TEST_P(AtivarRecusado, RespondeComErroECodigo) {
    Ambiente amb;
    amb.criar_conta("loja@exemplo.com");
    std::string outra = amb.criar_conta("outra@exemplo.com");
    amb.backend().contas.criar("vazia@exemplo.com", "senha-boa", {});
    const std::string caso = GetParam().nome;
    json pedido{{"id_maquina", std::string(64, '1')}, {"nome_pc", "PC"}, {"versao_app", "0.1.0"}};
    std::string token = amb.token_acesso(
        caso == "conta_sem_radio" ? "vazia@exemplo.com" : "loja@exemplo.com", "senha-boa");
    if (caso == "sem_portador") {
        token.clear();
    } else if (caso == "token_adulterado") {
        // Flipping the last character between A and B gives a token that differs from the real one
        // in exactly one character.
        token.back() = token.back() == 'A' ? 'B' : 'A';
    } else if (caso == "token_vencido") {
        // The clock moves 3601 s, one second past the 3600 s expires_in seen at login, so the
        // token obtained just before is now expired.
        amb.backend().relogio.adiantar_ms(3601 * 1000);
    } else if (caso == "radio_de_outra_conta") {
        // outra is a radio that belongs to the other account.
        pedido["radio_id"] = outra;
    } else if (caso == "sem_id_maquina") {
        pedido.erase("id_maquina");
    }
    auto r = amb.ativar_cru(token, pedido);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, GetParam().status);
    auto c = corpo(r);
    EXPECT_EQ(c["codigo"], GetParam().codigo);
    EXPECT_TRUE(c["erro"].is_string() && !c["erro"].get<std::string>().empty());
    // No refused activation leaves a device behind.
    EXPECT_TRUE(amb.backend().dispositivos.listar()->empty());
}

INSTANTIATE_TEST_SUITE_P(
    Casos, AtivarRecusado,
    ::testing::Values(CasoRecusaAtivar{"sem_portador", 401, "sessao_invalida"},
                      CasoRecusaAtivar{"token_adulterado", 401, "sessao_invalida"},
                      CasoRecusaAtivar{"token_vencido", 401, "sessao_invalida"},
                      CasoRecusaAtivar{"radio_de_outra_conta", 400, "radio_invalida"},
                      CasoRecusaAtivar{"conta_sem_radio", 400, "sem_radio"},
                      CasoRecusaAtivar{"sem_id_maquina", 400, "pedido_invalido"}),
    [](const auto& info) { return std::string(info.param.nome); });

// Walks the bounds of id_maquina (exactly 64 lowercase hex characters) and nome_pc (1 to 100
// characters), fetching a fresh token for each request.
TEST(Ativar, IdDaMaquinaENomeDoComputadorNaFormaQueOPlayerManda) {
    Ambiente amb;
    amb.criar_conta("loja@exemplo.com");
    // id has 64 characters, 63 a's and a 0, so substr(1) has 63 and id + "0" has 65.
    const std::string id = std::string(63, 'a') + "0";
    struct Caso {
        const char* nome;
        json id_maquina;
        json nome_pc;
        int status;
    };
    // 98 x's plus ç and ã make 100 characters but 102 UTF-8 bytes, so the accepted case shows that
    // the limit counts characters, not bytes.
    const std::vector<Caso> casos = {
        {"63 dígitos", id.substr(1), "PC", 400},
        {"65 dígitos", id + "0", "PC", 400},
        {"maiúsculas", std::string(64, 'A'), "PC", 400},
        {"fora do hexadecimal", std::string(63, 'a') + "g", "PC", 400},
        {"id número", 7, "PC", 400},
        {"nome vazio", id, "", 400},
        {"nome de 101 caracteres", id, std::string(101, 'x'), 400},
        {"nome de 100 caracteres com acento", id, std::string(98, 'x') + "çã", 200},
        {"nome de 1 caractere", id, "x", 200},
    };
    for (const auto& caso : casos) {
        auto r = amb.ativar_cru(
            amb.token_acesso("loja@exemplo.com", "senha-boa"),
            {{"id_maquina", caso.id_maquina}, {"nome_pc", caso.nome_pc}, {"versao_app", "0.1.0"}});
        ASSERT_TRUE(r) << caso.nome;
        EXPECT_EQ(r->status, caso.status) << caso.nome << ": " << r->body;
        if (caso.status == 400) {
            EXPECT_EQ(corpo(r)["codigo"], "pedido_invalido") << caso.nome;
        }
    }
    // Both 200 cases use the same id, so the count stays at 1: activating a known machine again
    // reuses its device.
    EXPECT_EQ(amb.backend().dispositivos.listar()->size(), 1u) << "a mesma máquina, duas vezes";
}

// A second activation of the same machine keeps the device id but issues a new token.
TEST(Ativar, AtivarDeNovoNoMesmoComputadorTrocaOToken) {
    Ambiente amb;
    amb.criar_conta("loja@exemplo.com");
    auto primeira = amb.ativar("loja@exemplo.com", "senha-boa", "maquina-x");
    auto segunda = amb.ativar("loja@exemplo.com", "senha-boa", "maquina-x");
    EXPECT_EQ(primeira.dispositivo_id, segunda.dispositivo_id);
    EXPECT_NE(primeira.token, segunda.token);
    json sync{{"versao_local", nullptr}, {"versao_app", "0.1.0"}};
    auto velho = amb.funcao("app-sync", primeira.token, sync);
    // Once a new token is issued, the old one is refused with 401 and codigo token_invalido.
    EXPECT_EQ(velho->status, 401);
    EXPECT_EQ(corpo(velho)["codigo"], "token_invalido");
    EXPECT_EQ(amb.funcao("app-sync", segunda.token, sync)->status, 200);
}

} // namespace
} // namespace zafo::backend::teste
