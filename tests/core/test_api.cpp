// O mapeamento de respostas do backend contra um servidor falso no processo:
// só ele produz cada status e corpo exatos, e a conexão derrubada no meio.
#include "api/backend.hpp"
#include "apoio.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <thread>

namespace zafo::api {
namespace {

class ServidorFalso {
public:
    ServidorFalso() {
        porta_ = servidor_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { servidor_.listen_after_bind(); });
    }
    ~ServidorFalso() {
        servidor_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(porta_); }
    httplib::Server& servidor() { return servidor_; }

private:
    httplib::Server servidor_;
    int porta_ = 0;
    std::thread thread_;
};

// The version "9.9.9" is what the header test expects to see in User-Agent.
std::unique_ptr<ClienteHttp> cliente(Limites limites = {}) {
    return std::move(ClienteHttp::criar("9.9.9", limites).valor());
}

TEST(Api, MapeamentoDeStatusECorpo) {
    struct Caso {
        int status;
        std::string corpo;
        std::string tipo;
        // When esperado is empty, the case must succeed.
        std::optional<ErroApi> esperado; // vazio: o registro
    };
    // The expected mappings are as follows. A 2xx whose body is not a JSON object gives interno. A
    // 4xx uses "codigo" and "erro" when "erro" is a string. If "codigo" is missing or null it
    // becomes "recusado", and if "erro" is not a string the generic recusado is used. Any 429
    // gives muitas_tentativas, and 3xx and 5xx give interno.
    const std::vector<Caso> casos = {
        {200, R"({"resultado":"ok"})", "application/json", std::nullopt},
        {200, R"([1,2])", "application/json", erros::interno()},
        {200, "<html>oi</html>", "text/html", erros::interno()},
        {200, "", "application/json", erros::interno()},
        {400, R"({"erro":"Rádio desconhecida.","codigo":"radio_invalida"})", "application/json",
         ErroApi{"radio_invalida", "Rádio desconhecida."}},
        {400, R"({"erro":"Confira o pedido."})", "application/json",
         ErroApi{"recusado", "Confira o pedido."}},
        {400, R"({"erro":"","codigo":null})", "application/json", ErroApi{"recusado", ""}},
        {400, "<html>erro</html>", "text/html", erros::recusado()},
        {400, "", "application/json", erros::recusado()},
        {400, R"({"codigo":"so_codigo"})", "application/json", erros::recusado()},
        {400, R"({"erro":5,"codigo":"x"})", "application/json", erros::recusado()},
        {403, R"({"erro":"Este computador foi desligado.","codigo":"revogado"})",
         "application/json", ErroApi{"revogado", "Este computador foi desligado."}},
        {401, R"({"erro":"Token inválido.","codigo":"token_invalido"})", "application/json",
         ErroApi{"token_invalido", "Token inválido."}},
        {429, R"({"erro":"devagar","codigo":"x"})", "application/json", erros::muitas_tentativas()},
        {429, "", "text/plain", erros::muitas_tentativas()},
        {500, R"({"erro":"quebrou","codigo":"x"})", "application/json", erros::interno()},
        {502, "bad gateway", "text/plain", erros::interno()},
        {503, "", "text/plain", erros::interno()},
        {302, "", "text/plain", erros::interno()},
    };
    ServidorFalso falso;
    // The handler runs on the server thread and reads this pointer. Each call is synchronous, so
    // the pointer is set before the request and read back after it.
    const Caso* atual = nullptr;
    std::string token_recebido;
    falso.servidor().Post("/functions/v1/app-teste",
                          [&](const httplib::Request& req, httplib::Response& res) {
                              token_recebido = req.get_header_value("Authorization");
                              res.status = atual->status;
                              res.set_content(atual->corpo, atual->tipo.c_str());
                          });
    auto c = cliente();
    ConfigBackend config{falso.url(), "chave"};
    for (const auto& caso : casos) {
        atual = &caso;
        // A fresh capture for each case keeps the log counts limited to one call.
        teste::CapturaLog log;
        auto r = chamar_funcao(*c, config, "app-teste", "segredo-do-aparelho", Json::object(),
                               qualquer_objeto);
        SCOPED_TRACE(std::to_string(caso.status) + " " + caso.corpo);
        EXPECT_EQ(token_recebido, "Bearer segredo-do-aparelho");
        if (!caso.esperado) {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r.valor()["resultado"], "ok");
            EXPECT_TRUE(log.linhas().empty());
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.erro(), *caso.esperado);
        // A bad 2xx body logs one ERROR line. Other statuses log one WARN line with the status and
        // code; for example, 403 gives "servidor respondeu 403: revogado".
        if (caso.status >= 200 && caso.status <= 299) {
            EXPECT_EQ(
                log.contar("[zafo_player_lib::api] [ERROR] resposta inesperada do servidor: "), 1u);
        } else {
            EXPECT_EQ(log.contar("[zafo_player_lib::api] [WARN] servidor respondeu " +
                                 std::to_string(caso.status) + ": " + caso.esperado->codigo),
                      1u);
        }
        // The device token must never appear in any log line.
        EXPECT_EQ(log.contar("segredo-do-aparelho"), 0u);
    }
}

