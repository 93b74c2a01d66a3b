// O sinal de vida e o que toca agora, contra o backend local de verdade.
#include "apoio.hpp"
#include "apoio_backend.hpp"
#include "app/comandos_historico.hpp"
#include "app/inicio.hpp"
#include "ativacao/ativacao.hpp"
#include "base/json.hpp"
#include "base/versao.hpp"
#include "historico/heartbeat.hpp"
#include "plataforma/linux/protecao_chave_linux.hpp"
#include "sincronizacao/leitura_local.hpp"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>

namespace zafo::historico {
namespace {

using teste::BackendLocal;
using teste::CapturaLog;
using teste::PastaTemporaria;
using Faixa = std::optional<std::string>;

// Exercises the now-playing signal against a real local backend. The fixture prepares app state,
// creates an account and lets each test activate it, then calls informar_tocando with a dispatcher
// that only stores tasks, so the test decides when each deferred heartbeat runs. The backend's
// recorded requests are read back to see which faixa_atual_id each heartbeat carried. The cases
// show four things: only starting or stopping playback dispatches a heartbeat, a pending heartbeat
// sends whatever plays when it finally runs, nothing leaves without activation, and every failed
// send becomes exactly one warning line.
plataforma::ProtecaoMaquinaUsuario protecao_teste() {
    return plataforma::ProtecaoMaquinaUsuario(
        [] { return Resultado<std::string, int>(std::string("maquina-de-teste")); }, 1000);
}

class HeartbeatTeste : public ::testing::Test {
protected:
    // The order matters: state must exist before config_ points at the backend, and the account
    // must exist in the backend before entrar() can activate it.
    void SetUp() override {
        auto p = protecao_teste();
        auto e = preparar_estado(dados_.caminho(), p, VERSAO_APP);
        ASSERT_TRUE(e.ok()) << e.erro();
        estado_ = std::move(e.valor());
        config_ = {backend_.url(), BACKEND_CHAVE_PUBLICA};
        backend_.criar_conta("loja@exemplo.com", "senha-boa", {"Loja Centro"});
    }

    // Activation is left to each test, so SemAtivacaoATrocaValeMasNadaSai can run without it.
    void entrar() {
        auto r = ativacao::ativar(*estado_, config_, "loja@exemplo.com", "senha-boa", std::nullopt);
        ASSERT_TRUE(r.ok()) << r.erro().mensagem;
    }

    // As tarefas ficam na mão do teste: roda quando quiser, sem esperar relógio.
    Disparar guardar_tarefas() {
        // The stored lambda captures this, so the fixture must outlive every task it holds.
        return [this](std::function<void()> t) { tarefas_.push_back(std::move(t)); };
    }

    void rodar_tarefas() {
        // Moving out first lets a task that dispatches again push onto a fresh tarefas_ while this
        // loop runs; such new tasks wait for the next call.
        auto tarefas = std::move(tarefas_);
        // A moved-from vector is only guaranteed valid, not empty, so it is cleared explicitly.
        tarefas_.clear();
        for (auto& t : tarefas) {
            t();
        }
    }

    // Holds every request the backend recorded on the heartbeat path since the last admin_delete
    // of /admin/requisicoes.
    nlohmann::json heartbeats() const {
        return backend_.requisicoes("/functions/v1/app-heartbeat");
    }

    // A stopped player is sent as JSON null, so the elements stay json rather than string.
    std::vector<nlohmann::json> faixas_enviadas() const {
        std::vector<nlohmann::json> faixas;
        for (const auto& h : heartbeats()) {
            faixas.push_back(h["corpo_json"]["faixa_atual_id"]);
        }
        return faixas;
    }

