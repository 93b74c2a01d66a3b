// Carga no cliente HTTP compartilhado: entradas, sinais de vida e downloads ao
// mesmo tempo, contra o backend local em 127.0.0.1. Feito para rodar sob os
// sanitizadores (scripts/estresse-sanitizadores); fora da bateria comum.
#include "api/backend.hpp"
#include "apoio.hpp"
#include "apoio_backend.hpp"
#include "base/hash.hpp"
#include "base/versao.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace zafo {
namespace {

using Relogio = std::chrono::steady_clock;

// These counts are per thread, and the final checks multiply them to get the expected totals.
constexpr int ENTRADAS_POR_THREAD = 6;
constexpr int SINAIS_POR_THREAD = 40;
constexpr int VOLTAS_DE_DOWNLOAD = 6;
constexpr int FAIXAS = 4;
constexpr std::size_t TAMANHO_FAIXA = 768 * 1024;
// Limite da carga toda, folgado para os sanitizadores em 2 núcleos ocupados.
constexpr auto PRAZO = std::chrono::minutes(4);

// Builds a UUID-shaped id of 36 characters plus the terminator. For example, i = 2 gives
// "5a000002-0000-4000-8000-000000000002".
std::string id_faixa(int i) {
    char s[37];
    std::snprintf(s, sizeof s, "%08x-0000-4000-8000-%012x", 0x5a000000 + i, i);
    return s;
}

class EstresseCliente : public ::testing::Test {
protected:
    // Creates an account with one radio and writes FAIXAS files of TAMANHO_FAIXA bytes, along with
    // their SHA-256 digests and a manifest. It then publishes the folder and builds the shared
    // client.
    void SetUp() override {
        // Só 127.0.0.1: nenhum proxy do ambiente entra no caminho.
        for (const char* v :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            ::unsetenv(v);
        }
        radio_ = backend_.criar_conta("carga@exemplo.com", "senha-boa", {"Carga"})[0];
        Json faixas = Json::array();
        for (int i = 0; i < FAIXAS; ++i) {
            std::string bytes(TAMANHO_FAIXA, '\0');
            for (std::size_t k = 0; k < bytes.size(); ++k) {
                // Adding i * 7 gives each track a different byte pattern, so every file has its
                // own digest and a mixed-up download is caught.
                bytes[k] = static_cast<char>((k * 31 + static_cast<std::size_t>(i) * 7) & 0xff);
            }
            digestos_[id_faixa(i)] = sha256_hex(bytes);
            teste::gravar_texto(pasta_ / (id_faixa(i) + ".opus"), bytes);
            faixas.push_back({{"id", id_faixa(i)},
                              {"tipo", "musica"},
                              {"titulo", "Carga " + std::to_string(i)},
                              {"duracao_ms", 1000},
                              {"sha256_opus", digestos_[id_faixa(i)]}});
        }
        // versao 1 here matches the versao_manifesto that the heartbeat threads send.
        Json m = {{"formato", 1},
                  {"radio",
                   {{"id", "x"},
                    {"slug", "carga"},
                    {"nome", "Carga"},
                    {"cores", {"#112233", "#445566"}}}},
                  {"versao", 1},
                  {"gerado_em", "2026-12-01T10:00:00Z"},
                  {"regras", Json::object()},
                  {"faixas", faixas}};
        teste::gravar_texto(pasta_ / "manifesto.json", m.dump());
        // The backend serves the published tracks from this folder.
        backend_.admin_post("/admin/publicacoes",
                            {{"radio_id", radio_}, {"pasta", pasta_.caminho().string()}});
        auto cliente = api::ClienteHttp::criar(VERSAO_APP);
        ASSERT_TRUE(cliente.ok()) << cliente.erro();
        cliente_ = std::move(cliente.valor());
        config_ = {backend_.url(), BACKEND_CHAVE_PUBLICA};
    }

    // Entrada por senha e ativação com o id de máquina dado; o token do aparelho.
    Resultado<std::string, std::string> ativar(const std::string& id_maquina) {
        // A password login followed by app-ativar with the login's access_token. Each failure is
        // prefixed with the step that failed.
        auto login = api::entrar_com_senha(*cliente_, config_, "carga@exemplo.com", "senha-boa",
                                           api::qualquer_objeto);
        if (!login) {
            return falha("entrada: " + login.erro().codigo);
        }
        Json pedido = {
            {"id_maquina", id_maquina}, {"nome_pc", "Caixa"}, {"versao_app", VERSAO_APP}};
        auto r = api::chamar_funcao(*cliente_, config_, "app-ativar",
                                    (*login)["access_token"].get<std::string>(), pedido,
                                    api::qualquer_objeto);
        if (!r) {
            return falha("app-ativar: " + r.erro().codigo);
        }
        return (*r)["token_dispositivo"].get<std::string>();
    }

