// A ponte de verdade numa porta efêmera, com um catálogo de teste que anota
// cada comando que chegou a rodar.
#include "base/laco_tarefas.hpp"
#include "ponte/recursos.hpp"
#include "ponte/seguranca.hpp"
#include "ponte/servidor_ponte.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <httplib.h>
#include <thread>

namespace zafo::ponte {
namespace {

class PonteTeste : public ::testing::Test {
protected:
    void SetUp() override {
        catalogo_.registrar("eco",
                            Comando{Onde::Assincrono,
                                    {{"texto", tipos::texto()}, {"nada", tipos::texto_ou_nulo()}},
                                    [this](const Json& args) {
                                        ++executados_;
                                        return Resposta::ok(args["texto"]);
                                    }});
        catalogo_.registrar("bytes",
                            Comando{Onde::Assincrono, {}, [this](const Json&) {
                                        ++executados_;
                                        return Resposta::binaria(std::string("\0\1\2\xff", 4));
                                    }});
        catalogo_.registrar("recusa", Comando{Onde::Assincrono, {}, [this](const Json&) {
                                                  ++executados_;
                                                  Json erro;
                                                  erro["codigo"] = "em_andamento";
                                                  erro["mensagem"] = "Já estou sincronizando.";
                                                  return Resposta::recusa(erro);
                                              }});
        catalogo_.registrar(
            "na_principal",
            Comando{Onde::Principal, {{"ligado", tipos::booleano()}}, [this](const Json&) {
                        ++executados_;
                        return Resposta::ok(std::this_thread::get_id() == principal_);
                    }});
        for (auto onde : {Onde::Assincrono, Onde::Principal}) {
            catalogo_.registrar(onde == Onde::Assincrono ? "lanca" : "lanca_na_principal",
                                Comando{onde, {}, [this](const Json&) -> Resposta {
                                            ++executados_;
                                            throw std::runtime_error("quebrou por dentro");
                                        }});
        }
        principal_thread_ = std::thread([this] {
            principal_ = std::this_thread::get_id();
            laco_.executar();
        });
        auto ponte = ServidorPonte::iniciar(
            catalogo_, eventos_, [this](std::function<void()> t) { laco_.postar(std::move(t)); },
            "https://projeto.supabase.co");
        ASSERT_TRUE(ponte.ok()) << ponte.erro();
        ponte_ = std::move(ponte.valor());
    }

    void TearDown() override {
        ponte_.reset();
        laco_.encerrar(0);
        principal_thread_.join();
    }

    httplib::Client cliente() { return httplib::Client("127.0.0.1", ponte_->porta()); }

    httplib::Headers autorizado() const { return {{"Authorization", "Bearer " + ponte_->token()}}; }

    httplib::Result chamar(const std::string& comando, const std::string& corpo,
                           httplib::Headers cabecalhos) {
        auto c = cliente();
        return c.Post(("/ipc/" + comando).c_str(), cabecalhos, corpo, "application/json");
    }

    Catalogo catalogo_;
    Eventos eventos_;
    LacoTarefas laco_;
    std::thread principal_thread_;
    std::thread::id principal_;
    std::atomic<int> executados_{0};
    std::unique_ptr<ServidorPonte> ponte_;
};

TEST_F(PonteTeste, RespondeJsonBytesERecusas) {
    auto r = chamar("eco", R"({"texto":"olá","nada":null})", autorizado());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "\"olá\"");

    // A própria origem é aceita (é o que o navegador manda em POST e módulos).
    auto com_origem = autorizado();
    com_origem.emplace("Origin", origem_da_ponte(ponte_->porta()));
    r = chamar("eco", R"({"texto":"mesma origem","nada":"x"})", com_origem);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);

    r = chamar("bytes", "{}", autorizado());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(r->body, std::string("\0\1\2\xff", 4));

