// O ciclo de sincronização contra o backend local de verdade, com falhas
// injetadas onde só elas produzem o caso.
#include "apoio.hpp"
#include "apoio_backend.hpp"
#include "app/inicio.hpp"
#include "ativacao/ativacao.hpp"
#include "base/hash.hpp"
#include "base/json.hpp"
#include "base/versao.hpp"
#include "historico/envio.hpp"
#include "plataforma/linux/protecao_chave_linux.hpp"
#include "sincronizacao/ciclo.hpp"
#include "sincronizacao/leitura_local.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace zafo::sincronizacao {
namespace {

using teste::BackendLocal;
using teste::CapturaLog;
using teste::PastaTemporaria;

// Only the layout is built here: 36 characters, with dashes at 8, 13, 18 and 23 and a random hex
// digit everywhere else. The layout matters because it is what marks a name as a downloaded track
// later on.
std::string uuid(std::mt19937_64& gerador) {
    std::uniform_int_distribution<int> d(0, 15);
    std::string s;
    for (int i = 0; i < 36; ++i) {
        s += (i == 8 || i == 13 || i == 18 || i == 23) ? '-' : "0123456789abcdef"[d(gerador)];
    }
    return s;
}

// id names both the manifest entry and the "{id}.opus" file. bytes is the exact content a correct
// download must return.
struct Faixa {
    std::string id;
    std::string bytes;
};

// Uma pasta de publicação: manifesto.json e um {id}.opus por faixa.
class Publicacao {
public:
    // Every manifest entry carries the sha256 of its bytes, and the sync checks downloads against
    // that hash. The title uses the first four characters of the id.
    explicit Publicacao(std::vector<Faixa> faixas) : faixas_(std::move(faixas)) {
        Json lista = Json::array();
        for (const auto& f : faixas_) {
            lista.push_back({{"id", f.id},
                             {"tipo", "musica"},
                             {"titulo", "Faixa " + f.id.substr(0, 4)},
                             {"duracao_ms", 1000},
                             {"sha256_opus", sha256_hex(f.bytes)}});
            teste::gravar_texto(pasta_ / (f.id + ".opus"), f.bytes);
        }
        // Only the track list changes between publications. The radio name "Loja" is what the
        // first-download test looks for in the stored manifest.
        Json m = {
            {"formato", 1},
            {"radio",
             {{"id", "x"}, {"slug", "loja"}, {"nome", "Loja"}, {"cores", {"#112233", "#445566"}}}},
            {"versao", 1},
            {"gerado_em", "2026-12-01T10:00:00Z"},
            {"regras", Json::object()},
            {"faixas", lista}};
        teste::gravar_texto(pasta_ / "manifesto.json", m.dump());
    }
    std::string pasta() const { return pasta_.caminho().string(); }
    const std::vector<Faixa>& faixas() const { return faixas_; }

private:
    PastaTemporaria pasta_;
    std::vector<Faixa> faixas_;
};

class SincronizacaoTeste : public ::testing::Test {
protected:
    // The clock always returns agora_, so em_ms and recebido_ms can be compared exactly. emitir
    // records events under trava_, because progress can be emitted from a thread other than the
    // test's.
    void SetUp() override {
        plataforma::ProtecaoMaquinaUsuario p([] { return Resultado<std::string, int>("m"); }, 1);
        estado_ = std::move(preparar_estado(dados_.caminho(), p, VERSAO_APP).valor());
        // The account is created with one radio, and radio_ takes its id. caminho_faixa and the
        // plays use it.
        radio_ = backend_.criar_conta("loja@exemplo.com", "senha-boa", {"Loja"})[0];
        contexto_.config = {backend_.url(), BACKEND_CHAVE_PUBLICA};
        contexto_.agora_ms = [this] { return agora_; };
        contexto_.emitir = [this](const std::string& nome, const Json& dados) {
            std::lock_guard g(trava_);
            eventos_.emplace_back(nome, dados);
            return true;
        };
    }

    void ativar() {
        ASSERT_TRUE(ativacao::ativar(*estado_, contexto_.config, "loja@exemplo.com", "senha-boa",
                                     std::nullopt)
                        .ok());
    }

    // Sizes are 2000 + i, so no two tracks are the same length. The bytes and the ids both come
    // from a generator seeded with 42, so every run publishes the same data.
    std::vector<Faixa> faixas(std::size_t n) {
        std::vector<Faixa> v;
        for (std::size_t i = 0; i < n; ++i) {
            std::string bytes(2000 + i, '\0');
            for (auto& c : bytes) {
                c = static_cast<char>(gerador_());
            }
            v.push_back({uuid(gerador_), bytes});
        }
        return v;
    }

    // The backend assigns the version: 1 for the first publication, then counting up.
    std::int64_t publicar(const Publicacao& p) {
        auto r =
            backend_.admin_post("/admin/publicacoes", {{"radio_id", radio_}, {"pasta", p.pasta()}});
        return r["versao"].get<std::int64_t>();
    }

