// Download de um manifesto pendente de 40 faixas de 4 MiB pelo ciclo de
// sincronização (SHA-256 e gravação cifrada incluídos), contra o curl
// buscando os mesmos arquivos um depois do outro, na mesma execução.
// Com --com-medidor, o medidor de volume roda em fundo durante o ciclo, com
// 40 faixas Opus de verdade esperando medida no mesmo cofre.
#include "../tests/core/apoio.hpp"
#include "../tests/core/apoio_backend.hpp"
#include "app/inicio.hpp"
#include "ativacao/ativacao.hpp"
#include "base/fio.hpp"
#include "base/hash.hpp"
#include "base/json.hpp"
#include "base/versao.hpp"
#include "intensidade/medidor.hpp"
#include "plataforma/linux/protecao_chave_linux.hpp"
#include "sincronizacao/ciclo.hpp"

#include <chrono>
#include <cstdio>
#include <random>
#include <string_view>

namespace {

// Sets 40 tracks of 4 MiB each (4 << 20 = 4194304 bytes), 160 MiB in total.
constexpr int FAIXAS = 40;
constexpr std::size_t TAMANHO = 4u << 20;

// Puts the index in both the first and last groups of the id: i = 3 gives
// be9c0003-0000-4000-8000-000000000003.
std::string uuid(int i) {
    char s[37];
    std::snprintf(s, sizeof s, "%08x-0000-4000-8000-%012x", 0xbe9c0000u + i, i);
    return s;
}

double segundos_desde(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Faixas importadas (nome = SHA-256) para o medidor ter o que fazer.
bool semear_faixas_para_medir(const zafo::cofre::Cofre& cofre,
                              const zafo::teste::PastaTemporaria& pasta) {
    // Each track is 60 s of stereo 48 kHz pink noise made by sox and encoded by opusenc. The first
    // failing command or write stops the seeding and returns false.
    for (int i = 0; i < FAIXAS; ++i) {
        auto wav = (pasta / (std::to_string(i) + ".wav")).string();
        auto opus = (pasta / (std::to_string(i) + ".opus")).string();
        auto gerar = "sox -n -r 48000 -c 2 -b 16 '" + wav +
                     "' synth 60 pinknoise vol 0.3 && opusenc --quiet '" + wav + "' '" + opus + "'";
        if (std::system(gerar.c_str()) != 0) {
            return false;
        }
        auto bytes = zafo::teste::ler_texto(opus);
        // Stores each track under the SHA-256 hex of its bytes, the naming the header gives for
        // imported tracks.
        if (!cofre.gravar(zafo::sha256_hex(bytes), bytes)) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const bool com_medidor = argc > 1 && std::string_view(argv[1]) == "--com-medidor";
    using namespace zafo;
    // Creates a local backend with one account. The first radio id returned is the one the folder
    // is published to below.
    teste::BackendLocal backend;
    auto radio = backend.criar_conta("bench@exemplo.com", "senha-boa", {"Bench"})[0];
    teste::PastaTemporaria publicacao;
    Json faixas = Json::array();
    // The fixed seed 7 makes the 160 MiB of content identical on every run. Eight random bytes per
    // step fill 4 MiB exactly.
    std::mt19937_64 gerador(7);
    for (int i = 0; i < FAIXAS; ++i) {
        std::string bytes(TAMANHO, '\0');
        for (std::size_t k = 0; k < TAMANHO; k += 8) {
            auto v = gerador();
            std::memcpy(bytes.data() + k, &v, 8);
        }
        teste::gravar_texto(publicacao / (uuid(i) + ".opus"), bytes);
        // Each entry carries the SHA-256 of its file, so the cycle's SHA-256 step has a value to
        // compare against.
        faixas.push_back({{"id", uuid(i)},
                          {"tipo", "musica"},
                          {"titulo", "F"},
                          {"duracao_ms", 1000},
                          {"sha256_opus", sha256_hex(bytes)}});
    }
    Json m = {{"formato", 1},
              {"radio",
               {{"id", "x"}, {"slug", "b"}, {"nome", "Bench"}, {"cores", {"#000000", "#ffffff"}}}},
              {"versao", 1},
              {"gerado_em", "2026-12-01T10:00:00Z"},
              {"regras", Json::object()},
              {"faixas", faixas}};
    teste::gravar_texto(publicacao / "manifesto.json", m.dump());
    // Publishes the folder holding manifesto.json and the .opus files to that radio, so the cycle
    // finds a pending manifest.
    backend.admin_post("/admin/publicacoes",
                       {{"radio_id", radio}, {"pasta", publicacao.caminho().string()}});

    teste::PastaTemporaria dados;
    // Feeds key protection a fixed secret, so the app state can be prepared without user
    // interaction.
    plataforma::ProtecaoMaquinaUsuario p([] { return Resultado<std::string, int>("bench"); }, 1);
    auto estado = std::move(preparar_estado(dados.caminho(), p, VERSAO_APP).valor());
    api::ConfigBackend config{backend.url(), BACKEND_CHAVE_PUBLICA};
    // Activation stores a token in the vault. Both the curl baseline and the cycle depend on it.
    auto token = ativacao::ativar(*estado, config, "bench@exemplo.com", "senha-boa", std::nullopt);
    if (!token) {
        std::fprintf(stderr, "ativação falhou: %s\n", token.erro().mensagem.c_str());
        return 1;
    }

    // Linha de base: os mesmos endereços, pelo curl, numa só conexão reaproveitada.
    std::string ids;
    Json pedido_ids = Json::array();
    std::string comando = "curl -s --fail";
    // Requests URLs in batches of 20 ids: for 40 tracks, one call covers 0 to 19 and one covers 20
    // to 39.
    for (int lote = 0; lote < FAIXAS; lote += 20) {
        Json lista = Json::array();
        for (int i = lote; i < std::min(FAIXAS, lote + 20); ++i) {
            lista.push_back(uuid(i));
        }
        auto r = api::chamar_funcao(*estado->cliente, config, "midia-urls",
                                    ativacao::ler_ativacao(estado->cofre())->token,
                                    Json{{"faixa_ids", lista}}, api::qualquer_objeto);
        for (const auto& item : r.valor()["itens"]) {
            // Puts every URL into one curl command with each output discarded, so only the
            // transfer is measured.
            comando += " -o /dev/null '" + item["url"].get<std::string>() + "'";
        }
    }
    // The clock starts after the URL calls, so it covers only curl itself.
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(comando.c_str()) != 0) {
        std::fprintf(stderr, "curl falhou\n");
        return 1;
    }
    double curl_s = segundos_desde(t0);

    // Vive até o _Exit do fim: a thread dele não para.
    zafo::intensidade::Medidor* medidor = nullptr;
    // Declared outside the if so the generated files outlive the seeding.
    teste::PastaTemporaria sons;
    if (com_medidor) {
        if (!semear_faixas_para_medir(estado->cofre(), sons)) {
            std::fprintf(stderr, "não consegui gerar as faixas para o medidor\n");
            return 1;
        }
        medidor = new zafo::intensidade::Medidor(estado->cofre());
        // Starts the meter's thread. The progress callback below wakes it, so measuring competes
        // with the download.
        if (!zafo::lancar_fio(medidor->fio())) {
            return 1;
        }
    }

    std::vector<double> marcas;
    auto inicio = std::chrono::steady_clock::now();
    // The clock function always returns 0. The event callback records when each sync-progresso
    // event arrives and returns true for every event.
    sincronizacao::ContextoSync contexto{config, [] { return std::int64_t{0}; },
                                         [&](const std::string& evento, const Json&) {
                                             if (evento == "sync-progresso") {
                                                 marcas.push_back(segundos_desde(inicio));
                                                 if (medidor) {
                                                     medidor->avisar();
                                                 }
                                             }
                                             return true;
                                         }};
    t0 = std::chrono::steady_clock::now();
    // The callback captured inicio by reference, so resetting it here makes the marks relative to
    // the start of the cycle.
    inicio = t0;
    auto r = sincronizacao::executar_ciclo(*estado, contexto);
    double ciclo_s = segundos_desde(t0);
    // A cycle that fails or does not report trocou did not finish the radio, so its time is not
    // reported.
    if (!r || !r->trocou) {
        std::fprintf(stderr, "o ciclo não completou a rádio\n");
        return 1;
    }
    if (marcas.size() > 1) {
        std::printf("primeiro aviso de progresso em %.3f s; última faixa guardada em %.3f s\n",
                    marcas.front(), marcas.back());
    }
    // Totals 40 × 4 MiB = 160 MiB. For a 4 s cycle that is 40 MiB/s.
    double mib = FAIXAS * (TAMANHO / (1024.0 * 1024.0));
    std::printf("curl (só baixar):             %6.2f s  %7.1f MiB/s\n", curl_s, mib / curl_s);
    std::printf("ciclo (baixar+SHA+cifrar+gravar): %6.2f s  %7.1f MiB/s\n", ciclo_s, mib / ciclo_s);
    // The time ratio curl/cycle equals the throughput ratio cycle/curl: curl at 2 s against a 4 s
    // cycle gives 0.50.
    std::printf("razão de vazão ciclo/curl: %.2f (meta: 0.7 ou mais)\n", curl_s / ciclo_s);
    if (medidor) {
        std::printf("medidor de volume em fundo: %d faixas medidas ao fim do ciclo\n",
                    medidor->consultar({})["medidas"].get<int>());
        // _Exit does not flush stdio, so every stream is flushed first.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