    r = chamar("recusa", "", autorizado());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, STATUS_RECUSA_COMANDO);
    EXPECT_EQ(r->body, R"({"codigo":"em_andamento","mensagem":"Já estou sincronizando."})");
    EXPECT_EQ(executados_, 4);
}

// Um comando que lança responde 500 logo, e a ponte (e a thread principal)
// seguem atendendo.
TEST_F(PonteTeste, ComandoQueLancaRespondeFalhaEAPonteSegue) {
    for (std::string nome : {"lanca", "lanca_na_principal", "lanca", "lanca_na_principal"}) {
        auto c = cliente();
        c.set_read_timeout(1, 0); // uma resposta que não vem em 1 s é a ponte presa
        auto r = c.Post(("/ipc/" + nome).c_str(), autorizado(), "{}", "application/json");
        ASSERT_TRUE(r) << nome << ": sem resposta";
        EXPECT_EQ(r->status, STATUS_FALHA_INTERNA) << nome;
        EXPECT_EQ(r->body, Json("o comando " + nome + " falhou por um erro interno").dump());
    }
    auto r = chamar("na_principal", R"({"ligado":true})", autorizado());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "true");
    r = chamar("eco", R"({"texto":"ainda aqui","nada":null})", autorizado());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "\"ainda aqui\"");
    EXPECT_EQ(executados_, 6);
}

TEST_F(PonteTeste, ComandosPrincipaisRodamNaThreadPrincipal) {
    auto r = chamar("na_principal", R"({"ligado":true})", autorizado());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "true");
}

TEST_F(PonteTeste, RecusasDaPonteNaoRodamOComando) {
    const std::string outro_host = "evil.example:" + std::to_string(ponte_->porta());
    struct Caso {
        const char* nome;
        std::string comando;
        std::string corpo;
        httplib::Headers cabecalhos;
        int status;
    };
    auto com = [&](httplib::Headers extra) {
        auto h = autorizado();
        h.insert(extra.begin(), extra.end());
        return h;
    };
    const std::vector<Caso> casos = {
        {"sem token", "eco", R"({"texto":"x","nada":null})", {}, 401},
        {"token errado",
         "eco",
         R"({"texto":"x","nada":null})",
         {{"Authorization", "Bearer 00"}},
         401},
        {"token sem Bearer",
         "eco",
         R"({"texto":"x","nada":null})",
         {{"Authorization", ponte_->token()}},
         401},
        {"Host de fora", "eco", R"({"texto":"x","nada":null})", com({{"Host", outro_host}}), 403},
        {"Host localhost", "eco", R"({"texto":"x","nada":null})",
         com({{"Host", "localhost:" + std::to_string(ponte_->porta())}}), 403},
        {"Origin de fora", "eco", R"({"texto":"x","nada":null})",
         com({{"Origin", "http://evil.example"}}), 403},
        {"comando desconhecido", "nada_disso", "{}", autorizado(), 404},
        {"caixa diferente", "Eco", R"({"texto":"x","nada":null})", autorizado(), 404},
        {"falta argumento", "eco", R"({"texto":"x"})", autorizado(), 400},
        {"tipo errado", "eco", R"({"texto":1,"nada":null})", autorizado(), 400},
        {"nulo onde não pode", "eco", R"({"texto":null,"nada":null})", autorizado(), 400},
        {"booleano errado", "na_principal", R"({"ligado":"sim"})", autorizado(), 400},
        {"corpo não é JSON", "eco", "{texto", autorizado(), 400},
        {"corpo não é objeto", "eco", "[1,2]", autorizado(), 400},
        {"membro repetido", "eco", R"({"texto":"a","texto":"b","nada":null})", autorizado(), 400},
        {"membro repetido mais fundo", "eco",
         R"({"texto":"a","nada":null,"extra":[{"tema":"claro","tema":"escuro"}]})", autorizado(),
         400},
        {"corpo grande demais", "eco", std::string(LIMITE_CORPO + 1, ' '), autorizado(), 413},
    };
    for (const auto& caso : casos) {
        auto r = chamar(caso.comando, caso.corpo, caso.cabecalhos);
        ASSERT_TRUE(r) << caso.nome;
        EXPECT_EQ(r->status, caso.status) << caso.nome << ": " << r->body;
        EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin")) << caso.nome;
    }
    EXPECT_EQ(executados_, 0);
}