    // Clears the recorded events first, so eventos() only sees this cycle's events. The lock is
    // released before the cycle runs, because emitir takes it again.
    Resultado<ResultadoSync, api::ErroApi> ciclo() {
        {
            std::lock_guard g(trava_);
            eventos_.clear();
        }
        return executar_ciclo(*estado_, contexto_);
    }

    // Copies matching payloads under the lock, so the caller never touches eventos_ while another
    // thread is appending.
    std::vector<Json> eventos(const std::string& nome) {
        std::lock_guard g(trava_);
        std::vector<Json> v;
        for (const auto& [n, d] : eventos_) {
            if (n == nome) {
                v.push_back(d);
            }
        }
        return v;
    }

    std::optional<cofre::ManifestoLocal> guardado(std::string_view nome) {
        return cofre::ler_manifesto_guardado(estado_->cofre(), nome);
    }

    // This is the signed storage path of one track. It is used to aim faults at that track and to
    // count its requests.
    std::string caminho_faixa(const std::string& id) const {
        return "/storage/v1/object/sign/faixas/" + radio_ + "/" + id + ".opus";
    }

    // A gravação desta faixa no cofre falha: o temporário dela é uma pasta.
    void cofre_recusa(const std::string& id) {
        std::filesystem::create_directory(estado_->pasta_cofre / (id + ".tmp"));
    }

    // Roda `ao_avisar` a cada `sync-progresso`, na thread que avisa.
    void ao_progresso(std::function<void(const Json&)> ao_avisar) {
        // Captures the current emitir by value, so wrappers stack and every event is still
        // recorded after the callback runs. Only assigning emitir again, as at 956, removes the
        // wrapper.
        auto emitir = contexto_.emitir;
        contexto_.emitir = [emitir, ao_avisar](const std::string& nome, const Json& dados) {
            if (nome == "sync-progresso") {
                ao_avisar(dados);
            }
            return emitir(nome, dados);
        };
    }

    PastaTemporaria dados_;
    BackendLocal backend_;
    std::unique_ptr<EstadoApp> estado_;
    std::string radio_;
    ContextoSync contexto_;
    // A fixed clock value. It shows up unchanged in em_ms and in the stored manifest's
    // recebido_ms.
    std::int64_t agora_ = 1'765'000'000'000;
    std::mutex trava_;
    std::vector<std::pair<std::string, Json>> eventos_;
    std::mt19937_64 gerador_{42};
};

TEST_F(SincronizacaoTeste, SemAtivacaoNaoPedeNadaENaoAvisaNoRegistro) {
    CapturaLog log;
    auto r = ciclo();
    ASSERT_FALSE(r.ok());
    // Without an activation the cycle fails with nao_ativado before any network call.
    EXPECT_EQ(r.erro(), (api::ErroApi{"nao_ativado", "Este computador ainda não foi ativado."}));
    auto ev = eventos("sync-resultado");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(
        ev[0].dump(),
        R"({"tipo":"erro","codigo":"nao_ativado","mensagem":"Este computador ainda não foi ativado."})");
    // This case only produces the result event. Nothing goes to the log as a warning, no function
    // endpoint is called, and the in-progress flag ends up false.
    EXPECT_EQ(log.contar("[WARN]"), 0u);
    EXPECT_TRUE(backend_.requisicoes("/functions/v1/*").empty());
    EXPECT_FALSE(estado_->sincronizando);
}

TEST_F(SincronizacaoTeste, NadaPublicado) {
    ativar();
    auto r = ciclo();
    ASSERT_TRUE(r.ok()) << r.erro().codigo;
    // versao_publicada 0 with situacao sem_publicacao still counts as a successful cycle, with an
    // "ok" result event.
    EXPECT_EQ(
        para_json(r.valor()).dump(),
        R"({"situacao":"sem_publicacao","versao_atual":null,"versao_publicada":0,"faltam":0,"trocou":false,"em_ms":1765000000000})");
    EXPECT_EQ(eventos("sync-resultado")[0]["tipo"], "ok");
}

TEST_F(SincronizacaoTeste, PrimeiraRadioBaixadaEPromovidaNoMesmoCiclo) {
    ativar();
    Publicacao pub(faixas(3));
    ASSERT_EQ(publicar(pub), 1);
    CapturaLog log;
    auto r = ciclo();
    ASSERT_TRUE(r.ok()) << r.erro().codigo;
    EXPECT_EQ(
        para_json(r.valor()).dump(),
        R"({"situacao":"ok","versao_atual":1,"versao_publicada":1,"faltam":0,"trocou":true,"em_ms":1765000000000})");
    std::vector<std::string> progresso;
    for (const auto& p : eventos("sync-progresso")) {
        progresso.push_back(p.dump());
    }
    // The progress events are one opening event at 0 plus one per saved track, so three tracks
    // produce four events ending at 3/3.
    EXPECT_EQ(progresso,
              (std::vector<std::string>{R"({"feitas":0,"total":3})", R"({"feitas":1,"total":3})",
                                        R"({"feitas":2,"total":3})", R"({"feitas":3,"total":3})"}));
    for (const auto& f : pub.faixas()) {
        EXPECT_EQ(estado_->cofre().ler(f.id).valor(), f.bytes);
    }
    // After promotion no pending manifest is left in the vault.
    EXPECT_FALSE(estado_->cofre().existe(std::string(cofre::ENTRADA_PENDENTE)));
    auto atual = guardado(cofre::ENTRADA_MANIFESTO);
    ASSERT_TRUE(atual);
    EXPECT_EQ(atual->recebido_ms, agora_);
    EXPECT_EQ(atual->manifesto["radio"]["nome"], "Loja");
    EXPECT_EQ(
        log.contar(
            "[zafo_player_lib::sincronizacao] [INFO] rádio atualizada para a versão 1 (3 faixas)"),
        1u);
    EXPECT_EQ(
        log.contar("[zafo_player_lib] [INFO] sincronização: Ok, versão Some(1) de 1, faltam 0"),
        1u);
    // The activation also records which published version was reached.
    EXPECT_EQ(ativacao::ler_ativacao(estado_->cofre())->versao_publicada, 1);

    // O download não leva o token do aparelho.
    for (const auto& req : backend_.requisicoes("/storage/*")) {
        EXPECT_FALSE(req["cabecalhos"].contains("authorization")) << req.dump();
    }
    // O ciclo seguinte pede com a versão local e nada muda.
    auto de_novo = ciclo();
    ASSERT_TRUE(de_novo.ok());
    EXPECT_FALSE(de_novo->trocou);
    EXPECT_EQ(backend_.requisicoes("/functions/v1/app-sync").back()["corpo_json"]["versao_local"],
              1);
}

TEST_F(SincronizacaoTeste, ManifestoDaMesmaVersaoEDescartado) {
    ativar();
    Publicacao pub(faixas(1));
    publicar(pub);
    ASSERT_TRUE(ciclo().ok());
    Json doc = guardado(cofre::ENTRADA_MANIFESTO)->manifesto;
    Json outro = doc;
    outro["radio"]["nome"] = "Outra";
    // The injected reply claims version 1 again but with a different radio name. A manifest for a
    // version the computer already has must be ignored.
    backend_.injetar_falha(
        {{"caminho", "/functions/v1/app-sync"},
         {"status", 200},
         {"corpo", {{"resultado", "ok"}, {"versao_publicada", 1}, {"manifesto", outro}}}});
    auto r = ciclo();
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->trocou);
    // The stored manifest keeps "Loja", and no pending manifest was written for the ignored reply.
    EXPECT_EQ(guardado(cofre::ENTRADA_MANIFESTO)->manifesto["radio"]["nome"], "Loja");
    EXPECT_FALSE(estado_->cofre().existe(std::string(cofre::ENTRADA_PENDENTE)));
}