    PastaTemporaria dados_;
    BackendLocal backend_;
    // Filled by SetUp, which asserts that preparar_estado succeeded before any test dereferences
    // it.
    std::unique_ptr<EstadoApp> estado_;
    api::ConfigBackend config_;
    // Only guardar_tarefas adds to this and only rodar_tarefas empties it.
    std::vector<std::function<void()>> tarefas_;
};

// Each case seeds the stored track with antes, reports each value in informados, and runs the
// queued task at once. From the expected lists, a heartbeat goes out only when playback starts or
// stops. For example, A, B, null, B, C, null sends A, null, B, null: switching A to B or B to C
// sends nothing, and neither does repeating A or reporting null while already stopped.
TEST_F(HeartbeatTeste, TransicoesDoQueToca) {
    entrar();
    struct Caso {
        const char* nome;
        Faixa antes;
        std::vector<Faixa> informados;
        std::vector<nlohmann::json> enviados;
    };
    const std::vector<Caso> casos = {
        {"A e depois B: só A", {}, {"A", "B"}, {"A"}},
        {"pausa e volta", {"A"}, {{}, "A"}, {nullptr, "A"}},
        {"null com nada tocando", {}, {{}}, {}},
        {"a mesma faixa de novo", {"A"}, {"A"}, {}},
        {"parar", {"B"}, {{}}, {nullptr}},
        {"começar, trocar, pausar, voltar, parar",
         {},
         {"A", "B", {}, "B", "C", {}},
         {"A", nullptr, "B", nullptr}},
    };
    for (const auto& caso : casos) {
        // Clears the backend's request log so earlier cases' heartbeats stay out of
        // faixas_enviadas.
        backend_.admin_delete("/admin/requisicoes");
        // Seeds the current track directly instead of through informar_tocando, so no task is
        // queued for the starting state.
        estado_->tocando_agora.gravar(caso.antes);
        for (const auto& faixa : caso.informados) {
            informar_tocando(*estado_, faixa, config_, guardar_tarefas());
            // Cada sinal lê o que toca quando sai; aqui sai logo depois da troca.
            rodar_tarefas();
        }
        EXPECT_EQ(faixas_enviadas(), caso.enviados) << caso.nome;
        // Whatever was sent, the stored track always ends as the last reported value, null
        // included.
        EXPECT_EQ(estado_->tocando_agora.ler(), caso.informados.back()) << caso.nome;
    }
}

// A starts playback and returns true. B only switches tracks, so it returns false. Only one task
// is queued, and nothing reaches the backend until it runs.
TEST_F(HeartbeatTeste, InformarRespondeAntesDoSinal) {
    entrar();
    EXPECT_TRUE(informar_tocando(*estado_, "A", config_, guardar_tarefas()));
    EXPECT_FALSE(informar_tocando(*estado_, "B", config_, guardar_tarefas()));
    ASSERT_EQ(tarefas_.size(), 1u);
    EXPECT_TRUE(heartbeats().empty());
    rodar_tarefas();
    // O sinal lê o que toca quando sai, não quando foi disparado.
    EXPECT_EQ(faixas_enviadas(), (std::vector<nlohmann::json>{"B"}));
}

// Without activation, reports still update the stored track and still return true. Neither the
// queued tasks nor a direct enviar_heartbeat reach the backend, and nothing is logged.
TEST_F(HeartbeatTeste, SemAtivacaoATrocaValeMasNadaSai) {
    CapturaLog log;
    EXPECT_TRUE(informar_tocando(*estado_, "A", config_, guardar_tarefas()));
    EXPECT_TRUE(informar_tocando(*estado_, std::nullopt, config_, guardar_tarefas()));
    EXPECT_TRUE(informar_tocando(*estado_, "C", config_, guardar_tarefas()));
    rodar_tarefas();
    enviar_heartbeat(*estado_, config_);
    EXPECT_EQ(estado_->tocando_agora.ler(), Faixa("C"));
    EXPECT_TRUE(heartbeats().empty());
    EXPECT_TRUE(log.linhas().empty());
}

// The body must have exactly three members: the current track, the version read from the vault's
// manifest entry (null when the entry is absent), and VERSAO_APP. The backend's request log masks
// the authorization header.
TEST_F(HeartbeatTeste, CorpoComVersoes) {
    entrar();
    struct Caso {
        const char* nome;
        std::optional<std::int64_t> versao_guardada;
        Faixa tocando;
    };
    const std::vector<Caso> casos = {
        {"sem manifesto", std::nullopt, std::nullopt},
        {"manifesto 8 tocando", 8, "faixa-1"},
        {"manifesto 0", 0, "faixa-2"},
    };
    for (const auto& caso : casos) {
        backend_.admin_delete("/admin/requisicoes");
        auto cofre = estado_->cofre();
        // Version 0 is a case of its own, showing that a zero version is sent as 0 and not as
        // null.
        if (caso.versao_guardada) {
            cofre::ManifestoLocal m{
                *caso.versao_guardada, std::nullopt, 1700000000000, {{"formato", 1}}};
            ASSERT_TRUE(cofre.gravar(cofre::ENTRADA_MANIFESTO, cofre::para_json(m).dump()).ok());
        } else {
            (void)cofre.apagar(cofre::ENTRADA_MANIFESTO);
        }
        estado_->tocando_agora.gravar(caso.tocando);
        enviar_heartbeat(*estado_, config_);
        auto pedidos = heartbeats();
        ASSERT_EQ(pedidos.size(), 1u) << caso.nome;
        const auto& corpo = pedidos[0]["corpo_json"];
        EXPECT_EQ(corpo.size(), 3u) << corpo.dump();
        EXPECT_EQ(corpo["faixa_atual_id"],
                  caso.tocando ? nlohmann::json(*caso.tocando) : nlohmann::json(nullptr));
        EXPECT_EQ(corpo["versao_manifesto"], caso.versao_guardada
                                                 ? nlohmann::json(*caso.versao_guardada)
                                                 : nlohmann::json(nullptr))
            << caso.nome;
        EXPECT_EQ(corpo["versao_app"], VERSAO_APP);
        EXPECT_EQ(pedidos[0]["cabecalhos"]["authorization"], "[oculto]");
    }
    // The backend keeps one heartbeat per case, so index 1 is the "manifesto 8 tocando" case.
    auto guardados = backend_.admin_get("/admin/heartbeats");
    ASSERT_EQ(guardados.size(), casos.size());
    EXPECT_EQ(guardados[1]["versao_manifesto"], 8);
    EXPECT_EQ(guardados[1]["faixa_atual_id"], "faixa-1");
}

// Each failure kind must give exactly one warning that carries its code, and no other failure
// line. The track is reset to null after each case, so the next report of A is again a start that
// dispatches.
TEST_F(HeartbeatTeste, FalhasViramUmaLinhaDeAviso) {
    entrar();
    struct Caso {
        const char* nome;
        std::optional<nlohmann::json> falha;
        std::string url;
        std::string codigo;
    };
    // No network is simulated with a closed local port. A 200 without resultado, or with
    // versao_publicada as text, counts as interno. A response cut after a few bytes counts as
    // sem_internet.
    const std::vector<Caso> casos = {
        {"sem rede", std::nullopt, "http://127.0.0.1:1", "sem_internet"},
        {"500", nlohmann::json{{"status", 500}}, "", "interno"},
        {"429", nlohmann::json{{"status", 429}}, "", "muitas_tentativas"},
        {"403 revogado",
         nlohmann::json{{"status", 403},
                        {"corpo", {{"erro", "Desligado."}, {"codigo", "revogado"}}}},
         "", "revogado"},
        {"200 sem resultado", nlohmann::json{{"status", 200}, {"corpo", {{"ok", true}}}}, "",
         "interno"},
        {"200 com versão em texto",
         nlohmann::json{{"status", 200},
                        {"corpo", {{"resultado", "ok"}, {"versao_publicada", "1"}}}},
         "", "interno"},
        {"resposta cortada", nlohmann::json{{"cortar_apos_bytes", 4}}, "", "sem_internet"},
    };
    for (const auto& caso : casos) {
        if (caso.falha) {
            nlohmann::json f = *caso.falha;
            f["caminho"] = "/functions/v1/app-heartbeat";
            // The injected failure applies to a single heartbeat request, so it cannot leak into
            // the next case.
            f["vezes"] = 1;
            backend_.injetar_falha(f);
        }
        // An empty url keeps the real backend config; otherwise the unreachable url is used with
        // an empty key.
        api::ConfigBackend config = caso.url.empty() ? config_ : api::ConfigBackend{caso.url, ""};
        CapturaLog log;
        EXPECT_TRUE(informar_tocando(*estado_, "A", config, guardar_tarefas())) << caso.nome;
        rodar_tarefas();
        EXPECT_EQ(log.contar("[zafo_player_lib] [WARN] sinal para o painel falhou: " + caso.codigo),
                  1u)
            << caso.nome;
        EXPECT_EQ(log.contar("sinal para o painel falhou"), 1u) << caso.nome;
        estado_->tocando_agora.gravar(std::nullopt);
    }
}

// A 200 with any resultado string and a null versao_publicada is accepted without a warning.
TEST_F(HeartbeatTeste, RespostaMinimaNaoDeixaAviso) {
    entrar();
    backend_.injetar_falha({{"caminho", "/functions/v1/app-heartbeat"},
                            {"status", 200},
                            {"corpo", {{"resultado", "qualquer"}, {"versao_publicada", nullptr}}},
                            {"vezes", 1}});
    CapturaLog log;
    enviar_heartbeat(*estado_, config_);
    EXPECT_EQ(heartbeats().size(), 1u);
    EXPECT_TRUE(log.linhas().empty());
}

// The same reports go through the bridge command, and each one answers JSON null. A queues the
// only task, and B is a switch. The null stop arrives while that task is still pending, so no
// second task is queued, and the one task sends null.
TEST_F(HeartbeatTeste, ComandoDaPonteResponde) {
    entrar();
    auto catalogo = catalogo_da_pagina();
    registrar_comandos_historico(
        catalogo, *estado_, {[this] { return config_; }, acaso_do_sistema(), guardar_tarefas()});
    // preparar must yield a Comando for these arguments; executar then runs it on the calling
    // thread.
    auto chamar = [&](Json args) {
        auto preparado = catalogo.preparar("informar_tocando", args);
        EXPECT_TRUE(std::holds_alternative<const ponte::Comando*>(preparado));
        auto r = std::get<const ponte::Comando*>(preparado)->executar(args);
        EXPECT_EQ(r.tipo, ponte::Resposta::Tipo::Json);
        EXPECT_TRUE(r.json.is_null());
    };
    chamar({{"faixaId", "A"}});
    chamar({{"faixaId", "B"}});
    chamar({{"faixaId", nullptr}});
    // A pausa chega com a tarefa do início ainda por rodar: ela atende as duas.
    EXPECT_EQ(tarefas_.size(), 1u);
    EXPECT_TRUE(heartbeats().empty());
    rodar_tarefas();
    EXPECT_EQ(faixas_enviadas(), (std::vector<nlohmann::json>{nullptr}));
    EXPECT_EQ(estado_->tocando_agora.ler(), Faixa());
}

// A real background dispatcher and a heartbeat delayed by 2000 ms. Ten quick start and stop
// changes during the slow send must collapse into at most one more heartbeat. The last one sent,
// and the last one stored, must carry B.
TEST_F(HeartbeatTeste, TrocasDuranteUmSinalLentoViramUmSinalSoDepoisDele) {
    entrar();
    backend_.injetar_falha(
        {{"caminho", "/functions/v1/app-heartbeat"}, {"atraso_ms", 2000}, {"vezes", 1}});
    const Disparar fundo = disparar_em_fundo();
    ASSERT_TRUE(informar_tocando(*estado_, "A", config_, fundo));
    // Dez trocas (pausa e volta) enquanto o primeiro sinal espera; a última deixa "B" tocando.
    for (int i = 0; i < 10; ++i) {
        // An even i pauses with null. An odd i resumes with A, except i == 9, which resumes with
        // B.
        Faixa faixa = i % 2 == 0 ? Faixa() : Faixa(i == 9 ? "B" : "A");
        EXPECT_TRUE(informar_tocando(*estado_, faixa, config_, fundo)) << i;
    }
    // The panel-signal tracker must report free within 60 s before the recorded requests are
    // counted.
    ASSERT_TRUE(estado_->sinais_painel.esperar_livre(std::chrono::seconds(60)));
    auto enviados = faixas_enviadas();
    ASSERT_GE(enviados.size(), 1u);
    EXPECT_LE(enviados.size(), 2u);
    EXPECT_EQ(enviados.back(), "B");
    EXPECT_EQ(backend_.admin_get("/admin/heartbeats").back()["faixa_atual_id"], "B");
}

// A dispatcher that drops its task must not leave a send marked pending. The later stop still
// queues a task that sends null, and the tracker reports free without waiting.
TEST_F(HeartbeatTeste, TarefaQueNaoRodouNaoPrendeOsProximosSinais) {
    entrar();
    // Uma tarefa descartada sem rodar, como quando a thread não consegue nascer.
    EXPECT_TRUE(informar_tocando(*estado_, "A", config_, [](std::function<void()>) {}));
    EXPECT_TRUE(informar_tocando(*estado_, std::nullopt, config_, guardar_tarefas()));
    ASSERT_EQ(tarefas_.size(), 1u);
    rodar_tarefas();
    EXPECT_EQ(faixas_enviadas(), (std::vector<nlohmann::json>{nullptr}));
    EXPECT_TRUE(estado_->sinais_painel.esperar_livre(std::chrono::seconds(0)));
}

} // namespace
} // namespace zafo::historico
