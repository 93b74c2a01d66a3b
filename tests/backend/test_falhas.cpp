// Interface de administração: falhas injetadas, requisições recebidas e ações do operador.
#include "apoio.hpp"
#include "cripto.hpp"

#include <chrono>
#include <gtest/gtest.h>

namespace zafo::backend::teste {
namespace {

// Every test starts with an account that has one radio and one activated device; sync calls
// app-sync with that device's token.
class Admin : public ::testing::Test {
protected:
    void SetUp() override {
        radio_ = amb_.criar_conta("loja@exemplo.com");
        disp_ = amb_.ativar("loja@exemplo.com", "senha-boa");
    }
    httplib::Result sync() {
        return amb_.funcao("app-sync", disp_.token,
                           {{"versao_local", nullptr}, {"versao_app", "1"}});
    }
    // Posts a fault rule to /admin/falhas, expects 201 and returns its id, or 0 when the body has
    // none.
    std::int64_t injetar(const json& falha) {
        auto r = amb_.admin_post("/admin/falhas", falha);
        EXPECT_TRUE(r);
        EXPECT_EQ(r->status, 201) << (r ? r->body : "");
        return corpo(r).value("id", std::int64_t{0});
    }

    Ambiente amb_;
    std::string radio_;
    Ativado disp_;
};

// vezes 2 makes the rule apply to exactly two app-sync calls, so the third returns 200;
// app-heartbeat, on another path, is never affected.
TEST_F(Admin, FalhaDeStatusAtingeSoOCaminhoEAsVezesPedidas) {
    injetar({{"caminho", "/functions/v1/app-sync"},
             {"status", 503},
             {"corpo", "<html>fora do ar</html>"},
             {"tipo_conteudo", "text/html"},
             {"vezes", 2}});
    for (int i = 0; i < 2; ++i) {
        auto r = sync();
        EXPECT_EQ(r->status, 503);
        EXPECT_EQ(r->body, "<html>fora do ar</html>");
        EXPECT_EQ(r->get_header_value("Content-Type"), "text/html");
    }
    EXPECT_EQ(
        amb_.funcao(
                "app-heartbeat", disp_.token,
                {{"faixa_atual_id", nullptr}, {"versao_manifesto", nullptr}, {"versao_app", "1"}})
            ->status,
        200);
    EXPECT_EQ(sync()->status, 200);
}

// A trailing * matches every path under /functions/v1, and a JSON corpo is returned as JSON.
// Without vezes the rule keeps applying until DELETE /admin/falhas clears it.
TEST_F(Admin, FalhaComCorpoJsonEPrefixo) {
    injetar({{"caminho", "/functions/v1/*"},
             {"status", 401},
             {"corpo", {{"erro", "Desligado."}, {"codigo", "token_invalido"}}}});
    auto r = amb_.funcao("app-logs", disp_.token, {{"logs", json::array()}});
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(corpo(r), (json{{"erro", "Desligado."}, {"codigo", "token_invalido"}}));
    EXPECT_EQ(sync()->status, 401);
    ASSERT_EQ(amb_.admin_post("/admin/falhas", json::object())->status, 400);
    httplib::Client admin("127.0.0.1", amb_.porta_admin());
    EXPECT_EQ(admin.Delete("/admin/falhas")->status, 200);
    EXPECT_EQ(sync()->status, 200);
}

// The signed URL is cut down to its path so the test client can request it. The first download
// stops after exactly 100 bytes and fails; the second, past vezes 1, arrives whole.
TEST_F(Admin, CorteDepoisDeNBytesDerrubaODownloadNoMeio) {
    std::vector<FaixaDeTeste> faixas;
    amb_.publicar(radio_, faixas);
    auto itens = corpo(amb_.funcao("midia-urls", disp_.token, {{"faixa_ids", {faixas[0].id}}}));
    std::string url = itens["itens"][0]["url"];
    url = url.substr(url.find("/storage/"));
    injetar({{"caminho", "/storage/v1/object/sign/*"}, {"cortar_apos_bytes", 100}, {"vezes", 1}});

    httplib::Client cliente("127.0.0.1", amb_.porta());
    std::string recebido;
    auto cortada = cliente.Get(url.c_str(), [&](const char* dados, std::size_t n) {
        recebido.append(dados, n);
        return true;
    });
    EXPECT_FALSE(cortada);
    EXPECT_EQ(recebido, faixas[0].bytes.substr(0, 100));

    auto inteira = cliente.Get(url.c_str());
    ASSERT_TRUE(inteira);
    EXPECT_EQ(inteira->body, faixas[0].bytes);
}

// The cut applies to JSON answers too: a 5-byte cut leaves app-sync with no usable response.
TEST_F(Admin, CorteTambemValeParaRespostasJson) {
    injetar({{"caminho", "/functions/v1/app-sync"}, {"cortar_apos_bytes", 5}});
    auto r = sync();
    EXPECT_FALSE(r);
}

// atraso_ms 300 holds the response for at least 300 ms on the steady clock, and the call still
// returns 200.
TEST_F(Admin, AtrasoSeguraARespostaPeloTempoPedido) {
    injetar({{"caminho", "/functions/v1/app-sync"}, {"atraso_ms", 300}, {"vezes", 1}});
    auto inicio = std::chrono::steady_clock::now();
    auto r = sync();
    auto passou = std::chrono::steady_clock::now() - inicio;
    EXPECT_EQ(r->status, 200);
    EXPECT_GE(passou, std::chrono::milliseconds(300));
}

// The request log keeps bodies and headers but replaces authorization, apikey and password with
// [oculto]. The final loop checks that no logged request contains the device token or the
// password.
TEST_F(Admin, RequisicoesGuardamCorpoSemSegredos) {
    auto r = sync();
    ASSERT_EQ(r->status, 200);
    // The caminho query filters the log by path; SetUp sent no app-sync call, so exactly one is
    // logged.
    auto lista = corpo(amb_.admin_get("/admin/requisicoes?caminho=/functions/v1/app-sync"));
    ASSERT_EQ(lista.size(), 1u);
    EXPECT_EQ(lista[0]["metodo"], "POST");
    EXPECT_EQ(lista[0]["status"], 200);
    EXPECT_EQ(lista[0]["corpo_json"], (json{{"versao_local", nullptr}, {"versao_app", "1"}}));
    EXPECT_EQ(lista[0]["cabecalhos"]["authorization"], "[oculto]");
    EXPECT_EQ(lista[0]["cabecalhos"]["content-type"], "application/json");

    // SetUp's login is logged under /auth/v1/token, with its query string kept apart in consulta.
    auto entradas = corpo(amb_.admin_get("/admin/requisicoes?caminho=/auth/v1/token"));
    ASSERT_FALSE(entradas.empty());
    EXPECT_EQ(entradas[0]["corpo_json"]["password"], "[oculto]");
    EXPECT_EQ(entradas[0]["corpo_json"]["email"], "loja@exemplo.com");
    EXPECT_EQ(entradas[0]["cabecalhos"]["apikey"], "[oculto]");
    EXPECT_EQ(entradas[0]["consulta"], "grant_type=password");
    for (const auto& req : corpo(amb_.admin_get("/admin/requisicoes"))) {
        EXPECT_EQ(req.dump().find(disp_.token), std::string::npos);
        EXPECT_EQ(req.dump().find("senha-boa"), std::string::npos);
    }
}

// Sends one play log and one heartbeat, then reads each back through the admin endpoints, where
// each list holds only that item.
TEST_F(Admin, ReproducoesEHeartbeatsRecebidosSaoLidosPelaAdministracao) {
    std::string id_local = cripto::uuid_v4();
    amb_.funcao("app-logs", disp_.token,
                {{"logs",
                  {{{"id_local", id_local},
                    {"faixa_id", "f"},
                    {"tipo", "comercial"},
                    {"tocou_em", "2026-01-01T00:00:00Z"},
                    {"pulada", false}}}}});
    amb_.funcao("app-heartbeat", disp_.token,
                {{"faixa_atual_id", "f"}, {"versao_manifesto", nullptr}, {"versao_app", "9"}});
    auto reproducoes = corpo(amb_.admin_get("/admin/reproducoes"));
    ASSERT_EQ(reproducoes.size(), 1u);
    EXPECT_EQ(reproducoes[0]["id_local"], id_local);
    EXPECT_EQ(reproducoes[0]["tipo"], "comercial");
    auto heartbeats = corpo(amb_.admin_get("/admin/heartbeats"));
    ASSERT_EQ(heartbeats.size(), 1u);
    EXPECT_EQ(heartbeats[0]["versao_app"], "9");
    EXPECT_EQ(heartbeats[0]["dispositivo_id"], disp_.dispositivo_id);
}

// Creating an account with an email already in use is refused with 400. Publishing a montar_pasta
// folder through the admin API gives version 1.
TEST_F(Admin, AcoesDoOperadorPelaAdministracao) {
    auto conta = amb_.admin_post("/admin/contas", {{"email", "nova@exemplo.com"},
                                                   {"senha", "outra-senha"},
                                                   {"radios", {"Nova A", "Nova B"}}});
    ASSERT_EQ(conta->status, 201) << conta->body;
    std::string radio_b = corpo(conta)["radios"][1]["id"];
    EXPECT_EQ(amb_.admin_post(
                      "/admin/contas",
                      {{"email", "nova@exemplo.com"}, {"senha", "outra-senha"}, {"radios", {"X"}}})
                  ->status,
              400);

    std::vector<FaixaDeTeste> faixas;
    auto pasta = amb_.montar_pasta("admin-pub", faixas);
    auto pub = amb_.admin_post("/admin/publicacoes", {{"radio_id", radio_b}, {"pasta", pasta}});
    ASSERT_EQ(pub->status, 201) << pub->body;
    EXPECT_EQ(corpo(pub)["versao"], 1);

    auto nova = amb_.ativar("nova@exemplo.com", "outra-senha", "m", radio_b);
    auto revogar = amb_.admin_post("/admin/revogar", {{"dispositivo_id", nova.dispositivo_id}});
    EXPECT_EQ(corpo(revogar)["revogados"], 1);
    // A revoked device's app-sync returns 403, and revoking an unknown device id returns 400.
    EXPECT_EQ(amb_.funcao("app-sync", nova.token, {{"versao_app", "1"}})->status, 403);
    EXPECT_EQ(amb_.admin_post("/admin/revogar", {{"dispositivo_id", "nenhum"}})->status, 400);

    auto dispositivos = corpo(amb_.admin_get("/admin/dispositivos"));
    // Two devices are listed: the one from SetUp and the revoked one, which stays in the list.
    EXPECT_EQ(dispositivos.size(), 2u);
}

// Moving the backend clock forward 3600 s makes a signed media URL answer with codigo
// url_expirada; amb_.get strips the host from the full URL.
TEST_F(Admin, RelogioAdiantadoVenceEnderecos) {
    std::vector<FaixaDeTeste> faixas;
    amb_.publicar(radio_, faixas);
    auto itens = corpo(amb_.funcao("midia-urls", disp_.token, {{"faixa_ids", {faixas[0].id}}}));
    auto r = amb_.admin_post("/admin/relogio", {{"adiantar_ms", 3600 * 1000}});
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(corpo(amb_.get(itens["itens"][0]["url"]))["codigo"], "url_expirada");
}

} // namespace
} // namespace zafo::backend::teste