TEST_F(SincronizacaoTeste, VersaoNovaComTodasAsFaixasJaNoCofre) {
    ativar();
    auto lista = faixas(2);
    // Republishing the same list creates version 2 with the same ids and hashes, so every track is
    // already in the vault.
    publicar(Publicacao(lista));
    ASSERT_TRUE(ciclo().ok());
    publicar(Publicacao(lista));
    // Clearing the recorded requests leaves only this cycle's requests to count below.
    backend_.admin_delete("/admin/requisicoes");
    auto r = ciclo();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(
        para_json(r.valor()).dump(),
        R"({"situacao":"ok","versao_atual":2,"versao_publicada":2,"faltam":0,"trocou":true,"em_ms":1765000000000})");
    // Nothing is missing, so no download URLs are requested. The single progress event is 0/0.
    EXPECT_TRUE(backend_.requisicoes("/functions/v1/midia-urls").empty());
    auto progresso = eventos("sync-progresso");
    ASSERT_EQ(progresso.size(), 1u);
    EXPECT_EQ(progresso[0].dump(), R"({"feitas":0,"total":0})");
}

// Counts the entries of a folder. On /proc/self/fd and /proc/self/task that gives the open
// descriptors and the running threads.
std::size_t contar_entradas(const char* pasta) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(pasta)) {
        ++n;
    }
    return n;
}

