// app-logs, app-heartbeat e computadores revogados.
#include "apoio.hpp"
#include "cripto.hpp"

#include <gtest/gtest.h>
#include <tuple>

namespace zafo::backend::teste {
namespace {

// Checks the reports a device sends and how revoked or unauthenticated devices are refused. The
// Relatorio fixture creates an account and activates one device whose token drives every function
// call, and stored play records and heartbeats are read back through relatorios. app-logs batches
// are validated as a whole, deduplicated by id_local and capped at 500, and each device function
// is checked for 403 after revocation, 401 on a bad token and 415 on a non-JSON content type.
class Relatorio : public ::testing::Test {
protected:
    void SetUp() override {
        radio_ = amb_.criar_conta("loja@exemplo.com");
        disp_ = amb_.ativar("loja@exemplo.com", "senha-boa");
    }

    Ambiente amb_;
    std::string radio_;
    Ativado disp_;
};

// Builds a complete play record in which only id_local varies, so records built here differ in
// nothing else.
json registro(const std::string& id_local) {
    return {{"id_local", id_local}, {"faixa_id", "f-1"},
            {"tipo", "musica"},     {"tocou_em", "2026-12-08T10:00:00.000Z"},
            {"pulada", false},      {"duracao_tocada_ms", 180000}};
}

// Sending the same two records again stores nothing and counts nothing as discarded, so a resent
// id_local is accepted silently.
TEST_F(Relatorio, AppLogsGravaENaoRepeteIdLocal) {
    std::string a = cripto::uuid_v4(), b = cripto::uuid_v4();
    json com_radio = registro(b);
    // Record b exercises the optional members: it adds radio_id, sets pulada and drops
    // duracao_tocada_ms.
    com_radio["radio_id"] = radio_;
    com_radio["pulada"] = true;
    com_radio.erase("duracao_tocada_ms");

    auto primeira =
        corpo(amb_.funcao("app-logs", disp_.token, {{"logs", {registro(a), com_radio}}}));
    EXPECT_EQ(primeira, (json{{"recebidos", 2}, {"gravados", 2}, {"descartados", 0}}));
    auto repetida =
        corpo(amb_.funcao("app-logs", disp_.token, {{"logs", {registro(a), com_radio}}}));
    EXPECT_EQ(repetida, (json{{"recebidos", 2}, {"gravados", 0}, {"descartados", 0}}));

    auto guardadas = amb_.backend().relatorios.reproducoes();
    ASSERT_EQ(guardadas->size(), 2u);
    // Stored order is not assumed, so each record is picked by its id_local.
    const auto& pa = guardadas->at(0).id_local == a ? guardadas->at(0) : guardadas->at(1);
    const auto& pb = guardadas->at(0).id_local == a ? guardadas->at(1) : guardadas->at(0);
    EXPECT_EQ(pa.dispositivo_id, disp_.dispositivo_id);
    EXPECT_EQ(pa.duracao_tocada_ms, 180000);
    EXPECT_FALSE(pa.radio_id.has_value());
    EXPECT_EQ(pa.tocou_em, "2026-12-08T10:00:00.000Z");
    EXPECT_EQ(pb.radio_id, radio_);
    EXPECT_TRUE(pb.pulada);
    EXPECT_FALSE(pb.duracao_tocada_ms.has_value());
}

// O player apaga o lote com um 200: um registro ruim recusa o lote inteiro, e
// nada dele é gravado.
TEST_F(Relatorio, AppLogsComRegistroMalformadoRecusaOLoteInteiro) {
    // sem drops one member and com replaces it, each on a fresh record with its own uuid.
    auto sem = [](const char* membro) {
        json r = registro(cripto::uuid_v4());
        r.erase(membro);
        return r;
    };
    auto com = [](const char* membro, json valor) {
        json r = registro(cripto::uuid_v4());
        r[membro] = std::move(valor);
        return r;
    };
    // 9223372036854775808 is 2^63, one past the largest signed 64-bit value, so it does not fit
    // the duration field.
    const std::vector<std::pair<std::string, json>> ruins = {
        {"sem id_local", sem("id_local")},
        {"sem faixa_id", sem("faixa_id")},
        {"sem tipo", sem("tipo")},
        {"sem tocou_em", sem("tocou_em")},
        {"sem pulada", sem("pulada")},
        {"pulada texto", com("pulada", "não")},
        {"tipo número", com("tipo", 3)},
        {"radio_id número", com("radio_id", 7)},
        {"duração texto", com("duracao_tocada_ms", "1")},
        {"duração acima de 64 bits", com("duracao_tocada_ms", 9223372036854775808ull)},
        {"duração fracionária", com("duracao_tocada_ms", 1.5)},
        {"não é objeto", 7},
    };
    for (const auto& [nome, ruim] : ruins) {
        // Each bad record travels with a valid one; the empty store checked afterwards shows the
        // valid one was not saved either.
        auto r =
            amb_.funcao("app-logs", disp_.token, {{"logs", {registro(cripto::uuid_v4()), ruim}}});
        ASSERT_TRUE(r) << nome;
        EXPECT_EQ(r->status, 400) << nome;
        EXPECT_EQ(corpo(r)["codigo"], "pedido_invalido") << nome;
    }
    EXPECT_TRUE(amb_.backend().relatorios.reproducoes()->empty());
}

// 501 records are refused with lote_grande, and dropping one leaves exactly 500, which are all
// stored, so the limit is inclusive.
TEST_F(Relatorio, AppLogsRecusaLoteAcimaDeQuinhentos) {
    json logs = json::array();
    for (int i = 0; i < 501; ++i) {
        logs.push_back(registro(cripto::uuid_v4()));
    }
    auto r = amb_.funcao("app-logs", disp_.token, {{"logs", logs}});
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(corpo(r)["codigo"], "lote_grande");
    logs.erase(logs.begin());
    EXPECT_EQ(corpo(amb_.funcao("app-logs", disp_.token, {{"logs", logs}}))["gravados"], 500);
}

// A publication exists so the reply can report versao_publicada 1; null members arrive as empty
// optionals, and heartbeats are read back in the order they were sent.
TEST_F(Relatorio, HeartbeatFicaGuardadoComOQueVeio) {
    std::vector<FaixaDeTeste> faixas;
    amb_.publicar(radio_, faixas);
    const std::vector<json> corpos{
        {{"faixa_atual_id", "f-9"}, {"versao_manifesto", 1}, {"versao_app", "0.1.0"}},
        {{"faixa_atual_id", nullptr}, {"versao_manifesto", nullptr}, {"versao_app", "0.2.0"}},
    };
    for (const auto& c : corpos) {
        auto r = amb_.funcao("app-heartbeat", disp_.token, c);
        EXPECT_EQ(corpo(r), (json{{"resultado", "ok"}, {"versao_publicada", 1}}));
    }
    auto guardados = amb_.backend().relatorios.heartbeats();
    ASSERT_EQ(guardados->size(), 2u);
    EXPECT_EQ(guardados->at(0).dispositivo_id, disp_.dispositivo_id);
    EXPECT_EQ(guardados->at(0).faixa_atual_id, "f-9");
    EXPECT_EQ(guardados->at(0).versao_manifesto, 1);
    EXPECT_FALSE(guardados->at(1).faixa_atual_id.has_value());
    EXPECT_FALSE(guardados->at(1).versao_manifesto.has_value());
    EXPECT_EQ(guardados->at(1).versao_app, "0.2.0");

    // versao_app is required even when other members are present.
    auto sem_versao_app = amb_.funcao("app-heartbeat", disp_.token, {{"faixa_atual_id", "x"}});
    EXPECT_EQ(sem_versao_app->status, 400);
}

// Os membros que o player sempre manda são exigidos; nada é guardado sem eles.
TEST_F(Relatorio, PedidosForaDoContratoSaoRecusados) {
    // sync and sinal are the minimal bodies the contract accepts; each case removes or retypes one
    // member of one of them.
    const json sync{{"versao_local", nullptr}, {"versao_app", "0.1.0"}};
    const json sinal{
        {"faixa_atual_id", nullptr}, {"versao_manifesto", nullptr}, {"versao_app", "0.1.0"}};
    auto sem = [](json c, const char* membro) {
        c.erase(membro);
        return c;
    };
    auto com = [](json c, const char* membro, json valor) {
        c[membro] = std::move(valor);
        return c;
    };
    const std::vector<std::tuple<std::string, std::string, json>> casos = {
        {"app-sync sem versao_app", "app-sync", sem(sync, "versao_app")},
        {"app-sync sem versao_local", "app-sync", sem(sync, "versao_local")},
        {"app-sync versao_local acima de 64 bits", "app-sync",
         com(sync, "versao_local", 9223372036854775808ull)},
        {"app-sync versao_app número", "app-sync", com(sync, "versao_app", 1)},
        {"app-heartbeat sem faixa_atual_id", "app-heartbeat", sem(sinal, "faixa_atual_id")},
        {"app-heartbeat sem versao_manifesto", "app-heartbeat", sem(sinal, "versao_manifesto")},
        {"app-heartbeat sem versao_app", "app-heartbeat", sem(sinal, "versao_app")},
        {"app-heartbeat versao_manifesto acima de 64 bits", "app-heartbeat",
         com(sinal, "versao_manifesto", 9223372036854775808ull)},
    };
    for (const auto& [nome, funcao, c] : casos) {
        auto r = amb_.funcao(funcao, disp_.token, c);
        ASSERT_TRUE(r) << nome;
        EXPECT_EQ(r->status, 400) << nome;
        EXPECT_EQ(corpo(r)["codigo"], "pedido_invalido") << nome;
    }
    // The two calls after this confirm the unaltered bodies get 200, so each 400 above came from
    // its single change.
    EXPECT_TRUE(amb_.backend().relatorios.heartbeats()->empty());
    EXPECT_EQ(amb_.funcao("app-sync", disp_.token, sync)->status, 200);
    EXPECT_EQ(amb_.funcao("app-heartbeat", disp_.token, sinal)->status, 200);
}

// Minimal valid body for each device function, shared by the revocation, token and content-type
// tests.
const std::vector<std::pair<std::string, json>> funcoes_do_dispositivo{
    {"app-sync", {{"versao_local", nullptr}, {"versao_app", "0.1.0"}}},
    {"midia-urls", {{"faixa_ids", json::array()}}},
    {"app-logs", {{"logs", json::array()}}},
    {"app-heartbeat",
     {{"faixa_atual_id", nullptr}, {"versao_manifesto", nullptr}, {"versao_app", "0.1.0"}}},
};

// Revoking one device returns a count of 1 and gives its token 403 revogado, while a second device
// of the same account keeps getting 200, so revocation is per device.
TEST_F(Relatorio, DispositivoRevogadoRecebe403RevogadoEmTodaFuncao) {
    auto outro = amb_.ativar("loja@exemplo.com", "senha-boa", "maquina-2");
    auto revogados = amb_.backend().dispositivos.revogar(disp_.dispositivo_id);
    ASSERT_EQ(revogados.valor(), 1);
    for (const auto& [nome, c] : funcoes_do_dispositivo) {
        auto r = amb_.funcao(nome, disp_.token, c);
        ASSERT_TRUE(r) << nome;
        EXPECT_EQ(r->status, 403) << nome;
        EXPECT_EQ(corpo(r)["codigo"], "revogado") << nome;
        EXPECT_FALSE(corpo(r)["erro"].get<std::string>().empty()) << nome;
        EXPECT_EQ(amb_.funcao(nome, outro.token, c)->status, 200) << nome;
    }
}

// A missing header, an unknown bearer token, a bare token without a scheme and the Basic scheme
// all get 401 token_invalido, unlike a known but revoked token, which gets 403.
TEST_F(Relatorio, TokenDesconhecidoOuAusenteRecebe401TokenInvalido) {
    const std::vector<httplib::Headers> cabecalhos{
        {},
        {{"Authorization", "Bearer zdt_inventado"}},
        {{"Authorization", disp_.token}},
        {{"Authorization", "Basic " + disp_.token}},
    };
    for (const auto& [nome, c] : funcoes_do_dispositivo) {
        for (const auto& h : cabecalhos) {
            auto r = amb_.post("/functions/v1/" + nome, c.dump(), h);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 401) << nome;
            EXPECT_EQ(corpo(r)["codigo"], "token_invalido") << nome;
            EXPECT_TRUE(corpo(r)["erro"].is_string()) << nome;
        }
    }
}

// revogar_da_conta counts both devices of the account; the other account's device is untouched.
TEST_F(Relatorio, RevogarPorEmailCortaTodosOsComputadoresDaConta) {
    auto outro = amb_.ativar("loja@exemplo.com", "senha-boa", "maquina-2");
    amb_.criar_conta("vizinha@exemplo.com");
    auto vizinha = amb_.ativar("vizinha@exemplo.com", "senha-boa");
    auto revogados = amb_.backend().dispositivos.revogar_da_conta(
        amb_.backend().contas.por_email("loja@exemplo.com").valor()->id);
    EXPECT_EQ(revogados.valor(), 2);
    json c = funcoes_do_dispositivo[0].second;
    EXPECT_EQ(amb_.funcao("app-sync", disp_.token, c)->status, 403);
    EXPECT_EQ(amb_.funcao("app-sync", outro.token, c)->status, 403);
    EXPECT_EQ(amb_.funcao("app-sync", vizinha.token, c)->status, 200);
}

// Activating again with the default machine name returns the same dispositivo_id with a new token,
// while the revoked token stays revoked.
TEST_F(Relatorio, AtivarDeNovoDepoisDeRevogadoDaNovoTokenEOVelhoContinuaRevogado) {
    amb_.backend().dispositivos.revogar(disp_.dispositivo_id);
    auto nova = amb_.ativar("loja@exemplo.com", "senha-boa");
    json c = funcoes_do_dispositivo[0].second;
    EXPECT_EQ(nova.dispositivo_id, disp_.dispositivo_id);
    EXPECT_EQ(amb_.funcao("app-sync", nova.token, c)->status, 200);
    EXPECT_EQ(corpo(amb_.funcao("app-sync", disp_.token, c))["codigo"], "revogado");
}

// Content-Type is matched without regard to case and ignoring parameters such as charset; a
// missing header gets 415 like any other type.
TEST_F(Relatorio, FuncoesExigemCorpoEmApplicationJson) {
    const std::vector<std::pair<std::string, int>> tipos = {
        {"application/json", 200},
        {"application/json; charset=utf-8", 200},
        {"Application/JSON", 200},
        {"text/plain", 415},
        {"application/x-www-form-urlencoded", 415},
        {"", 415},
    };
    // A raw client is used so the test controls the headers exactly; with an empty content-type
    // argument the header, when present, comes from h.
    httplib::Client cliente("127.0.0.1", amb_.porta());
    for (const auto& [nome, c] : funcoes_do_dispositivo) {
        for (const auto& [tipo, status] : tipos) {
            httplib::Headers h{{"Authorization", "Bearer " + disp_.token}};
            if (!tipo.empty()) {
                h.emplace("Content-Type", tipo);
            }
            auto r = cliente.Post(("/functions/v1/" + nome).c_str(), h, c.dump(), "");
            ASSERT_TRUE(r) << nome << " " << tipo;
            EXPECT_EQ(r->status, status) << nome << " [" << tipo << "]";
            if (status == 415) {
                EXPECT_EQ(corpo(r)["codigo"], "tipo_de_conteudo") << nome;
            }
        }
    }
}

} // namespace
} // namespace zafo::backend::teste
