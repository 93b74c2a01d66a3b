// app-logs, app-heartbeat e computadores revogados.
#include "cripto.hpp"
#include "teste_auxiliar.hpp"

#include <gtest/gtest.h>

namespace zafo::backend::teste {
namespace {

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

// A well-formed play entry where only id_local varies, so a test decides which entries share an
// id_local and count as repeats.
json registro(const std::string& id_local) {
    return {{"id_local", id_local}, {"faixa_id", "f-1"},
            {"tipo", "musica"},     {"tocou_em", "2026-12-08T10:00:00.000Z"},
            {"pulada", false},      {"duracao_tocada_ms", 180000}};
}

TEST_F(Relatorio, AppLogsGravaDescartaMalformadosENaoRepeteIdLocal) {
    std::string a = cripto::uuid_v4(), b = cripto::uuid_v4();
    // sem_tipo lacks "tipo" and is expected to be discarded. com_radio adds radio_id, sets pulada
    // and drops duracao_tocada_ms, and is still expected to be stored, so those fields are
    // optional.
    json sem_tipo = registro(cripto::uuid_v4());
    sem_tipo.erase("tipo");
    json com_radio = registro(b);
    com_radio["radio_id"] = radio_;
    com_radio["pulada"] = true;
    com_radio.erase("duracao_tocada_ms");

    auto primeira = corpo(
        amb_.funcao("app-logs", disp_.token, {{"logs", {registro(a), sem_tipo, com_radio, 7}}}));
    // The batch holds four items: registro(a), sem_tipo, com_radio and the bare number 7. That
    // gives 4 received, 2 stored (a and com_radio) and 2 discarded (sem_tipo and the non-object
    // 7).
    EXPECT_EQ(primeira, (json{{"recebidos", 4}, {"gravados", 2}, {"descartados", 2}}));
    auto repetida =
        corpo(amb_.funcao("app-logs", disp_.token, {{"logs", {registro(a), com_radio}}}));
    // Sending a and com_radio again gives 0 stored and also 0 discarded. A repeated id_local is
    // skipped silently, not counted as malformed.
    EXPECT_EQ(repetida, (json{{"recebidos", 2}, {"gravados", 0}, {"descartados", 0}}));

    auto guardadas = amb_.backend().relatorios.reproducoes();
    ASSERT_EQ(guardadas->size(), 2u);
    // The stored order is not assumed, so each record is picked by its id_local.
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

TEST_F(Relatorio, AppLogsRecusaLoteAcimaDeQuinhentos) {
    json logs = json::array();
    // 501 entries are refused with 400 and lote_grande. After one is removed, all 500 are stored,
    // so 500 is still accepted.
    for (int i = 0; i < 501; ++i) {
        logs.push_back(registro(cripto::uuid_v4()));
    }
    auto r = amb_.funcao("app-logs", disp_.token, {{"logs", logs}});
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(corpo(r)["codigo"], "lote_grande");
    logs.erase(logs.begin());
    EXPECT_EQ(corpo(amb_.funcao("app-logs", disp_.token, {{"logs", logs}}))["gravados"], 500);
}

TEST_F(Relatorio, HeartbeatFicaGuardadoComOQueVeio) {
    std::vector<FaixaDeTeste> faixas;
    // The heartbeat replies below expect versao_publicada 1 after this single publish, even with
    // an empty track list.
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

    auto sem_versao_app = amb_.funcao("app-heartbeat", disp_.token, {{"faixa_atual_id", "x"}});
    EXPECT_EQ(sem_versao_app->status, 400);
}

// One valid body per device function, reused by the revocation and token tests. The empty lists
// keep each call minimal while still passing validation.
const std::vector<std::pair<std::string, json>> funcoes_do_dispositivo{
    {"app-sync", {{"versao_local", nullptr}, {"versao_app", "0.1.0"}}},
    {"midia-urls", {{"faixa_ids", json::array()}}},
    {"app-logs", {{"logs", json::array()}}},
    {"app-heartbeat",
     {{"faixa_atual_id", nullptr}, {"versao_manifesto", nullptr}, {"versao_app", "0.1.0"}}},
};

TEST_F(Relatorio, DispositivoRevogadoRecebe403RevogadoEmTodaFuncao) {
    auto outro = amb_.ativar("loja@exemplo.com", "senha-boa", "maquina-2");
    auto revogados = amb_.backend().dispositivos.revogar(disp_.dispositivo_id);
    // Only disp_ is revoked (count 1). The second machine of the same account must still get 200
    // on every function, so revocation is per device.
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

TEST_F(Relatorio, TokenDesconhecidoOuAusenteRecebe401TokenInvalido) {
    // Four ways to fail: no header, an unknown Bearer token, the real token without the Bearer
    // prefix, and the Basic scheme. Every function must answer each of them with 401 and
    // token_invalido.
    const std::vector<httplib::Headers> cabecalhos{
        {},
        {{"Authorization", "Bearer zdt_inventado"}},
        {{"Authorization", disp_.token}},
        {{"Authorization", "Basic " + disp_.token}},
    };
    for (const auto& [nome, c] : funcoes_do_dispositivo) {
        for (const auto& h : cabecalhos) {
            // A raw post is used instead of amb_.funcao so the Authorization header is exactly the
            // one under test.
            auto r = amb_.post("/functions/v1/" + nome, c.dump(), h);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 401) << nome;
            EXPECT_EQ(corpo(r)["codigo"], "token_invalido") << nome;
            EXPECT_TRUE(corpo(r)["erro"].is_string()) << nome;
        }
    }
}

TEST_F(Relatorio, RevogarPorEmailCortaTodosOsComputadoresDaConta) {
    auto outro = amb_.ativar("loja@exemplo.com", "senha-boa", "maquina-2");
    amb_.criar_conta("vizinha@exemplo.com");
    auto vizinha = amb_.ativar("vizinha@exemplo.com", "senha-boa");
    auto revogados = amb_.backend().dispositivos.revogar_da_conta(
        amb_.backend().contas.por_email("loja@exemplo.com").valor()->id);
    // Two devices are revoked, disp_ and maquina-2. The neighbouring account's device keeps
    // answering 200.
    EXPECT_EQ(revogados.valor(), 2);
    json c = funcoes_do_dispositivo[0].second;
    EXPECT_EQ(amb_.funcao("app-sync", disp_.token, c)->status, 403);
    EXPECT_EQ(amb_.funcao("app-sync", outro.token, c)->status, 403);
    EXPECT_EQ(amb_.funcao("app-sync", vizinha.token, c)->status, 200);
}

TEST_F(Relatorio, AtivarDeNovoDepoisDeRevogadoDaNovoTokenEOVelhoContinuaRevogado) {
    amb_.backend().dispositivos.revogar(disp_.dispositivo_id);
    // Activating again without a machine name, as in SetUp, reuses the same dispositivo_id but
    // issues a new token. The old token still answers revogado.
    auto nova = amb_.ativar("loja@exemplo.com", "senha-boa");
    json c = funcoes_do_dispositivo[0].second;
    EXPECT_EQ(nova.dispositivo_id, disp_.dispositivo_id);
    EXPECT_EQ(amb_.funcao("app-sync", nova.token, c)->status, 200);
    EXPECT_EQ(corpo(amb_.funcao("app-sync", disp_.token, c))["codigo"], "revogado");
}

} // namespace
} // namespace zafo::backend::teste