// Ciclos com reproduções na fila e uma falha do backend em cada um (ou um
// download cortado numa publicação nova): nenhum descritor nem thread fica.
TEST_F(SincronizacaoTeste, CiclosComFalhasNaoDeixamDescritoresNemThreads) {
    ativar();
    publicar(Publicacao(faixas(3)));
    // Each entry is a one-shot fault. The storage fault only bites when there is something to
    // download, so its round publishes a new version first.
    const std::vector<Json> falhas = {
        {{"caminho", "/functions/v1/app-sync"},
         {"status", 503},
         {"corpo", "<html>fora</html>"},
         {"tipo_conteudo", "text/html"}},
        {{"caminho", "/functions/v1/app-logs"}, {"cortar_apos_bytes", 10}},
        {{"caminho", "/functions/v1/app-heartbeat"}, {"status", 500}},
        {{"caminho", "/functions/v1/app-heartbeat"}, {"cortar_apos_bytes", 5}},
        {{"caminho", "/functions/v1/app-logs"}, {"status", 200}, {"corpo", "não é json"}},
        {{"caminho", "/storage/v1/object/sign/*"}, {"cortar_apos_bytes", 100}},
    };
    // Each round queues ten plays before its cycle, so the play queue is also sent while the
    // backend fails.
    auto rodada = [&](int i) {
        for (int k = 0; k < 10; ++k) {
            ASSERT_TRUE(historico::registrar_reproducao(
                            *estado_, {"f", radio_, "musica", "2026-12-01T10:00:00Z", 1000, false},
                            historico::acaso_do_sistema())
                            .ok());
        }
        const auto& falha = falhas[static_cast<std::size_t>(i) % falhas.size()];
        if (falha["caminho"] == "/storage/v1/object/sign/*") {
            publicar(Publicacao(faixas(2)));
        }
        Json com_vezes = falha;
        com_vezes["vezes"] = 1;
        // "vezes" 1 makes the fault fire once. The admin_delete afterwards clears it if the cycle
        // never reached that endpoint.
        backend_.injetar_falha(com_vezes);
        (void)ciclo();
        backend_.admin_delete("/admin/falhas");
    };
    // a primeira volta de cada falha abre o que fica aberto o programa todo
    for (int i = 0; i < static_cast<int>(falhas.size()); ++i) {
        rodada(i);
    }
    // The baseline is taken after one warm-up round per fault. Anything opened once and kept for
    // the whole run is already counted in it.
    const auto descritores = contar_entradas("/proc/self/fd");
    const auto threads = contar_entradas("/proc/self/task");
    // Four more rounds of every fault must leave both counts exactly at the baseline.
    for (int i = 0; i < 4 * static_cast<int>(falhas.size()); ++i) {
        rodada(i);
    }
    EXPECT_EQ(contar_entradas("/proc/self/fd"), descritores);
    EXPECT_EQ(contar_entradas("/proc/self/task"), threads);
    // 10 plays × 4 × 6 faults gives 240. That is a lower bound out of the 300 plays queued, so
    // most plays still reach the backend despite the faults.
    EXPECT_GE(backend_.admin_get("/admin/reproducoes").size(), 10u * 4 * falhas.size());
}

TEST_F(SincronizacaoTeste, ConexaoCaiDepoisDeTresDeDezERetomaNoCicloSeguinte) {
    ativar();
    publicar(Publicacao(faixas(1)));
    ASSERT_TRUE(ciclo().ok());
    Publicacao nova(faixas(10));
    publicar(nova);
    const auto& quarta = nova.faixas()[3].id;
    // The fourth of ten tracks is cut after 100 bytes, once.
    backend_.injetar_falha(
        {{"caminho", "/storage/v1/object/sign/faixas/" + radio_ + "/" + quarta + ".opus"},
         {"cortar_apos_bytes", 100},
         {"vezes", 1}});
    CapturaLog log;
    auto r = ciclo();
    ASSERT_TRUE(r.ok()) << r.erro().codigo;
    EXPECT_EQ(
        para_json(r.valor()).dump(),
        R"({"situacao":"baixando","versao_atual":1,"versao_publicada":2,"faltam":7,"trocou":false,"em_ms":1765000000000})");
    EXPECT_EQ(log.contar("[zafo_player_lib::api] [WARN] download interrompido: "), 1u);
    EXPECT_EQ(log.contar("[WARN] download interrompido; faltam 7 faixas"), 1u);
    EXPECT_EQ(guardado(cofre::ENTRADA_MANIFESTO)->versao, 1);
    // The partial download of the cut track is not left in the vault.
    EXPECT_FALSE(estado_->cofre().existe(quarta));

    auto depois = ciclo();
    ASSERT_TRUE(depois.ok());
    // In the following cycle the last sync request carries versao_local 2, the cut track is
    // downloaded, and the new version is promoted.
    EXPECT_EQ(backend_.requisicoes("/functions/v1/app-sync").back()["corpo_json"]["versao_local"],
              2);
    EXPECT_TRUE(depois->trocou);
    EXPECT_EQ(depois->versao_atual, 2);
    EXPECT_EQ(estado_->cofre().ler(quarta).valor(), nova.faixas()[3].bytes);
}

TEST_F(SincronizacaoTeste, FaixaComConteudoDiferenteNaoEGuardada) {
    ativar();
    Publicacao pub(faixas(2));
    publicar(pub);
    const auto& alvo = pub.faixas()[0].id;
    // The reply has status 200 but a body that does not match the manifest hash.
    backend_.injetar_falha(
        {{"caminho", "/storage/v1/object/sign/faixas/" + radio_ + "/" + alvo + ".opus"},
         {"status", 200},
         {"corpo", "outro conteúdo"},
         {"tipo_conteudo", "application/octet-stream"},
         {"vezes", 1}});
    CapturaLog log;
    auto r = ciclo();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->situacao, SituacaoSync::Baixando);
    EXPECT_EQ(r->faltam, 1u);
    // Nothing was ever promoted on this computer, so there is no current version yet.
    EXPECT_EQ(r->versao_atual, std::nullopt);
    EXPECT_FALSE(estado_->cofre().existe(alvo));
    EXPECT_EQ(log.contar("[ERROR] faixa " + alvo + " chegou diferente do publicado; descartada"),
              1u);
    // The mismatched track is discarded but not counted. Only the good one moves progress, to 1 of
    // 2.
    EXPECT_EQ(eventos("sync-progresso").back().dump(), R"({"feitas":1,"total":2})");

    // The one-shot fault is used up, so the next cycle gets the real bytes and promotes the
    // version.
    auto depois = ciclo();
    ASSERT_TRUE(depois.ok());
    EXPECT_TRUE(depois->trocou);
    EXPECT_TRUE(estado_->cofre().existe(alvo));
}

