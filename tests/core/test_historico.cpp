// A fila de reproduções no disco e a subida dela ao backend local de verdade.
#include "apoio.hpp"
#include "apoio_backend.hpp"
#include "app/comandos_historico.hpp"
#include "app/inicio.hpp"
#include "ativacao/ativacao.hpp"
#include "base/json.hpp"
#include "base/versao.hpp"
#include "historico/envio.hpp"
#include "historico/fila.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/erro_sistema.hpp"
#include "plataforma/linux/protecao_chave_linux.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <optional>
#include <regex>
#include <set>
#include <sys/syscall.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

namespace zafo::historico {
namespace {

using teste::BackendLocal;
using teste::CapturaLog;
using teste::gravar_texto;
using teste::ler_texto;
using teste::PastaTemporaria;

// Tests the on-disk play queue and its upload to a real local backend. registrar_reproducao
// appends one JSON line per play, but only while an activation is stored, and trims the file to
// the newest 100 000 records when the Acaso trim draw returns 0. ler_fila skips lines it cannot
// parse. enviar_fila sends the queue in batches of TAMANHO_LOTE and rewrites the file every
// lotes_por_regravacao accepted batches, keeping lines appended during a request. Helpers build
// deterministic records, fix the random source, and drop per-thread file-permission capabilities
// so permission errors occur even under root.
constexpr const char* RADIO_DA_ATIVACAO = "radio-da-ativacao";

// Gives a protection object whose machine-id callback always returns the same string.
plataforma::ProtecaoMaquinaUsuario protecao_teste() {
    return plataforma::ProtecaoMaquinaUsuario(
        [] { return Resultado<std::string, int>(std::string("maquina-de-teste")); }, 1000);
}

// On failure it records a gtest failure and returns null, which FilaTeste::SetUp then asserts
// against.
std::unique_ptr<EstadoApp> novo_estado(const PastaTemporaria& dados) {
    auto p = protecao_teste();
    auto e = preparar_estado(dados.caminho(), p, VERSAO_APP);
    if (!e) {
        ADD_FAILURE() << e.erro();
        return nullptr;
    }
    return std::move(e.valor());
}

// Ids previsíveis e o sorteio da aparagem fixo.
Acaso acaso_fixo(std::uint8_t sorteio) {
    // The counter is shared through shared_ptr, so copies of the returned Acaso continue one
    // sequence: id-1, id-2, and so on.
    auto contador = std::make_shared<std::atomic<int>>(0);
    return {[contador] { return "id-" + std::to_string(++*contador); },
            [sorteio] { return sorteio; }};
}

// Ids come from system randomness, but the trim draw is fixed at 1, and
// AparagemQuandoOSorteioDaZero shows that only 0 trims.
Acaso acaso_sem_aparar() {
    Acaso a = acaso_do_sistema();
    a.sorteio_aparar = [] { return std::uint8_t{1}; };
    return a;
}

// Splits on newline. A trailing newline adds no empty last element, a final unterminated piece is
// kept, and blank lines in the middle stay as empty strings. For example, "a\nb" gives {a, b} and
// "a\n" gives {a}.
std::vector<std::string> linhas_de(const std::filesystem::path& caminho) {
    std::vector<std::string> linhas;
    std::string texto = ler_texto(caminho);
    std::size_t inicio = 0;
    while (inicio < texto.size()) {
        auto fim = texto.find('\n', inicio);
        if (fim == std::string::npos) {
            linhas.push_back(texto.substr(inicio));
            break;
        }
        linhas.push_back(texto.substr(inicio, fim - inicio));
        inicio = fim + 1;
    }
    return linhas;
}

// Builds a deterministic record: the id is six-digit zero padded (51 gives fila-000051), the track
// cycles over n % 7, and every record with n % 5 == 0 is marked skipped.
Registro registro_n(int n) {
    char id[32];
    std::snprintf(id, sizeof id, "fila-%06d", n);
    return {id,
            {"faixa-" + std::to_string(n % 7), std::string(RADIO_DA_ATIVACAO), "musica",
             "2025-03-01T12:00:00Z", 180000, n % 5 == 0}};
}

// The range is half-open, [de, ate), so registros(0, 1234) yields 1234 records.
std::vector<Registro> registros(int de, int ate) {
    std::vector<Registro> v;
    for (int n = de; n < ate; ++n) {
        v.push_back(registro_n(n));
    }
    return v;
}

// Assumes para_linha succeeds for these records, since valor() is taken unchecked.
std::string texto_da_fila(const std::vector<Registro>& v) {
    std::string s;
    for (const auto& r : v) {
        s += para_linha(r).valor() + "\n";
    }
    return s;
}

// The play has no radio_id, so the stored line gets the activation's radio, as
// ReproducaoGuardadaDuranteOPedidoFica checks.
Reproducao reproducao(std::string faixa = "faixa-1") {
    return {std::move(faixa), std::nullopt, "musica", "2025-03-01T12:00:00Z", 1000, false};
}

std::vector<std::string> ids(const std::vector<Registro>& v) {
    std::vector<std::string> saida;
    for (const auto& r : v) {
        saida.push_back(r.id_local);
    }
    return saida;
}

// Roda `trabalho` numa thread sem as capacidades que deixam root ignorar as
// permissões de arquivo (elas valem por thread), e devolve o resultado.
template <class Trabalho> auto respeitando_permissoes(Trabalho trabalho) {
    // The optional avoids needing a default-constructible result type, and the worker thread fills
    // it.
    std::optional<std::invoke_result_t<Trabalho>> resultado;
    std::thread([&] {
        // Version 3 uses two data words, and pid 0 addresses the calling thread.
        __user_cap_header_struct cabecalho{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct dados[2]{};
        // If capget fails, trabalho still runs with the thread's capabilities unchanged.
        if (syscall(SYS_capget, &cabecalho, dados) == 0) {
            // Only the effective set changes, and both DAC capabilities are numbered below 32, so
            // they live in word 0.
            dados[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
            EXPECT_EQ(syscall(SYS_capset, &cabecalho, dados), 0);
        }
        resultado.emplace(trabalho());
    }).join();
    // join returns only after the thread has emplaced the result.
    return std::move(*resultado);
}

// ---------------------------------------------------------------------------
// Guardar na fila (sem rede).

class FilaTeste : public ::testing::Test {
protected:
    // No activation is stored here, so registrar_reproducao keeps nothing until ativar_sem_rede
    // runs.
    void SetUp() override {
        estado_ = novo_estado(dados_);
        ASSERT_TRUE(estado_);
    }

    // Writes an activation straight into the vault without contacting any backend; its radio is
    // RADIO_DA_ATIVACAO.
    void ativar_sem_rede() {
        ativacao::Ativacao a{"disp-1", RADIO_DA_ATIVACAO, "Loja", "loja", "token-secreto-123", 1};
        ASSERT_TRUE(ativacao::gravar_ativacao(estado_->cofre(), a).ok());
    }

    const std::filesystem::path& fila() const { return estado_->caminho_fila; }

    PastaTemporaria dados_;
    std::unique_ptr<EstadoApp> estado_;
};

// Each parsed play is appended as one line with members in a fixed order. The cases show several
// rules: durations are clamped to 0 to 4 500 000 ms, a missing or null duration omits the member,
// a null radio becomes the activation's, a radio given by the page is kept, and unknown members
// are dropped. acaso_fixo numbers the ids, so case i gets id-(i+1).
TEST_F(FilaTeste, LinhaDoRegistroComLimitesERadioDaAtivacao) {
    ativar_sem_rede();
    struct Caso {
        const char* nome;
        Json reproducao;
        std::string linha;
    };
    const std::vector<Caso> casos = {
        {"duração negativa vira 0",
         {{"faixa_id", "f1"}, {"tipo", "musica"}, {"tocou_em", "T1"}, {"duracao_tocada_ms", -5}},
         R"({"id_local":"id-1","faixa_id":"f1","radio_id":"radio-da-ativacao","tipo":"musica","tocou_em":"T1","duracao_tocada_ms":0,"pulada":false})"},
        {"duração acima de 75 minutos vira 4 500 000",
         {{"faixa_id", "f1"},
          {"tipo", "musica"},
          {"tocou_em", "T1"},
          {"duracao_tocada_ms", 9000000}},
         R"({"id_local":"id-2","faixa_id":"f1","radio_id":"radio-da-ativacao","tipo":"musica","tocou_em":"T1","duracao_tocada_ms":4500000,"pulada":false})"},
        {"duração no limite fica",
         {{"faixa_id", "f1"},
          {"tipo", "musica"},
          {"tocou_em", "T1"},
          {"duracao_tocada_ms", 4500000}},
         R"({"id_local":"id-3","faixa_id":"f1","radio_id":"radio-da-ativacao","tipo":"musica","tocou_em":"T1","duracao_tocada_ms":4500000,"pulada":false})"},
        {"sem duração, sem o membro",
         {{"faixa_id", "f1"}, {"tipo", "comercial"}, {"tocou_em", "T1"}},
         R"({"id_local":"id-4","faixa_id":"f1","radio_id":"radio-da-ativacao","tipo":"comercial","tocou_em":"T1","pulada":false})"},
        {"duração null, sem o membro",
         {{"faixa_id", "f1"},
          {"tipo", "vinheta"},
          {"tocou_em", "T1"},
          {"duracao_tocada_ms", nullptr}},
         R"({"id_local":"id-5","faixa_id":"f1","radio_id":"radio-da-ativacao","tipo":"vinheta","tocou_em":"T1","pulada":false})"},
        {"rádio null usa a da ativação",
         {{"faixa_id", "f1"}, {"radio_id", nullptr}, {"tipo", "aviso"}, {"tocou_em", "T1"}},
         R"({"id_local":"id-6","faixa_id":"f1","radio_id":"radio-da-ativacao","tipo":"aviso","tocou_em":"T1","pulada":false})"},
        {"rádio dada pela página fica",
         {{"faixa_id", "f1"},
          {"radio_id", "outra"},
          {"tipo", "musica"},
          {"tocou_em", "T1"},
          {"pulada", true}},
         R"({"id_local":"id-7","faixa_id":"f1","radio_id":"outra","tipo":"musica","tocou_em":"T1","pulada":true})"},
        {"membros desconhecidos e ordem da página não importam",
         {{"pulada", true},
          {"extra", 1},
          {"tocou_em", "2025-01-02T03:04:05.678Z"},
          {"tipo", "musica_marca"},
          {"faixa_id", "f9"},
          {"duracao_tocada_ms", 1234}},
         R"({"id_local":"id-8","faixa_id":"f9","radio_id":"radio-da-ativacao","tipo":"musica_marca","tocou_em":"2025-01-02T03:04:05.678Z","duracao_tocada_ms":1234,"pulada":true})"},
    };
    Acaso acaso = acaso_fixo(1);
    // The file grows by exactly one line per case, so linhas.back() is the line just written.
    for (std::size_t i = 0; i < casos.size(); ++i) {
        auto r = reproducao_de_json(casos[i].reproducao);
        ASSERT_TRUE(r.ok()) << casos[i].nome << ": " << r.erro();
        ASSERT_TRUE(registrar_reproducao(*estado_, r.valor(), acaso).ok()) << casos[i].nome;
        auto linhas = linhas_de(fila());
        ASSERT_EQ(linhas.size(), i + 1) << casos[i].nome;
        EXPECT_EQ(linhas.back(), casos[i].linha) << casos[i].nome;
    }
    // Every append ends its line, so the file finishes with a newline.
    EXPECT_EQ(ler_texto(fila()).back(), '\n');
}

// Without activation the call still reports success, but the queue file is not even created.
TEST_F(FilaTeste, SemAtivacaoNadaFicaGuardado) {
    ASSERT_TRUE(registrar_reproducao(*estado_, reproducao(), acaso_fixo(0)).ok());
    EXPECT_FALSE(std::filesystem::exists(fila()));
}

// Fifty ids drawn from system randomness must all have the lowercase version-4 form and must all
// differ.
TEST_F(FilaTeste, IdLocalEUuidVersao4Minusculo) {
    ativar_sem_rede();
    Acaso acaso = acaso_sem_aparar();
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(registrar_reproducao(*estado_, reproducao(), acaso).ok());
    }
    // The third group must start with 4 (the version), and the fourth with 8, 9, a or b (the
    // variant).
    const std::regex forma("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    auto lidos = ler_fila(fila());
    ASSERT_EQ(lidos.size(), 50u);
    std::set<std::string> distintos;
    for (const auto& r : lidos) {
        EXPECT_TRUE(std::regex_match(r.id_local, forma)) << r.id_local;
        distintos.insert(r.id_local);
    }
    EXPECT_EQ(distintos.size(), 50u);
}

// Formats 16 bytes as 8-4-4-4-12 hex, forcing the version nibble to 4 and the top variant bits to
// binary 10. All zeros give 4000 and 8000; all 0xff give 4fff and bfff. With i*17 the bytes run
// 00, 11, through ff, so byte 6 (0x66) becomes 0x46 and byte 8 (0x88) keeps its value.
TEST(Uuid, BitsDeVersaoEVariante) {
    std::uint8_t zeros[16] = {};
    std::uint8_t uns[16];
    std::fill(std::begin(uns), std::end(uns), std::uint8_t{0xff});
    std::uint8_t sequencia[16];
    for (int i = 0; i < 16; ++i) {
        sequencia[i] = static_cast<std::uint8_t>(i * 17);
    }
    EXPECT_EQ(uuid_v4(zeros), "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(uuid_v4(uns), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(uuid_v4(sequencia), "00112233-4455-4677-8899-aabbccddeeff");
}

// The file ends in half a line. The append must first end that line so the new record sits on its
// own line. The broken line stays in the file, and ler_fila skips it and returns the good record
// and the new one.
TEST_F(FilaTeste, UltimaLinhaIncompletaEConsertadaEPulada) {
    ativar_sem_rede();
    std::string boa = para_linha(registro_n(1)).valor();
    std::string pela_metade = R"({"id_local":"fila-000002","faixa_id":"fai)";
    gravar_texto(fila(), boa + "\n" + pela_metade);

    ASSERT_TRUE(registrar_reproducao(*estado_, reproducao("nova"), acaso_fixo(1)).ok());

    auto linhas = linhas_de(fila());
    ASSERT_EQ(linhas.size(), 3u);
    EXPECT_EQ(linhas[0], boa);
    EXPECT_EQ(linhas[1], pela_metade);
    EXPECT_EQ(linhas[2].rfind(R"({"id_local":"id-1","faixa_id":"nova",)", 0), 0u) << linhas[2];
    auto lidos = ler_fila(fila());
    ASSERT_EQ(lidos.size(), 2u);
    EXPECT_EQ(lidos[0], registro_n(1));
    EXPECT_EQ(lidos[1].reproducao.faixa_id, "nova");
}

// Both an empty file and one already ending in a newline must be appended to without any blank
// line appearing.
TEST_F(FilaTeste, ArquivoVazioOuCompletoNaoGanhaLinhaEmBranco) {
    ativar_sem_rede();
    for (std::string inicial : {std::string(), para_linha(registro_n(1)).valor() + "\n"}) {
        gravar_texto(fila(), inicial);
        ASSERT_TRUE(registrar_reproducao(*estado_, reproducao(), acaso_fixo(1)).ok());
        std::string texto = ler_texto(fila());
        EXPECT_EQ(texto.find("\n\n"), std::string::npos) << texto;
        EXPECT_NE(texto.front(), '\n');
        EXPECT_EQ(linhas_de(fila()).size(), inicial.empty() ? 1u : 2u);
    }
}

// Each case sits between two good lines, so a parsed middle line reads as 3 records and a skipped
// one as 2. id_local, faixa_id, tipo, tocou_em and a boolean pulada are required. radio_id and
// duration may be null but not of another type, a fractional duration is rejected, and a trailing
// carriage return is tolerated.
TEST_F(FilaTeste, LeituraPulaLinhasRuins) {
    const std::string boa = para_linha(registro_n(1)).valor();
    struct Caso {
        const char* nome;
        std::string linha;
        bool lida;
    };
    const std::vector<Caso> casos = {
        {"vazia", "", false},
        {"só \\r", "\r", false},
        {"não é JSON", "isto não é json", false},
        {"arranjo", "[1,2]", false},
        {"sem id_local", R"({"faixa_id":"f","tipo":"musica","tocou_em":"T","pulada":false})",
         false},
        {"sem pulada", R"({"id_local":"a","faixa_id":"f","tipo":"musica","tocou_em":"T"})", false},
        {"pulada em texto",
         R"({"id_local":"a","faixa_id":"f","tipo":"musica","tocou_em":"T","pulada":"não"})", false},
        {"duração fracionária",
         R"({"id_local":"a","faixa_id":"f","tipo":"musica","tocou_em":"T","duracao_tocada_ms":1.5,"pulada":false})",
         false},
        {"rádio numérica",
         R"({"id_local":"a","faixa_id":"f","radio_id":7,"tipo":"musica","tocou_em":"T","pulada":false})",
         false},
        {"tipo null",
         R"({"id_local":"a","faixa_id":"f","tipo":null,"tocou_em":"T","pulada":false})", false},
        {"mínima",
         R"({"id_local":"a","faixa_id":"f","tipo":"musica","tocou_em":"T","pulada":false})", true},
        {"opcionais null",
         R"({"id_local":"a","faixa_id":"f","radio_id":null,"tipo":"musica","tocou_em":"T","duracao_tocada_ms":null,"pulada":true})",
         true},
        {"terminada em \\r", boa + "\r", true},
    };
    for (const auto& caso : casos) {
        gravar_texto(fila(), boa + "\n" + caso.linha + "\n" + boa + "\n");
        EXPECT_EQ(ler_fila(fila()).size(), caso.lida ? 3u : 2u) << caso.nome;
    }
}

// A line outside UTF-8 makes ler_fila return nothing and ler_fila_para_regravar fail. Draw 0 would
// trim, but the file cannot be read, so the new line is only appended and the old bytes stay as a
// prefix.
TEST_F(FilaTeste, ArquivoForaDeUtf8EFilaVaziaMasRecebeLinhasNovas) {
    ativar_sem_rede();
    std::string ruim = para_linha(registro_n(1)).valor() + "\n\xff\xfe\n";
    gravar_texto(fila(), ruim);
    EXPECT_TRUE(ler_fila(fila()).empty());
    EXPECT_FALSE(ler_fila_para_regravar(fila()).ok());
    ASSERT_TRUE(registrar_reproducao(*estado_, reproducao(), acaso_fixo(0)).ok());
    std::string depois = ler_texto(fila());
    ASSERT_GT(depois.size(), ruim.size());
    // Acrescentada, e a aparagem não regravou o que não conseguiu ler.
    EXPECT_EQ(depois.substr(0, ruim.size()), ruim);
}

// Unlike an unreadable file, a missing file lets ler_fila_para_regravar succeed with an empty
// list.
TEST_F(FilaTeste, ArquivoAusenteEFilaVazia) {
    EXPECT_TRUE(ler_fila(fila()).empty());
    auto r = ler_fila_para_regravar(fila());
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.valor().empty());
}

// With 99 999 old records plus the new one the total is exactly 100 000, so nothing is dropped.
// With 100 000 old records the oldest is dropped and fila-000001 comes first. Draws 1 and 255
// never trim.
TEST_F(FilaTeste, AparagemQuandoOSorteioDaZero) {
    ativar_sem_rede();
    struct Caso {
        int inicial;
        std::uint8_t sorteio;
        std::size_t final;
        std::string primeiro;
    };
    const std::vector<Caso> casos = {
        // 100 050 mais a nova: ficam as 100 000 mais novas, a nova por último.
        {100050, 0, 100000, "fila-000051"},   {100050, 1, 100051, "fila-000000"},
        {100050, 255, 100051, "fila-000000"}, {99999, 0, 100000, "fila-000000"},
        {100000, 0, 100000, "fila-000001"},
    };
    for (const auto& caso : casos) {
        gravar_texto(fila(), texto_da_fila(registros(0, caso.inicial)));
        ASSERT_TRUE(
            registrar_reproducao(*estado_, reproducao("a-mais-nova"), acaso_fixo(caso.sorteio))
                .ok());
        auto lidos = ler_fila(fila());
        ASSERT_EQ(lidos.size(), caso.final) << caso.inicial << "/" << int(caso.sorteio);
        EXPECT_EQ(lidos.front().id_local, caso.primeiro);
        EXPECT_EQ(lidos.back().reproducao.faixa_id, "a-mais-nova");
        // The second to last is always the newest old record, so the new line landed after all of
        // them.
        EXPECT_EQ(lidos[lidos.size() - 2].id_local, registro_n(caso.inicial - 1).id_local);
    }
    // Trimming writes through the temporary path, and no file may be left there afterwards.
    EXPECT_FALSE(std::filesystem::exists(plataforma::caminho_temporario(fila())));
}

// A directory at the queue path makes the append fail with EISDIR. The bridge command answers with
// a refusal whose JSON is the system error text, and logs it once at ERROR. The dispatcher runs
// tasks inline.
TEST_F(FilaTeste, FalhaDeArquivoRecusaComOTextoDoErro) {
    ativar_sem_rede();
    std::filesystem::create_directory(fila());
    auto catalogo = catalogo_da_pagina();
    registrar_comandos_historico(catalogo, *estado_,
                                 {api::config_backend, acaso_fixo(1), [](auto t) { t(); }});
    CapturaLog log;
    auto preparado = catalogo.preparar(
        "registrar_reproducao",
        {{"reproducao", {{"faixa_id", "f"}, {"tipo", "musica"}, {"tocou_em", "T"}}}});
    ASSERT_TRUE(std::holds_alternative<const ponte::Comando*>(preparado));
    auto resposta = std::get<const ponte::Comando*>(preparado)->executar(
        {{"reproducao", {{"faixa_id", "f"}, {"tipo", "musica"}, {"tocou_em", "T"}}}});
    ASSERT_EQ(resposta.tipo, ponte::Resposta::Tipo::Recusa);
    const std::string texto = plataforma::texto_erro_sistema(EISDIR);
    EXPECT_EQ(resposta.json, texto);
    EXPECT_EQ(log.contar("[zafo_player_lib] [ERROR] não consegui guardar o histórico: " + texto),
              1u);
}

// The trim fails because its temporary path is a directory, but the append already happened. The
// call reports the EISDIR text, and the file holds 100 001 records ending with the new one.
TEST_F(FilaTeste, FalhaAoApararRecusaMasALinhaFica) {
    ativar_sem_rede();
    gravar_texto(fila(), texto_da_fila(registros(0, 100000)));
    std::filesystem::create_directory(plataforma::caminho_temporario(fila()));
    CapturaLog log;
    auto r = registrar_reproducao(*estado_, reproducao("nova"), acaso_fixo(0));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro(), plataforma::texto_erro_sistema(EISDIR));
    EXPECT_EQ(log.contar("[zafo_player_lib] [ERROR] não consegui guardar o histórico: "), 1u);
    auto lidos = ler_fila(fila());
    ASSERT_EQ(lidos.size(), 100001u);
    EXPECT_EQ(lidos.back().reproducao.faixa_id, "nova");
}

// With the file write-only for the owner and DAC capabilities dropped, the append succeeds and the
// trim's read fails with EACCES. The command then refuses with that text. Permissions are restored
// before the file is read back.
TEST_F(FilaTeste, FalhaAoLerNaAparagemRecusaComOTextoDoErro) {
    ativar_sem_rede();
    auto catalogo = catalogo_da_pagina();
    registrar_comandos_historico(catalogo, *estado_,
                                 {api::config_backend, acaso_fixo(0), [](auto t) { t(); }});
    const Json args = {
        {"reproducao", {{"faixa_id", "nova"}, {"tipo", "musica"}, {"tocou_em", "T"}}}};
    auto preparado = catalogo.preparar("registrar_reproducao", args);
    ASSERT_TRUE(std::holds_alternative<const ponte::Comando*>(preparado));
    // Só escrita: a linha entra no fim, mas a leitura da aparagem falha.
    gravar_texto(fila(), "");
    // std::filesystem::permissions replaces the bits by default, so the owner loses read
    // permission here.
    std::filesystem::permissions(fila(), std::filesystem::perms::owner_write);
    CapturaLog log;
    // The command runs on a thread without DAC override, so the read fails even when the tests run
    // as root.
    auto resposta = respeitando_permissoes(
        [&] { return std::get<const ponte::Comando*>(preparado)->executar(args); });
    std::filesystem::permissions(fila(), std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_write);

    ASSERT_EQ(resposta.tipo, ponte::Resposta::Tipo::Recusa);
    const std::string texto = plataforma::texto_erro_sistema(EACCES);
    EXPECT_EQ(resposta.json, texto);
    EXPECT_EQ(log.contar("[zafo_player_lib] [ERROR] não consegui guardar o histórico: " + texto),
              1u);
    auto lidos = ler_fila(fila());
    ASSERT_EQ(lidos.size(), 1u);
    EXPECT_EQ(lidos[0].reproducao.faixa_id, "nova");
}

// Eight threads each append 150 lines of more than 200 bytes. The file must end with exactly 1200
// complete, parseable lines, so no two appends interleave.
TEST_F(FilaTeste, VariasAoMesmoTempoNaoSeMisturam) {
    ativar_sem_rede();
    constexpr int THREADS = 8;
    constexpr int POR_THREAD = 150;
    std::vector<std::thread> threads;
    std::atomic<int> falhas{0};
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            Acaso acaso = acaso_sem_aparar();
            for (int i = 0; i < POR_THREAD; ++i) {
                std::string faixa = "t" + std::to_string(t) + "-" + std::string(200, 'x');
                falhas += !registrar_reproducao(*estado_, reproducao(faixa), acaso).ok();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(falhas.load(), 0);
    EXPECT_EQ(linhas_de(fila()).size(), std::size_t{THREADS * POR_THREAD});
    EXPECT_EQ(ler_fila(fila()).size(), std::size_t{THREADS * POR_THREAD});
}

// preparar refuses malformed arguments with status 400 before any work runs. Accepted commands are
// asynchronous and answer JSON null. A negative integer duration is accepted, but 2^63, one past
// the largest signed 64-bit value, is refused.
TEST_F(FilaTeste, PonteRecusaReproducaoMalFormada) {
    auto catalogo = catalogo_da_pagina();
    std::vector<std::function<void()>> tarefas;
    registrar_comandos_historico(
        catalogo, *estado_,
        {api::config_backend, acaso_fixo(1), [&](auto t) { tarefas.push_back(std::move(t)); }});
    const Json base = {{"faixa_id", "f"}, {"tipo", "musica"}, {"tocou_em", "T"}};
    // com and sem build a reproducao from base with one member set or removed.
    auto com = [&](const char* nome, Json valor) {
        Json r = base;
        r[nome] = std::move(valor);
        return Json{{"reproducao", r}};
    };
    auto sem = [&](const char* nome) {
        Json r = base;
        r.erase(nome);
        return Json{{"reproducao", r}};
    };
    struct Caso {
        const char* nome;
        std::string comando;
        Json args;
        bool aceito;
    };
    const std::vector<Caso> casos = {
        {"sem argumento", "registrar_reproducao", Json::object(), false},
        {"não objeto", "registrar_reproducao", {{"reproducao", "texto"}}, false},
        {"sem faixa_id", "registrar_reproducao", sem("faixa_id"), false},
        {"sem tipo", "registrar_reproducao", sem("tipo"), false},
        {"sem tocou_em", "registrar_reproducao", sem("tocou_em"), false},
        {"faixa_id número", "registrar_reproducao", com("faixa_id", 3), false},
        {"radio_id número", "registrar_reproducao", com("radio_id", 3), false},
        {"duração fracionária", "registrar_reproducao", com("duracao_tocada_ms", 1.5), false},
        {"duração em texto", "registrar_reproducao", com("duracao_tocada_ms", "10"), false},
        {"duração além de 64 bits", "registrar_reproducao",
         com("duracao_tocada_ms", std::uint64_t{1} << 63), false},
        {"pulada null", "registrar_reproducao", com("pulada", nullptr), false},
        {"pulada número", "registrar_reproducao", com("pulada", 1), false},
        {"mínima", "registrar_reproducao", Json{{"reproducao", base}}, true},
        {"duração negativa", "registrar_reproducao", com("duracao_tocada_ms", -1), true},
        {"faixaId número", "informar_tocando", {{"faixaId", 5}}, false},
        {"sem faixaId", "informar_tocando", Json::object(), false},
        {"faixaId null", "informar_tocando", {{"faixaId", nullptr}}, true},
        {"faixaId texto", "informar_tocando", {{"faixaId", "a"}}, true},
    };
    for (const auto& caso : casos) {
        auto preparado = catalogo.preparar(caso.comando, caso.args);
        EXPECT_EQ(std::holds_alternative<const ponte::Comando*>(preparado), caso.aceito)
            << caso.nome;
        // A refused case has no command to run, so the loop moves on.
        if (auto* recusa = std::get_if<ponte::RecusaPonte>(&preparado)) {
            EXPECT_EQ(recusa->status, 400) << caso.nome;
            continue;
        }
        auto* comando = std::get<const ponte::Comando*>(preparado);
        EXPECT_EQ(comando->onde, ponte::Onde::Assincrono);
        auto resposta = comando->executar(caso.args);
        EXPECT_EQ(resposta.tipo, ponte::Resposta::Tipo::Json) << caso.nome;
        EXPECT_TRUE(resposta.json.is_null()) << caso.nome;
    }
    // Sem ativação nada foi guardado; o sinal de vida foi disparado uma vez (nada -> "a").
    EXPECT_FALSE(std::filesystem::exists(fila()));
    EXPECT_EQ(tarefas.size(), 1u);
}

// ---------------------------------------------------------------------------
// Subida ao backend.

class EnvioTeste : public FilaTeste {
protected:
    // Activates against the local backend and keeps the stored activation, so its radio, device id
    // and token can be checked.
    void SetUp() override {
        FilaTeste::SetUp();
        config_ = {backend_.url(), BACKEND_CHAVE_PUBLICA};
        backend_.criar_conta("loja@exemplo.com", "senha-boa", {"Loja Centro"});
        auto r = ativacao::ativar(*estado_, config_, "loja@exemplo.com", "senha-boa", std::nullopt);
        ASSERT_TRUE(r.ok()) << r.erro().mensagem;
        registro_ = *ativacao::ler_ativacao(estado_->cofre());
    }

    // Sem o cliente (e suas conexões abertas) antes do backend, ele encerra na hora.
    void TearDown() override { estado_.reset(); }

    // Gives the size of the logs array in each recorded app-logs request.
    std::vector<std::size_t> lotes_recebidos() const {
        std::vector<std::size_t> tamanhos;
        for (const auto& r : backend_.requisicoes("/functions/v1/app-logs")) {
            tamanhos.push_back(r["corpo_json"]["logs"].size());
        }
        return tamanhos;
    }

    std::size_t gravadas_no_backend() const {
        return backend_.admin_get("/admin/reproducoes").size();
    }

    // A set of ids proves each record arrived; gravadas_no_backend counts rows, which catches
    // duplicates.
    std::set<std::string> ids_no_backend() const {
        std::set<std::string> s;
        for (const auto& r : backend_.admin_get("/admin/reproducoes")) {
            s.insert(r["id_local"].get<std::string>());
        }
        return s;
    }

    // Declared in the derived class, so it is destroyed before the base's estado_; TearDown resets
    // estado_ first to reverse that order.
    BackendLocal backend_;
    api::ConfigBackend config_;
    ativacao::Ativacao registro_;
};

// Batches hold at most 500, so 1234 goes as 500, 500 and 234, and a complete upload empties the
// file. Rows pile up in the backend across cases, so base keeps each case's ids new and the counts
// are compared with antes.
TEST_F(EnvioTeste, LotesDeQuinhentosAteEsvaziar) {
    struct Caso {
        int na_fila;
        std::vector<std::size_t> lotes;
    };
    const std::vector<Caso> casos = {
        {0, {}}, {1, {1}}, {499, {499}}, {500, {500}}, {501, {500, 1}}, {1234, {500, 500, 234}},
    };
    int base = 0;
    for (const auto& caso : casos) {
        backend_.admin_delete("/admin/requisicoes");
        std::size_t antes = gravadas_no_backend();
        gravar_texto(fila(), texto_da_fila(registros(base, base + caso.na_fila)));
        CapturaLog log;
        enviar_fila(*estado_, config_);
        EXPECT_EQ(lotes_recebidos(), caso.lotes) << caso.na_fila;
        EXPECT_EQ(ler_texto(fila()), "") << caso.na_fila;
        EXPECT_EQ(gravadas_no_backend(), antes + caso.na_fila);
        // One INFO line with the total appears only when something was sent; an empty queue logs
        // nothing.
        EXPECT_EQ(log.contar("[zafo_player_lib] [INFO] " + std::to_string(caso.na_fila) +
                             " registros do histórico enviados"),
                  caso.na_fila > 0 ? 1u : 0u);
        EXPECT_EQ(log.contar("[WARN]"), 0u);
        base += caso.na_fila;
    }
}

// Batches follow queue order from the oldest, and each sent element equals the JSON of its queue
// line.
TEST_F(EnvioTeste, LotesVaoDosMaisAntigosNaOrdemDaFila) {
    auto fila_inicial = registros(0, 1234);
    gravar_texto(fila(), texto_da_fila(fila_inicial));
    enviar_fila(*estado_, config_);
    std::vector<std::string> enviados;
    for (const auto& r : backend_.requisicoes("/functions/v1/app-logs")) {
        EXPECT_EQ(r["cabecalhos"]["authorization"], "[oculto]");
        for (const auto& log : r["corpo_json"]["logs"]) {
            enviados.push_back(log["id_local"].get<std::string>());
        }
    }
    EXPECT_EQ(enviados, ids(fila_inicial));
    auto primeiro = backend_.requisicoes("/functions/v1/app-logs")[0]["corpo_json"]["logs"][0];
    EXPECT_EQ(primeiro, nlohmann::json::parse(para_linha(fila_inicial[0]).valor()));
}

// The first rule only delays and is used up by the first request, so the 500 hits the second. The
// first 500 are accepted and removed, the other 734 stay, and no success line is written.
TEST_F(EnvioTeste, Status500NoSegundoLoteDeixaOsUltimos734) {
    auto fila_inicial = registros(0, 1234);
    gravar_texto(fila(), texto_da_fila(fila_inicial));
    // A primeira falha casa com o primeiro pedido e some; a segunda pega o segundo.
    backend_.injetar_falha({{"caminho", "/functions/v1/app-logs"}, {"atraso_ms", 1}, {"vezes", 1}});
    backend_.injetar_falha({{"caminho", "/functions/v1/app-logs"},
                            {"status", 500},
                            {"corpo", {{"erro", "fora"}, {"codigo", "interno"}}},
                            {"vezes", 1}});
    CapturaLog log;
    enviar_fila(*estado_, config_);

    EXPECT_EQ(lotes_recebidos(), (std::vector<std::size_t>{500, 500}));
    std::vector<Registro> restantes(fila_inicial.begin() + 500, fila_inicial.end());
    EXPECT_EQ(ler_fila(fila()), restantes);
    EXPECT_EQ(gravadas_no_backend(), 500u);
    EXPECT_EQ(log.contar("[zafo_player_lib] [WARN] histórico não subiu agora (interno); fica "
                         "guardado"),
              1u);
    // The api layer logs its own warning alongside the history one.
    EXPECT_EQ(log.contar("[zafo_player_lib::api] [WARN] servidor respondeu 500: interno"), 1u);
    EXPECT_EQ(log.contar("registros do histórico enviados"), 0u);

    // O ciclo seguinte leva o resto.
    enviar_fila(*estado_, config_);
    EXPECT_EQ(ler_texto(fila()), "");
    EXPECT_EQ(gravadas_no_backend(), 1234u);
    // The next run sends only the 734 that were left.
    EXPECT_EQ(log.contar("[zafo_player_lib] [INFO] 734 registros do histórico enviados"), 1u);
}

// Any failure of the single request leaves the file byte for byte as it was, logs the mapped code
// once, and never logs the token. A 400 without erro maps to recusado; a 200 that is not an
// object, or that has a counter in text, maps to interno.
TEST_F(EnvioTeste, FalhasDoPedidoDeixamAFilaComoEstava) {
    struct Caso {
        const char* nome;
        nlohmann::json falha;
        std::string codigo;
    };
    const std::vector<Caso> casos = {
        {"500", {{"status", 500}, {"corpo", "<html>fora</html>"}}, "interno"},
        {"503", {{"status", 503}}, "interno"},
        {"429", {{"status", 429}}, "muitas_tentativas"},
        {"400 sem erro", {{"status", 400}, {"corpo", {{"codigo", "x"}}}}, "recusado"},
        {"403 revogado",
         {{"status", 403}, {"corpo", {{"erro", "Desligado."}, {"codigo", "revogado"}}}},
         "revogado"},
        {"200 que não é objeto", {{"status", 200}, {"corpo", nlohmann::json::array()}}, "interno"},
        {"200 com contador em texto",
         {{"status", 200}, {"corpo", {{"recebidos", "10"}}}},
         "interno"},
        {"resposta cortada", {{"cortar_apos_bytes", 3}}, "sem_internet"},
    };
    const std::string texto_inicial = texto_da_fila(registros(0, 20));
    for (const auto& caso : casos) {
        gravar_texto(fila(), texto_inicial);
        nlohmann::json falha = caso.falha;
        falha["caminho"] = "/functions/v1/app-logs";
        falha["vezes"] = 1;
        backend_.injetar_falha(falha);
        CapturaLog log;
        enviar_fila(*estado_, config_);
        EXPECT_EQ(ler_texto(fila()), texto_inicial) << caso.nome;
        EXPECT_EQ(log.contar("[zafo_player_lib] [WARN] histórico não subiu agora (" + caso.codigo +
                             "); fica guardado"),
                  1u)
            << caso.nome;
        EXPECT_EQ(log.contar(registro_.token), 0u);
    }
}

// A 200 carrying an empty object counts as accepted, and the queue is emptied.
TEST_F(EnvioTeste, RespostaSemContadoresValeComoAceita) {
    gravar_texto(fila(), texto_da_fila(registros(0, 3)));
    backend_.injetar_falha({{"caminho", "/functions/v1/app-logs"},
                            {"status", 200},
                            {"corpo", nlohmann::json::object()},
                            {"vezes", 1}});
    enviar_fila(*estado_, config_);
    EXPECT_EQ(ler_texto(fila()), "");
}

// A closed port gives one network warning from the api layer plus the sem_internet history
// warning, and the file is untouched.
TEST_F(EnvioTeste, SemInternetDeixaTudoNaFila) {
    const std::string texto_inicial = texto_da_fila(registros(0, 10));
    gravar_texto(fila(), texto_inicial);
    CapturaLog log;
    enviar_fila(*estado_, {"http://127.0.0.1:1", BACKEND_CHAVE_PUBLICA});
    EXPECT_EQ(ler_texto(fila()), texto_inicial);
    EXPECT_EQ(log.contar("[zafo_player_lib::api] [WARN] falha de rede: "), 1u);
    EXPECT_EQ(log.contar("[zafo_player_lib] [WARN] histórico não subiu agora (sem_internet); fica "
                         "guardado"),
              1u);
}

// Guarda uma reprodução noutra thread, como um comando da página, e espera
// que termine: só termina se a fila estiver solta. Com a fila presa o prazo
// vence e o teste falha, sem travar (a thread é juntada depois do envio).
class GuardarDeOutraThread {
public:
    GuardarDeOutraThread(EstadoApp& estado, std::string faixa) : estado_(estado), faixa_(faixa) {}
    ~GuardarDeOutraThread() { juntar(); }

    // Supports one call per object, because a second get_future on the same promise throws. If the
    // 30 s wait runs out, ASSERT returns early and the thread is joined later by juntar or by the
    // destructor.
    void guardar_e_esperar() {
        auto pronto = promessa_.get_future();
        thread_ = std::thread([this] {
            promessa_.set_value(
                registrar_reproducao(estado_, reproducao(faixa_), acaso_sem_aparar()).ok());
        });
        ASSERT_EQ(pronto.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "a fila ficou presa durante o pedido";
        EXPECT_TRUE(pronto.get());
    }
    // Joins only while the thread is joinable, so calling it again, or from the destructor, is
    // harmless.
    void juntar() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    EstadoApp& estado_;
    std::string faixa_;
    std::promise<bool> promessa_;
    std::thread thread_;
};

// A play stored while the 300-record batch is in flight survives the rewrite that removes the sent
// records. It keeps the activation's radio and is sent exactly once, in the next run.
TEST_F(EnvioTeste, ReproducaoGuardadaDuranteOPedidoFica) {
    gravar_texto(fila(), texto_da_fila(registros(0, 300)));
    GuardarDeOutraThread outra(*estado_, "durante-o-envio");
    GanchosEnvio ganchos;
    int pedidos = 0;
    ganchos.antes_do_pedido = [&] {
        ++pedidos;
        outra.guardar_e_esperar();
    };
    enviar_fila(*estado_, config_, ganchos);
    outra.juntar();

    // 300 records fit in one batch, so the hook runs once.
    EXPECT_EQ(pedidos, 1);
    EXPECT_EQ(lotes_recebidos(), (std::vector<std::size_t>{300}));
    auto restantes = ler_fila(fila());
    ASSERT_EQ(restantes.size(), 1u);
    EXPECT_EQ(restantes[0].reproducao.faixa_id, "durante-o-envio");
    EXPECT_EQ(restantes[0].reproducao.radio_id, registro_.radio_id);
    EXPECT_EQ(gravadas_no_backend(), 300u);

    enviar_fila(*estado_, config_);
    EXPECT_EQ(ler_texto(fila()), "");
    EXPECT_EQ(ids_no_backend().count(restantes[0].id_local), 1u);
}

// 500 records fill exactly one batch. The play stored during it goes out as a second batch of 1 in
// the same run, so the file ends empty.
TEST_F(EnvioTeste, GuardadaDuranteUmLoteCheioEntraNoLoteSeguinte) {
    gravar_texto(fila(), texto_da_fila(registros(0, 500)));
    GuardarDeOutraThread outra(*estado_, "durante");
    GanchosEnvio ganchos;
    bool primeira = true;
    ganchos.antes_do_pedido = [&] {
        if (std::exchange(primeira, false)) {
            outra.guardar_e_esperar();
        }
    };
    enviar_fila(*estado_, config_, ganchos);
    outra.juntar();
    EXPECT_EQ(lotes_recebidos(), (std::vector<std::size_t>{500, 1}));
    EXPECT_EQ(ler_texto(fila()), "");
    EXPECT_EQ(gravadas_no_backend(), 501u);
}

TEST_F(EnvioTeste, RespostaPerdidaDepoisDeGravadaReenviaSemDuplicar) {
    // O backend grava o lote e a conexão cai antes da resposta: é o processo
    // morto no meio do envio, do ponto de vista da fila.
    auto fila_inicial = registros(0, 700);
    gravar_texto(fila(), texto_da_fila(fila_inicial));
    backend_.injetar_falha(
        {{"caminho", "/functions/v1/app-logs"}, {"cortar_apos_bytes", 5}, {"vezes", 1}});
    CapturaLog log;
    enviar_fila(*estado_, config_);
    // The cut comes after the backend has stored the first 500. The client sees sem_internet and
    // keeps all 700.
    EXPECT_EQ(ler_fila(fila()), fila_inicial);
    EXPECT_EQ(gravadas_no_backend(), 500u);
    EXPECT_EQ(log.contar("histórico não subiu agora (sem_internet); fica guardado"), 1u);

    enviar_fila(*estado_, config_);
    EXPECT_EQ(ler_texto(fila()), "");
    auto pedidos = backend_.requisicoes("/functions/v1/app-logs");
    // Three requests go out: the cut batch, its identical resend, and the last 200. The backend
    // still ends with exactly 700 rows, one per id.
    ASSERT_EQ(pedidos.size(), 3u);
    EXPECT_EQ(pedidos[0]["corpo_json"]["logs"], pedidos[1]["corpo_json"]["logs"]);
    EXPECT_EQ(gravadas_no_backend(), 700u);
    std::set<std::string> esperados;
    for (const auto& r : fila_inicial) {
        esperados.insert(r.id_local);
    }
    EXPECT_EQ(ids_no_backend(), esperados);
}

// The backend accepts all 40, but the rewrite fails because the temporary path is a directory. The
// file keeps the 40, and an ERROR line plus the fila warning are logged. Once the directory is
// gone, the resent 40 leave the backend still at 40 rows.
TEST_F(EnvioTeste, FilaQueNaoPodeSerRegravadaReenviaDepois) {
    auto fila_inicial = registros(0, 40);
    gravar_texto(fila(), texto_da_fila(fila_inicial));
    std::filesystem::create_directory(plataforma::caminho_temporario(fila()));
    CapturaLog log;
    enviar_fila(*estado_, config_);
    EXPECT_EQ(ler_fila(fila()), fila_inicial);
    EXPECT_EQ(gravadas_no_backend(), 40u);
    EXPECT_EQ(log.contar("[zafo_player_lib::historico] [ERROR] não consegui atualizar a fila do "
                         "histórico: " +
                         plataforma::texto_erro_sistema(EISDIR)),
              1u);
    EXPECT_EQ(
        log.contar("[zafo_player_lib] [WARN] histórico não subiu agora (fila); fica guardado"), 1u);

    std::filesystem::remove(plataforma::caminho_temporario(fila()));
    enviar_fila(*estado_, config_);
    EXPECT_EQ(ler_texto(fila()), "");
    EXPECT_EQ(lotes_recebidos(), (std::vector<std::size_t>{40, 40}));
    EXPECT_EQ(gravadas_no_backend(), 40u);
}

// Leftover content at the temporary path, from an interrupted rewrite, does not stop the next
// rewrite.
TEST_F(EnvioTeste, TemporarioDeixadoPorQuedaNaoAtrapalha) {
    gravar_texto(plataforma::caminho_temporario(fila()),
                 "lixo de uma regravação interrompida {\"id_");
    gravar_texto(fila(), texto_da_fila(registros(0, 5)));
    enviar_fila(*estado_, config_);
    EXPECT_EQ(ler_texto(fila()), "");
    EXPECT_EQ(gravadas_no_backend(), 5u);
}

// Broken lines, the blank line and the trailing half line are neither sent nor kept. Only the two
// good records go, and the play stored during the request is the single line left.
TEST_F(EnvioTeste, LinhasRuinsSomemNaRegravacao) {
    std::string texto = para_linha(registro_n(1)).valor() + "\n" + "linha estragada\n" + "\n" +
                        para_linha(registro_n(2)).valor() + "\n" + "{\"id_local\":\"pela-met";
    gravar_texto(fila(), texto);
    GuardarDeOutraThread outra(*estado_, "nova");
    GanchosEnvio ganchos;
    ganchos.antes_do_pedido = [&] { outra.guardar_e_esperar(); };
    enviar_fila(*estado_, config_, ganchos);
    outra.juntar();
    EXPECT_EQ(lotes_recebidos(), (std::vector<std::size_t>{2}));
    auto linhas = linhas_de(fila());
    ASSERT_EQ(linhas.size(), 1u);
    auto restante = registro_de_linha(linhas[0]);
    ASSERT_TRUE(restante);
    EXPECT_EQ(restante->reproducao.faixa_id, "nova");
}

// A queue with a line outside UTF-8 stops the run before any request, leaves the file as it was,
// and logs nothing about the history.
TEST_F(EnvioTeste, ArquivoForaDeUtf8NaoSobeNemERegravado) {
    std::string ruim = texto_da_fila(registros(0, 3)) + "\xc3\x28\n";
    gravar_texto(fila(), ruim);
    CapturaLog log;
    enviar_fila(*estado_, config_);
    EXPECT_TRUE(lotes_recebidos().empty());
    EXPECT_EQ(ler_texto(fila()), ruim);
    EXPECT_EQ(log.contar("histórico"), 0u);
}

// Once the activation is removed, enviar_fila neither sends, changes the file nor logs.
TEST_F(EnvioTeste, SemAtivacaoNadaSobe) {
    const std::string texto_inicial = texto_da_fila(registros(0, 10));
    gravar_texto(fila(), texto_inicial);
    ativacao::apagar_ativacao(estado_->cofre());
    CapturaLog log;
    enviar_fila(*estado_, config_);
    EXPECT_TRUE(lotes_recebidos().empty());
    EXPECT_EQ(ler_texto(fila()), texto_inicial);
    EXPECT_TRUE(log.linhas().empty());
}

// Three bridge commands store plays with a null radio. The backend rows carry the activation's
// radio and device id, and the other fields as given.
TEST_F(EnvioTeste, ComandoGuardaEOCicloSobe) {
    auto catalogo = catalogo_da_pagina();
    registrar_comandos_historico(
        catalogo, *estado_, {[this] { return config_; }, acaso_sem_aparar(), [](auto t) { t(); }});
    const Json args = {{"reproducao",
                        {{"faixa_id", "faixa-a"},
                         {"radio_id", nullptr},
                         {"tipo", "comercial"},
                         {"tocou_em", "2025-03-01T10:00:00.000Z"},
                         {"duracao_tocada_ms", 30000},
                         {"pulada", false}}}};
    for (int i = 0; i < 3; ++i) {
        auto preparado = catalogo.preparar("registrar_reproducao", args);
        ASSERT_TRUE(std::holds_alternative<const ponte::Comando*>(preparado));
        auto r = std::get<const ponte::Comando*>(preparado)->executar(args);
        ASSERT_EQ(r.tipo, ponte::Resposta::Tipo::Json);
    }
    enviar_fila(*estado_, config_);
    auto gravadas = backend_.admin_get("/admin/reproducoes");
    ASSERT_EQ(gravadas.size(), 3u);
    for (const auto& g : gravadas) {
        EXPECT_EQ(g["faixa_id"], "faixa-a");
        EXPECT_EQ(g["radio_id"], registro_.radio_id);
        EXPECT_EQ(g["tipo"], "comercial");
        EXPECT_EQ(g["duracao_tocada_ms"], 30000);
        EXPECT_EQ(g["pulada"], false);
        EXPECT_EQ(g["dispositivo_id"], registro_.dispositivo_id);
    }
}

// Uma queda do processo no meio do envio: a fila fica como a última regravação deixou.
struct Queda {};

// Counts every record across the recorded requests, resends included.
std::size_t registros_nos_pedidos(const Json& pedidos) {
    std::size_t n = 0;
    for (const auto& p : pedidos) {
        n += p["corpo_json"]["logs"].size();
    }
    return n;
}

// Each case uses fresh ids, because base moves by N per case. A throw from the hook stands for a
// crash before that request. A cut stands for a batch stored by the backend whose answer is lost;
// after it, the accepted batches are still removed, since a cut on request 2 leaves 2100.
TEST_F(EnvioTeste, RegravaACadaKLotesEQuedaOuCorteReenviaNoMaximoKLotes) {
    constexpr std::size_t K = 2;
    constexpr int N = 2600; // cinco lotes cheios e um de 100
    struct Caso {
        const char* nome;
        int pedido;     // o pedido (1 é o primeiro) em que o envio para
        bool corte;     // a resposta cai depois de o backend gravar o lote
        int ficam;      // registros na fila depois da parada
        int reenviados; // registros mandados duas vezes, no total
    };
    const std::vector<Caso> casos = {
        {"queda antes do 1º pedido", 1, false, 2600, 0},
        {"queda antes do 2º: o 1º lote ainda não foi regravado", 2, false, 2600, 500},
        {"queda antes do 3º: regravado depois do 2º", 3, false, 1600, 0},
        {"queda antes do 4º", 4, false, 1600, 500},
        {"queda antes do 6º", 6, false, 600, 500},
        {"corte no 2º pedido", 2, true, 2100, 500},
        {"corte no 3º pedido", 3, true, 1600, 500},
        {"corte no último, de 100", 6, true, 100, 100},
    };
    int base = 0;
    for (const auto& caso : casos) {
        backend_.admin_delete("/admin/requisicoes");
        const std::size_t antes = gravadas_no_backend();
        const auto fila_inicial = registros(base, base + N);
        base += N;
        gravar_texto(fila(), texto_da_fila(fila_inicial));

        GanchosEnvio ganchos;
        ganchos.lotes_por_regravacao = K;
        int pedido = 0;
        std::vector<std::size_t> na_fila_antes;
        // Records the queue size before every request. At the chosen request it either throws or
        // arms a one-time cut for that request.
        ganchos.antes_do_pedido = [&] {
            na_fila_antes.push_back(ler_fila(fila()).size());
            if (++pedido != caso.pedido) {
                return;
            }
            if (!caso.corte) {
                throw Queda{};
            }
            backend_.injetar_falha(
                {{"caminho", "/functions/v1/app-logs"}, {"cortar_apos_bytes", 5}, {"vezes", 1}});
        };
        if (caso.corte) {
            enviar_fila(*estado_, config_, ganchos);
        } else {
            // The throw escapes enviar_fila, so the file stays as the last rewrite left it.
            EXPECT_THROW(enviar_fila(*estado_, config_, ganchos), Queda) << caso.nome;
        }
        // Antes de cada pedido, a fila tem só o que a última regravação (a cada K lotes) deixou.
        for (std::size_t i = 0; i < na_fila_antes.size(); ++i) {
            // Before request i (0-based) the file holds N - (i / K) * K * 500 records. With K = 2
            // that is 2600 before requests 0 and 1, 1600 before 2 and 3, and 600 before 4 and 5.
            EXPECT_EQ(na_fila_antes[i], std::size_t(N) - (i / K) * K * TAMANHO_LOTE)
                << caso.nome << ", pedido " << i + 1;
        }
        EXPECT_EQ(ler_fila(fila()),
                  std::vector<Registro>(fila_inicial.end() - caso.ficam, fila_inicial.end()))
            << caso.nome;

        // O ciclo seguinte leva o resto; o backend não grava nada duas vezes.
        enviar_fila(*estado_, config_);
        EXPECT_EQ(ler_texto(fila()), "") << caso.nome;
        const auto pedidos = backend_.requisicoes("/functions/v1/app-logs");
        EXPECT_EQ(registros_nos_pedidos(pedidos), std::size_t(N + caso.reenviados)) << caso.nome;
        // No stop may cost more than K batches of resends.
        EXPECT_LE(std::size_t(caso.reenviados), K * TAMANHO_LOTE);
        EXPECT_EQ(gravadas_no_backend(), antes + N) << caso.nome;
        auto no_backend = ids_no_backend();
        for (const auto& r : fila_inicial) {
            ASSERT_EQ(no_backend.count(r.id_local), 1u) << caso.nome << ": " << r.id_local;
        }
    }
}

// With K = 2, each of the six requests stores one play while it is in flight. All six new plays
// survive the rewrites, in order, and none joins this run's 500, 500, 500, 500, 500, 100; the next
// run sends them.
TEST_F(EnvioTeste, GuardadasDuranteVariasRegravacoesFicam) {
    auto fila_inicial = registros(0, 2600);
    gravar_texto(fila(), texto_da_fila(fila_inicial));
    std::vector<std::unique_ptr<GuardarDeOutraThread>> outras;
    GanchosEnvio ganchos;
    ganchos.lotes_por_regravacao = 2;
    ganchos.antes_do_pedido = [&] {
        outras.push_back(std::make_unique<GuardarDeOutraThread>(
            *estado_, "durante-" + std::to_string(outras.size() + 1)));
        outras.back()->guardar_e_esperar();
    };
    enviar_fila(*estado_, config_, ganchos);
    for (auto& o : outras) {
        o->juntar();
    }
    EXPECT_EQ(lotes_recebidos(), (std::vector<std::size_t>{500, 500, 500, 500, 500, 100}));
    auto restantes = ler_fila(fila());
    ASSERT_EQ(restantes.size(), 6u);
    for (std::size_t i = 0; i < restantes.size(); ++i) {
        EXPECT_EQ(restantes[i].reproducao.faixa_id, "durante-" + std::to_string(i + 1));
    }
    EXPECT_EQ(gravadas_no_backend(), 2600u);

    enviar_fila(*estado_, config_);
    EXPECT_EQ(ler_texto(fila()), "");
    EXPECT_EQ(gravadas_no_backend(), 2606u);
}

TEST_F(EnvioTeste, AparagemDuranteOEnvioNaoDevolveOsAceitos) {
    // Linhas com outra forma (espaços): a aparagem as regrava na forma do
    // programa, e a regravação do envio precisa reconhecê-las pelo id.
    auto fila_inicial = registros(0, 1200);
    std::string linhas;
    for (const auto& r : fila_inicial) {
        // dump(1) indents, and turning the newlines into spaces keeps each record on one line in a
        // different text form than para_linha.
        std::string l = para_json(r).dump(1);
        std::replace(l.begin(), l.end(), '\n', ' ');
        linhas += l + "\n";
    }
    gravar_texto(fila(), linhas);
    GanchosEnvio ganchos;
    // The file is rewritten after every accepted batch.
    ganchos.lotes_por_regravacao = 1;
    int pedido = 0;
    ganchos.antes_do_pedido = [&] {
        if (++pedido == 2) {
            // A aparagem, como a de registrar_reproducao, regrava a fila inteira.
            std::lock_guard trava(estado_->trava_fila);
            ASSERT_TRUE(regravar_fila(fila(), ler_fila(fila())).ok());
        }
    };
    enviar_fila(*estado_, config_, ganchos);
    // The trim rewrote the remaining lines in the program's form, yet no accepted record returns
    // and the batches stay 500, 500, 200.
    EXPECT_EQ(lotes_recebidos(), (std::vector<std::size_t>{500, 500, 200}));
    EXPECT_EQ(ler_texto(fila()), "");
    EXPECT_EQ(gravadas_no_backend(), 1200u);
}

} // namespace
} // namespace zafo::historico