TEST(Api, FalhasDeRedeDaoSemInternet) {
    // Porta fechada: conexão recusada.
    auto c = cliente();
    {
        teste::CapturaLog log;
        // Nothing listens on port 9 here, so the connection is refused.
        auto r = chamar_funcao(*c, {"http://127.0.0.1:9", "k"}, "app-sync", "t", Json::object(),
                               qualquer_objeto);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.erro(), erros::sem_internet());
        EXPECT_EQ(log.contar("[zafo_player_lib::api] [WARN] falha de rede: "), 1u);
    }

    // Corpo cortado no meio: resposta começou, mas não terminou. Sem linha de registro.
    ServidorFalso falso;
    falso.servidor().Post(
        "/functions/v1/cortada", [](const httplib::Request&, httplib::Response& res) {
            // The provider announces 1000 bytes, writes 13 and returns false. This drops the
            // connection partway through the body, and the client maps that to sem_internet
            // without writing the "falha de rede" line.
            res.set_content_provider(1000, "application/json",
                                     [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         sink.write("{\"resultado\":", 13);
                                         return false; // derruba a conexão
                                     });
        });
    {
        teste::CapturaLog log;
        auto r =
            chamar_funcao(*c, {falso.url(), "k"}, "cortada", "t", Json::object(), qualquer_objeto);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.erro(), erros::sem_internet());
        EXPECT_EQ(log.contar("falha de rede"), 0u);
    }

    // Servidor que não responde: o limite total encerra a chamada.
    falso.servidor().Post("/functions/v1/muda",
                          [](const httplib::Request&, httplib::Response& res) {
                              // The handler sleeps 1.5 s, which is well past the 300 ms limits of
                              // the client below.
                              std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                              res.set_content("{}", "application/json");
                          });
    // Both limits are set to 300 ms.
    auto apressado = cliente({std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
    teste::CapturaLog log;
    auto r =
        chamar_funcao(*apressado, {falso.url(), "k"}, "muda", "t", Json::object(), qualquer_objeto);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro(), erros::sem_internet());
    EXPECT_EQ(log.contar("falha de rede: Timeout was reached"), 1u);
}

TEST(Api, EntradaPorSenhaLevaAChavePublicaESemAuthorization) {
    ServidorFalso falso;
    httplib::Headers recebidos;
    std::string corpo;
    std::string consulta;
    falso.servidor().Post("/auth/v1/token",
                          [&](const httplib::Request& req, httplib::Response& res) {
                              recebidos = req.headers;
                              corpo = req.body;
                              consulta = req.get_param_value("grant_type");
                              res.set_content(R"({"access_token":"abc"})", "application/json");
                          });
    auto c = cliente();
    // The trailing space in the password is deliberate. The body check below shows the password is
    // sent untrimmed.
    auto r = entrar_com_senha(*c, {falso.url(), "sb_publishable_teste"}, "a@b.com", "s3nh4 ",
                              qualquer_objeto);
    ASSERT_TRUE(r.ok());
    // grant_type travels in the query string and the credentials in the JSON body.
    EXPECT_EQ(consulta, "password");
    EXPECT_EQ(corpo, R"({"email":"a@b.com","password":"s3nh4 "})");
    auto valor = [&](const char* nome) {
        auto it = recebidos.find(nome);
        return it == recebidos.end() ? std::string("(ausente)") : it->second;
    };
    // Login sends the public key in the apikey header and no Authorization header at all.
    EXPECT_EQ(valor("apikey"), "sb_publishable_teste");
    EXPECT_EQ(valor("Authorization"), "(ausente)");
    EXPECT_EQ(valor("Content-Type"), "application/json");
    EXPECT_EQ(valor("Accept"), "*/*");
    EXPECT_EQ(valor("User-Agent"), "ZafoPlayer/9.9.9");
}

TEST(Api, ProxyDasVariaveisDeAmbiente) {
    struct Caso {
        std::vector<std::pair<const char*, const char*>> ambiente;
        std::string url;
        std::string proxy;
    };
    // HTTPS URLs take the HTTPS variables and HTTP URLs take the HTTP ones, in either letter case.
    // ALL_PROXY is the fallback, and an empty endereco means no proxy.
    const std::vector<Caso> casos = {
        {{{"HTTPS_PROXY", "http://p1:3128"}}, "https://x.supabase.co/a", "http://p1:3128"},
        {{{"https_proxy", "http://p2:3128"}}, "https://x.supabase.co/a", "http://p2:3128"},
        {{{"HTTP_PROXY", "http://p3:3128"}}, "http://127.0.0.1/a", "http://p3:3128"},
        {{{"ALL_PROXY", "socks5://p4:1080"}}, "https://x/a", "socks5://p4:1080"},
        {{}, "https://x/a", ""},
    };
    const char* nomes[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                           "ALL_PROXY",   "all_proxy",   "NO_PROXY",   "no_proxy"};
    for (const auto& caso : casos) {
        // All eight names are cleared before each case so that a previous case's variable cannot
        // win.
        for (const char* n : nomes) {
            ::unsetenv(n);
        }
        for (auto [n, v] : caso.ambiente) {
            ::setenv(n, v, 1);
        }
        EXPECT_EQ(proxy_do_ambiente(caso.url).endereco, caso.proxy) << caso.url;
    }
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    // NO_PROXY is passed through unchanged in sem_proxy.
    EXPECT_EQ(proxy_do_ambiente("http://127.0.0.1").sem_proxy, "127.0.0.1,localhost");
    // Cleared again so that later tests in the process do not inherit a proxy.
    for (const char* n : nomes) {
        ::unsetenv(n);
    }
}

} // namespace
} // namespace zafo::api