// A gravação da faixa anterior corre junto com o download da seguinte, mas o
// que a página vê é o de uma fase sequencial.
TEST_F(SincronizacaoTeste, ProgressoContaCadaFaixaAssimQueGuardada) {
    ativar();
    Publicacao pub(faixas(2));
    publicar(pub);
    const auto segunda = caminho_faixa(pub.faixas()[1].id);
    // A segunda faixa demora a chegar; a primeira já está no cofre antes disso.
    backend_.injetar_falha({{"caminho", segunda}, {"atraso_ms", 5000}, {"vezes", 1}});
    std::vector<std::size_t> respondidas_ao_avisar;
    // When progress reaches 1, this records how many requests for the second track the backend has
    // already logged. Zero means the first track was counted before the second download had been
    // answered.
    ao_progresso([&](const Json& p) {
        if (p["feitas"] == 1) {
            respondidas_ao_avisar.push_back(backend_.requisicoes(segunda).size());
        }
    });
    auto r = ciclo();
    ASSERT_TRUE(r.ok()) << r.erro().codigo;
    EXPECT_TRUE(r->trocou);
    EXPECT_EQ(respondidas_ao_avisar, std::vector<std::size_t>{0})
        << "o aviso da primeira faixa não espera o download da segunda";
    std::vector<std::string> progresso;
    for (const auto& p : eventos("sync-progresso")) {
        progresso.push_back(p.dump());
    }
    EXPECT_EQ(progresso,
              (std::vector<std::string>{R"({"feitas":0,"total":2})", R"({"feitas":1,"total":2})",
                                        R"({"feitas":2,"total":2})"}));
}

TEST_F(SincronizacaoTeste, GravacaoDeFaixaQueFalhaEncerraAFaseComCofre) {
    // Both blocks must end with this exact cofre error, not a network error.
    const api::ErroApi cofre_erro{
        "cofre", "Não consegui guardar a rádio neste computador. Confira o espaço em disco."};
    ativar();
    {
        SCOPED_TRACE("a última do lote falha e o lote seguinte ficaria sem internet");
        // With 21 tracks the URLs come in two lots, 20 and 1. Index 19 is the last track of the
        // first lot.
        Publicacao pub(faixas(21));
        publicar(pub);
        const auto& ultima = pub.faixas()[19].id;
        cofre_recusa(ultima);
        // The fault on the next URL request is armed only once the first track is counted. If a
        // second lot were ever requested, it would fail as a network error instead of a cofre
        // error.
        ao_progresso([&](const Json& p) {
            if (p["feitas"] == 1) {
                backend_.injetar_falha({{"caminho", "/functions/v1/midia-urls"},
                                        {"cortar_apos_bytes", 1},
                                        {"vezes", 1}});
            }
        });
        backend_.admin_delete("/admin/requisicoes");
        CapturaLog log;
        auto r = ciclo();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.erro(), cofre_erro);
        auto resultado = eventos("sync-resultado");
        ASSERT_EQ(resultado.size(), 1u);
        EXPECT_EQ(resultado[0]["mensagem"], cofre_erro.mensagem);
        // Only the first lot's URLs were requested. The vault failure ended the phase before the
        // second lot.
        EXPECT_EQ(backend_.requisicoes("/functions/v1/midia-urls").size(), 1u)
            << "nenhum lote novo depois da gravação que falhou";
        EXPECT_EQ(log.contar("[ERROR] não consegui guardar a faixa " + ultima + ": "), 1u);
        // Nineteen of the first lot were saved, and the refused twentieth was not counted.
        EXPECT_EQ(eventos("sync-progresso").back().dump(), R"({"feitas":19,"total":21})");
        EXPECT_FALSE(estado_->cofre().existe(ultima));
        // The pending manifest stays behind, because the version was never promoted.
        EXPECT_TRUE(estado_->cofre().existe(std::string(cofre::ENTRADA_PENDENTE)));
        backend_.admin_delete("/admin/falhas"); // o corte do lote que não chegou a ser pedido
    }
    {
        SCOPED_TRACE("a primeira falha enquanto a segunda ainda não chegou");
        // Assigning the recorder again drops the ao_progresso wrapper from the first block.
        contexto_.emitir = [this](const std::string& nome, const Json& dados) {
            std::lock_guard g(trava_);
            eventos_.emplace_back(nome, dados);
            return true;
        };
        Publicacao pub(faixas(3));
        publicar(pub);
        cofre_recusa(pub.faixas()[0].id);
        const auto segunda = caminho_faixa(pub.faixas()[1].id);
        // The second track is held for 8000 ms, and the first track's vault write is refused.
        backend_.injetar_falha({{"caminho", segunda}, {"atraso_ms", 8000}, {"vezes", 1}});
        backend_.admin_delete("/admin/requisicoes");
        CapturaLog log;
        auto r = ciclo();
        ASSERT_FALSE(r.ok()) << para_json(r.valor()).dump();
        EXPECT_EQ(r.erro(), cofre_erro);
        // The cycle returns before the backend has logged the delayed request, and the third track
        // is never asked for.
        EXPECT_TRUE(backend_.requisicoes(segunda).empty())
            << "o download em curso é abandonado, sem esperar a resposta";
        EXPECT_TRUE(backend_.requisicoes(caminho_faixa(pub.faixas()[2].id)).empty());
        for (const char* linha :
             {"falha ao baixar faixa", "download interrompido", "chegou diferente do publicado"}) {
            EXPECT_EQ(log.contar(linha), 0u) << "o download abandonado não é falha de rede";
        }
        // Nothing was saved, so progress never moves past 0/3.
        EXPECT_EQ(eventos("sync-progresso").back().dump(), R"({"feitas":0,"total":3})");
    }
}