    teste::BackendLocal backend_;
    teste::PastaTemporaria pasta_;
    std::string radio_;
    std::map<std::string, std::string> digestos_;
    std::unique_ptr<api::ClienteHttp> cliente_;
    api::ConfigBackend config_;
};

TEST_F(EstresseCliente, EntradasSinaisDeVidaEDownloadsAoMesmoTempo) {
    // The first activation's device token is shared by all the heartbeat and midia-urls calls
    // below.
    auto token = ativar(std::string(64, 'a'));
    ASSERT_TRUE(token.ok()) << token.erro();
    Json ids = Json::array();
    for (int i = 0; i < FAIXAS; ++i) {
        ids.push_back(id_faixa(i));
    }
    // The media URLs are fetched once, before any thread starts. The download threads only read
    // this result.
    auto midia = api::chamar_funcao(*cliente_, config_, "midia-urls", *token, {{"faixa_ids", ids}},
                                    api::qualquer_objeto);
    ASSERT_TRUE(midia.ok()) << midia.erro().codigo;
    ASSERT_EQ((*midia)["itens"].size(), static_cast<std::size_t>(FAIXAS));

    // Every loop checks this shared deadline. A loop cut short leaves its counter below the
    // expected total, and that is what the "passou do prazo" messages report.
    const auto limite = Relogio::now() + PRAZO;
    std::mutex trava;
    std::vector<std::string> falhas;
    auto anotar = [&](const std::string& f) {
        std::lock_guard g(trava);
        falhas.push_back(f);
    };
    std::atomic<int> entradas{0}, sinais{0}, downloads{0};
    std::vector<std::thread> threads;
    // Two rounds of three threads each, so six threads use the same cliente_ at the same time.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < ENTRADAS_POR_THREAD && Relogio::now() < limite; ++i) {
                // Um id de máquina por thread: uma ativação não derruba a da outra.
                auto r = ativar(std::string(63, 'b') + static_cast<char>('0' + t));
                r ? void(++entradas) : anotar(r.erro());
            }
        });
        threads.emplace_back([&] {
            Json corpo = {{"faixa_atual_id", id_faixa(0)},
                          {"versao_manifesto", 1},
                          {"versao_app", VERSAO_APP}};
            // These heartbeats run with the first token while the other threads activate other
            // machine ids on the same account.
            for (int i = 0; i < SINAIS_POR_THREAD && Relogio::now() < limite; ++i) {
                auto r = api::chamar_funcao(*cliente_, config_, "app-heartbeat", *token, corpo,
                                            api::qualquer_objeto);
                r ? void(++sinais) : anotar("app-heartbeat: " + r.erro().codigo);
            }
        });
        threads.emplace_back([&] {
            for (int volta = 0; volta < VOLTAS_DE_DOWNLOAD && Relogio::now() < limite; ++volta) {
                for (const auto& item : (*midia)["itens"]) {
                    std::string corpo;
                    auto r =
                        cliente_->baixar(item["url"].get<std::string>(), std::chrono::seconds(900),
                                         {nullptr, [&](const char* d, std::size_t n) {
                                              corpo.append(d, n);
                                              return true;
                                          }});
                    const std::string id = item["id"].get<std::string>();
                    // A transport error and a status other than 200 are both recorded as failures,
                    // with different text.
                    if (!r || r.valor() != 200) {
                        anotar("download de " + id +
                               (r ? " com status " + std::to_string(r.valor())
                                  : ": " + r.erro().texto));
                    } else if (sha256_hex(corpo) != digestos_.at(id)) {
                        anotar("download de " + id + " chegou diferente");
                    } else {
                        ++downloads;
                    }
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // gtest evaluates the streamed message only when the check fails, so front() runs only on a
    // non-empty list.
    EXPECT_TRUE(falhas.empty()) << falhas.size() << " falhas; a primeira: " << falhas.front();
    EXPECT_EQ(entradas, 2 * ENTRADAS_POR_THREAD) << "a carga passou do prazo";
    EXPECT_EQ(sinais, 2 * SINAIS_POR_THREAD) << "a carga passou do prazo";
    // 2 × 6 × 4 = 48 verified downloads.
    EXPECT_EQ(downloads, 2 * VOLTAS_DE_DOWNLOAD * FAIXAS) << "a carga passou do prazo";
    // The backend's own count must match the client's 80 successes, so no heartbeat was sent twice
    // or lost.
    EXPECT_EQ(backend_.requisicoes("/functions/v1/app-heartbeat").size(),
              static_cast<std::size_t>(2 * SINAIS_POR_THREAD));
}

} // namespace
} // namespace zafo
