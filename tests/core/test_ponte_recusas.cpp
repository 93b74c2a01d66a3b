// A tabela de pedidos hostis à ponte: cada um recusado com o status certo e
// sem rodar o comando. Vale no Linux e no Windows (sob o wine), por isso o
// pedido é HTTP cru (apoio_http_cru).
#include "apoio_http_cru.hpp"
#include "apoio_ponte.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zafo::ponte {
namespace {

using teste::Cabecalhos;

// "eco" takes one argument that must be text and one that may be text or null. This lets the table
// test a missing member, a wrong type and a null where null is not allowed separately.
constexpr ArgumentoDescrito ARGUMENTOS_ECO[] = {{"texto", "texto"}, {"nada", "texto_ou_nulo"}};
constexpr ArgumentoDescrito ARGUMENTOS_NA_PRINCIPAL[] = {{"ligado", "booleano"}};
// The bridge under test checks every request against these two commands, because the constructor
// hands this table to PonteDeTeste. One command runs Assincrono and the other Principal, so both
// kinds are covered.
constexpr ComandoDescrito TABELA_RECUSAS[] = {
    {"eco", Onde::Assincrono, ARGUMENTOS_ECO},
    {"na_principal", Onde::Principal, ARGUMENTOS_NA_PRINCIPAL},
};

class PonteRecusasTeste : public teste::PonteDeTeste {
protected:
    PonteRecusasTeste() : PonteDeTeste(TABELA_RECUSAS) {}

    void SetUp() override {
        for (const char* nome : {"eco", "na_principal"}) {
            // Both names share one handler that only bumps executados_ and answers ok. A non-zero
            // count therefore means some refused request still reached a command.
            catalogo_.registrar(nome, [this](const Json&) {
                ++executados_;
                return Resposta::ok(nullptr);
            });
        }
        PonteDeTeste::SetUp();
    }

    // This is the valid baseline: a Bearer header built from the running bridge's own token. The
    // 404 and 400 cases start from it, so they fail only for the reason they name.
    Cabecalhos autorizado() const { return {{"Authorization", "Bearer " + ponte_->token()}}; }
};

TEST_F(PonteRecusasTeste, RecusasDaPonteNaoRodamOComando) {
    // The real port is kept and only the host name changes, so the Host check is the only thing
    // this request can fail on.
    const std::string outro_host = "evil.example:" + std::to_string(ponte_->porta());
    struct Caso {
        const char* nome;
        std::string comando;
        std::string corpo;
        Cabecalhos cabecalhos;
        int status;
    };
    // The extra headers go after a valid Authorization, so a 403 here comes from the Host or
    // Origin check and never from authentication.
    auto com = [&](Cabecalhos extra) {
        auto h = autorizado();
        h.insert(h.end(), extra.begin(), extra.end());
        return h;
    };
    // The expected statuses by cause are: 401 for a missing or wrong token, or a token without
    // "Bearer "; 403 for a foreign Host or Origin, and also for "localhost" written by name; 404
    // for an unknown command or a different letter case; 400 for argument shape, JSON syntax or
    // duplicate members at any depth; and 413 for a body one byte over LIMITE_CORPO.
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
    // Each refusal must still produce a parsed response with the exact status. None of them may
    // carry an Access-Control-Allow-Origin header.
    for (const auto& caso : casos) {
        auto r = teste::pedido_http(ponte_->porta(), "POST", "/ipc/" + caso.comando,
                                    caso.cabecalhos, caso.corpo);
        ASSERT_TRUE(r) << caso.nome;
        EXPECT_EQ(r->status, caso.status) << caso.nome << ": " << r->corpo;
        EXPECT_FALSE(r->tem_cabecalho("Access-Control-Allow-Origin")) << caso.nome;
    }
    // Checked only after the whole table has run, so this proves that no case in it reached a
    // handler.
    EXPECT_EQ(executados_, 0);
    // Um pedido bom pelo mesmo caminho roda: a tabela não passa por ponte fechada.
    auto bom = teste::pedido_http(ponte_->porta(), "POST", "/ipc/eco", autorizado(),
                                  R"({"texto":"x","nada":null})");
    ASSERT_TRUE(bom);
    EXPECT_EQ(bom->status, 200) << bom->corpo;
    // The count goes from 0 to exactly 1. The good request ran once, and nothing from the table
    // ran late.
    EXPECT_EQ(executados_, 1);
}

} // namespace
} // namespace zafo::ponte