TEST_F(SincronizacaoTeste, LotesDeVinteENegadasFicamFaltando) {
    ativar();
    publicar(Publicacao(faixas(45)));
    // The first lot's reply is replaced, once, with no items and two denied ids. The other two
    // lots go through normally.
    backend_.injetar_falha({{"caminho", "/functions/v1/midia-urls"},
                            {"status", 200},
                            {"corpo", {{"itens", Json::array()}, {"negadas", {"a", "b"}}}},
                            {"vezes", 1}});
    CapturaLog log;
    auto r = ciclo();
    ASSERT_TRUE(r.ok());
    std::vector<std::size_t> lotes;
    for (const auto& req : backend_.requisicoes("/functions/v1/midia-urls")) {
        lotes.push_back(req["corpo_json"]["faixa_ids"].size());
    }
    // 45 tracks are asked for in lots of 20, 20 and 5.
    EXPECT_EQ(lotes, (std::vector<std::size_t>{20, 20, 5}));
    // All 20 tracks of the replaced lot stay missing. The warning reports the 2 denied ids.
    EXPECT_EQ(r->faltam, 20u);
    EXPECT_EQ(log.contar("[WARN] 2 faixas negadas pelo servidor (fora da publicação)"), 1u);
}

TEST_F(SincronizacaoTeste, ServidorDesligaOComputador) {
    struct Caso {
        const char* nome;
        std::function<void()> desligar;
        std::string codigo;
    };
    // The two cases are a 401 on sync carrying token_invalido, and a revocation done on the
    // backend.
    const std::vector<Caso> casos = {
        {"token inválido",
         [this] {
             backend_.injetar_falha(
                 {{"caminho", "/functions/v1/app-sync"},
                  {"status", 401},
                  {"corpo", {{"erro", "Token inválido."}, {"codigo", "token_invalido"}}},
                  {"vezes", 1}});
         },
         "token_invalido"},
        {"revogado no painel",
         [this] {
             backend_.admin_post("/admin/revogar", {{"email", "loja@exemplo.com"}});
         },
         "revogado"},
    };
    publicar(Publicacao(faixas(1)));
    for (const auto& caso : casos) {
        // Each case activates again first, so both start from a computer that syncs successfully.
        ativar();
        ASSERT_TRUE(ciclo().ok()) << caso.nome;
        caso.desligar();
        backend_.admin_delete("/admin/requisicoes");
        CapturaLog log;
        auto r = ciclo();
        ASSERT_FALSE(r.ok()) << caso.nome;
        EXPECT_EQ(r.erro().codigo, caso.codigo) << caso.nome;
        EXPECT_EQ(eventos("sync-resultado")[0]["codigo"], caso.codigo);
        // The activation entry is removed, but the manifest and the tracks stay in the vault.
        EXPECT_FALSE(estado_->cofre().existe(std::string(ativacao::ENTRADA))) << caso.nome;
        EXPECT_TRUE(guardado(cofre::ENTRADA_MANIFESTO).has_value()) << "manifesto e faixas ficam";
        EXPECT_EQ(log.contar("servidor desligou este computador (" + caso.codigo +
                             "); voltando à ativação"),
                  1u);
        // After the shutdown no heartbeat and no log upload are sent in that cycle.
        EXPECT_TRUE(backend_.requisicoes("/functions/v1/app-heartbeat").empty());
        EXPECT_TRUE(backend_.requisicoes("/functions/v1/app-logs").empty());
    }
}