TEST_F(PonteTeste, PaginaServidaComPoliticaECompressao) {
    auto c = cliente();
    auto r = c.Get("/", {{"Accept-Encoding", "identity"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(r->body.find("<title>Zafo Player</title>"), std::string::npos);
    EXPECT_EQ(r->get_header_value("Content-Security-Policy"),
              "default-src 'self'; media-src 'self' blob:; img-src 'self' data: blob: "
              "https://*.supabase.co; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: "
              "http://127.0.0.1:" +
                  std::to_string(ponte_->porta()));

    // Com gzip aceito, vai o conteúdo já comprimido na compilação.
    httplib::Client cru("127.0.0.1", ponte_->porta());
    cru.set_decompress(false);
    auto z = cru.Get("/js/ponte.js", {{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(z);
    EXPECT_EQ(z->get_header_value("Content-Encoding"), "gzip");
    EXPECT_EQ(descomprimir_gzip(z->body).valor(), conteudo_recurso("/js/ponte.js").valor());

    EXPECT_EQ(c.Get("/nao-existe.js")->status, 404);
    EXPECT_EQ(c.Get("/", {{"Host", "evil.example"}})->status, 403);
}

TEST_F(PonteTeste, EventosChegamAoFluxo) {
    std::string recebido;
    std::atomic<bool> conectado{false};
    std::thread leitor([&] {
        auto c = cliente();
        c.Get("/eventos", autorizado(), [&](const char* dados, std::size_t n) {
            conectado = true;
            recebido.append(dados, n);
            return recebido.find("bandeja-pular") == std::string::npos;
        });
    });
    // O primeiro evento só é emitido depois que o leitor entrou na lista.
    while (eventos_.quantos_ouvintes() == 0) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(eventos_.emitir("bandeja-pausar", nullptr));
    Json progresso;
    progresso["feitas"] = 3;
    progresso["total"] = 10;
    eventos_.emitir("sync-progresso", progresso);
    eventos_.emitir("bandeja-pular", nullptr);
    leitor.join();
    EXPECT_NE(recebido.find("event: bandeja-pausar\ndata: null\n\n"), std::string::npos)
        << recebido;
    EXPECT_NE(recebido.find("event: sync-progresso\ndata: {\"feitas\":3,\"total\":10}\n\n"),
              std::string::npos);

    eventos_.encerrar();
    EXPECT_FALSE(eventos_.emitir("bandeja-pular", nullptr));

    auto sem_token = cliente().Get("/eventos");
    ASSERT_TRUE(sem_token);
    EXPECT_EQ(sem_token->status, 401);
}

TEST(Seguranca, TokenEComparacao) {
    auto a = novo_token().valor();
    auto b = novo_token().valor();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(autorizacao_valida("Bearer " + a, a));
    EXPECT_FALSE(autorizacao_valida("Bearer " + a.substr(0, 63), a));
    EXPECT_FALSE(autorizacao_valida("bearer " + a, a));
    EXPECT_FALSE(autorizacao_valida("Bearer ", ""));
    EXPECT_TRUE(host_valido("127.0.0.1:8080", 8080));
    EXPECT_FALSE(host_valido("127.0.0.1:8081", 8080));
    EXPECT_FALSE(host_valido("127.0.0.1", 8080));
    EXPECT_TRUE(origem_valida(std::nullopt, 8080));
    EXPECT_TRUE(origem_valida("http://127.0.0.1:8080", 8080));
    EXPECT_FALSE(origem_valida("null", 8080));
}

} // namespace
} // namespace zafo::ponte