TEST_F(SincronizacaoTeste, CofreQueNaoGravaDaErroCofre) {
    ativar();
    publicar(Publicacao(faixas(1)));
    // A directory in place of the pending manifest's temporary file makes the first vault write
    // fail.
    std::filesystem::create_directory(estado_->pasta_cofre / "manifesto-pendente.tmp");
    CapturaLog log;
    auto r = ciclo();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(
        r.erro(),
        (api::ErroApi{
            "cofre", "Não consegui guardar a rádio neste computador. Confira o espaço em disco."}));
    // The failure is logged once as an error at the vault write and once as a sync warning.
    EXPECT_EQ(log.contar("[ERROR] não consegui gravar manifesto-pendente no cofre: "), 1u);
    EXPECT_EQ(log.contar("[zafo_player_lib] [WARN] sincronização falhou: cofre"), 1u);
}

TEST_F(SincronizacaoTeste, DoisCiclosAoMesmoTempo) {
    ativar();
    backend_.injetar_falha(
        {{"caminho", "/functions/v1/app-sync"}, {"atraso_ms", 1500}, {"vezes", 1}});
    // executar_ciclo is called directly, not through ciclo(), so the recorded events are not
    // cleared between the two runs.
    std::thread primeiro([this] { (void)executar_ciclo(*estado_, contexto_); });
    // Espera o primeiro ciclo estar de fato no meio do pedido ao backend.
    while (!estado_->sincronizando) {
        std::this_thread::yield();
    }
    // The second run finds the flag set and returns em_andamento right away, without sending a
    // result event.
    auto segundo = executar_ciclo(*estado_, contexto_);
    primeiro.join();
    ASSERT_FALSE(segundo.ok());
    EXPECT_EQ(segundo.erro(),
              (api::ErroApi{"em_andamento", "A sincronização já está em andamento."}));
    EXPECT_EQ(eventos("sync-resultado").size(), 1u) << "só o primeiro ciclo avisa";
    EXPECT_FALSE(estado_->sincronizando);
}

// Um ciclo que lança solta a trava: o próximo roda em vez de dar em_andamento.
TEST_F(SincronizacaoTeste, CicloQueLancaSoltaATrava) {
    ativar();
    auto relogio = contexto_.agora_ms;
    // The clock throws on its first use inside the cycle, and the exception comes out of ciclo().
    contexto_.agora_ms = []() -> std::int64_t { throw std::runtime_error("relógio quebrado"); };
    EXPECT_THROW((void)ciclo(), std::runtime_error);
    // The flag is false even though the cycle ended by throwing.
    EXPECT_FALSE(estado_->sincronizando);
    contexto_.agora_ms = relogio;
    auto r = ciclo();
    ASSERT_TRUE(r.ok()) << r.erro().codigo;
    // With the clock restored the next cycle runs. Nothing is published, so it ends as
    // SemPublicacao.
    EXPECT_EQ(r.valor().situacao, SituacaoSync::SemPublicacao);
}

TEST_F(SincronizacaoTeste, SemInternetPulaHeartbeatEFila) {
    ativar();
    // The base URL points away from the local backend, so every request fails with sem_internet.
    contexto_.config.url_base = "http://127.0.0.1:9";
    auto r = ciclo();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro().codigo, "sem_internet");
    // With sync unreachable the heartbeat never reaches the backend.
    EXPECT_TRUE(backend_.requisicoes("/functions/v1/app-heartbeat").empty());
}

TEST_F(SincronizacaoTeste, FaixaEstragadaNoCofreVoltaNoCicloSeguinte) {
    ativar();
    Publicacao pub(faixas(2));
    publicar(pub);
    ASSERT_TRUE(ciclo().ok());
    struct Caso {
        const char* nome;
        std::function<void(std::string&)> estragar;
        bool curta; // a sincronização vê sozinha; as outras só a leitura descobre
    };
    const std::vector<Caso> casos = {
        {"vazia, como a queda de energia deixa", [](std::string& b) { b.clear(); }, true},
        {"menor que cabeçalho e tag", [](std::string& b) { b.resize(cofre::SOBRECARGA - 1); },
         true},
        {"mágico errado", [](std::string& b) { b[0] = 'X'; }, false},
        {"um bit trocado", [](std::string& b) { b.back() ^= 1; }, false},
    };
    const auto& faixa = pub.faixas()[0];
    // The test edits the first track's vault file directly, for each kind of damage in turn.
    const auto arquivo = estado_->pasta_cofre / faixa.id;
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        std::string bytes = teste::ler_texto(arquivo);
        caso.estragar(bytes);
        teste::gravar_texto(arquivo, bytes);
        CapturaLog log;
        // Damage that keeps the right size passes the sync check. The first cycle reports nothing
        // missing, and only the read detects the damage and deletes the file.
        if (!caso.curta) {
            auto r = ciclo();
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r->faltam, 0u); // do tamanho certo: ninguém a leu ainda
            EXPECT_FALSE(ler_faixa(estado_->cofre(), faixa.id).ok());
            EXPECT_EQ(log.contar("[WARN] faixa " + faixa.id +
                                 " estragada no cofre; apagada para a próxima sincronização "
                                 "baixar de novo"),
                      1u);
            EXPECT_FALSE(estado_->cofre().existe(faixa.id));
        }
        // Each case must cost exactly one storage request: the damaged track, downloaded again.
        auto antes = backend_.requisicoes("/storage/*").size();
        auto r = ciclo();
        ASSERT_TRUE(r.ok()) << r.erro().codigo;
        EXPECT_EQ(r->faltam, 0u);
        EXPECT_FALSE(r->trocou);
        EXPECT_EQ(backend_.requisicoes("/storage/*").size(), antes + 1);
        // The track read back must be the original again, and the untouched second track must be
        // unaffected.
        auto lida = ler_faixa(estado_->cofre(), faixa.id);
        ASSERT_TRUE(lida.ok()) << lida.erro();
        EXPECT_EQ(lida.valor(), faixa.bytes);
        EXPECT_EQ(ler_faixa(estado_->cofre(), pub.faixas()[1].id).valor(), pub.faixas()[1].bytes);
    }
}

TEST_F(SincronizacaoTeste, LeituraSoApagaFaixaBaixadaQueExisteEEstaEstragada) {
    const std::string importada(64, 'a');
    // A name in the downloaded-track layout that was never written to the vault.
    const std::string baixada = "3f1c2a9e-0000-4000-8000-000000000001";
    ASSERT_TRUE(estado_->cofre().gravar(importada, "audio importado").ok());
    ASSERT_TRUE(estado_->cofre().gravar(cofre::ENTRADA_MANIFESTO, "{}").ok());
    // Flips the last bit of an imported entry and of the manifest entry, so reading either one
    // fails.
    for (const auto& nome : {importada, std::string(cofre::ENTRADA_MANIFESTO)}) {
        auto arquivo = estado_->pasta_cofre / nome;
        std::string bytes = teste::ler_texto(arquivo);
        bytes.back() ^= 1;
        teste::gravar_texto(arquivo, bytes);
    }
    CapturaLog log;
    // Importada: não há de onde baixá-la de novo. Fora de forma de faixa: não é faixa.
    for (const auto& nome : {importada, std::string(cofre::ENTRADA_MANIFESTO)}) {
        auto r = ler_faixa(estado_->cofre(), nome);
        ASSERT_FALSE(r.ok());
        // Both reads fail with the decryption error, but neither file is deleted.
        EXPECT_EQ(r.erro(), "falha ao cifrar ou decifrar (arquivo alterado?)");
        EXPECT_TRUE(estado_->cofre().existe(nome)) << nome;
    }
    // Ausente: erro de arquivo, nada a apagar.
    EXPECT_FALSE(ler_faixa(estado_->cofre(), baixada).ok());
    EXPECT_EQ(log.contar("[WARN]"), 0u);
}

// Aos pedaços, a tag só é conferida na última parte: é ali que a faixa
// baixada estragada sai do cofre, e a importada fica.
TEST_F(SincronizacaoTeste, FaixaEmPartesEstragadaSaiDoCofreNaUltimaParte) {
    const std::string importada(64, 'b');
    const std::string baixada = "3f1c2a9e-0000-4000-8000-000000000002";
    // 100 000 bytes, so the content is read in several 16 KiB parts. The flipped byte sits in the
    // middle of the file.
    const std::string conteudo(100'000, 'f');
    CapturaLog log;
    for (const auto& [nome, apaga] : {std::pair{baixada, true}, std::pair{importada, false}}) {
        ASSERT_TRUE(estado_->cofre().gravar(nome, conteudo).ok());
        auto arquivo = estado_->pasta_cofre / nome;
        std::string bytes = teste::ler_texto(arquivo);
        bytes[bytes.size() / 2] ^= 1;
        teste::gravar_texto(arquivo, bytes);

        // Opening succeeds and reports the full size, so the damage is not caught at open.
        auto faixa = abrir_faixa(estado_->cofre(), nome);
        ASSERT_TRUE(faixa.ok()) << nome;
        EXPECT_EQ(faixa->tamanho(), conteudo.size());
        std::string parte(16 * 1024, '\0');
        std::size_t entregues = 0;
        Resultado<std::size_t, std::string> lidos = std::size_t{0};
        // The loop ends on a read error or on a zero-byte read. Here it must end on the error.
        while ((lidos = faixa->ler(parte)) && lidos.valor() > 0) {
            entregues += lidos.valor();
        }
        ASSERT_FALSE(lidos.ok()) << nome;
        EXPECT_EQ(lidos.erro(), "falha ao cifrar ou decifrar (arquivo alterado?)");
        // Fewer bytes than the full content were delivered before the failure.
        EXPECT_LT(entregues, conteudo.size());
        // Only the downloaded track is removed from the vault; the imported one stays.
        EXPECT_EQ(estado_->cofre().existe(nome), !apaga) << nome;
    }
    EXPECT_EQ(
        log.contar("[WARN] faixa " + baixada +
                   " estragada no cofre; apagada para a próxima sincronização baixar de novo"),
        1u);
    // Each of the two failed reads logs one error. Only the downloaded track also logs the
    // deletion warning.
    EXPECT_EQ(log.contar("[ERROR] falha ao ler a faixa"), 2u);
}

} // namespace
} // namespace zafo::sincronizacao
