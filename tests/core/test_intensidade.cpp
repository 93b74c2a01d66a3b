// Medida de volume: conferida contra o filtro ebur128 do ffmpeg nos mesmos
// arquivos, e o medidor de fundo com entradas ruins e recomeço.
#include "apoio.hpp"
#include "apoio_cofre.hpp"
#include "app/comandos_intensidade.hpp"
#include "app/comandos_sincronizacao.hpp"
#include "app/inicio.hpp"
#include "base/log.hpp"
#include "base/versao.hpp"
#include "intensidade/ganho.hpp"
#include "intensidade/medicao.hpp"
#include "intensidade/medidas.hpp"
#include "intensidade/medidor.hpp"
#include "plataforma/linux/protecao_chave_linux.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <opusfile.h>
#include <regex>
#include <spdlog/sinks/base_sink.h>

namespace zafo::intensidade {
namespace {

namespace fs = std::filesystem;

// Roda um comando do shell; a saída (padrão e de erro juntas) ou nada se falhou.
std::optional<std::string> rodar(const std::string& comando) {
    // Returns nullopt when the command fails to start or exits nonzero, even if it already printed
    // something.
    std::string saida;
    // Appending 2>&1 merges standard error in; ffmpeg writes its ebur128 summary there.
    FILE* p = ::popen((comando + " 2>&1").c_str(), "r");
    if (!p) {
        return std::nullopt;
    }
    std::array<char, 4096> bloco{};
    // Reads 4096-byte blocks until fread returns 0 at end of stream.
    while (auto n = std::fread(bloco.data(), 1, bloco.size(), p)) {
        saida.append(bloco.data(), n);
    }
    // pclose gives the exit status, so only a status of 0 returns the captured text.
    return ::pclose(p) == 0 ? std::optional(saida) : std::nullopt;
}

// gerar is a shell command line in which every {wav} is replaced by the quoted WAV path.
struct Sinal {
    const char* nome;
    std::string gerar; // comando que escreve {wav}
};

// Opus feito na hora: o WAV do gerador passa pelo opusenc.
fs::path fazer_opus(const teste::PastaTemporaria& pasta, const Sinal& sinal) {
    // Both file names come from nome, so two signals with the same name in one folder would
    // overwrite each other.
    auto wav = pasta / (std::string(sinal.nome) + ".wav");
    auto opus = pasta / (std::string(sinal.nome) + ".opus");
    // Each {wav} placeholder becomes the single-quoted path, so temporary paths with spaces still
    // work in the shell.
    auto comando =
        std::regex_replace(sinal.gerar, std::regex("\\{wav\\}"), "'" + wav.string() + "'");
    // Failures here are non-fatal: the path is returned anyway, and the later read or measurement
    // fails instead.
    EXPECT_TRUE(rodar(comando)) << comando;
    EXPECT_TRUE(rodar("opusenc --quiet '" + wav.string() + "' '" + opus.string() + "'"));
    return opus;
}

// Both fields stay NaN when the summary lacks the matching line, so the comparisons with them
// fail.
struct MedidaFfmpeg {
    double lufs;
    double pico;
};

// O resumo do filtro: "I: -20.0 LUFS" e "Peak: -0.5 dBFS".
MedidaFfmpeg medir_com_ffmpeg(const fs::path& arquivo) {
    // peak=true makes the filter report the true peak. The output goes to the null muxer, so only
    // the log matters.
    auto saida = rodar("ffmpeg -nostats -hide_banner -i '" + arquivo.string() +
                       "' -af ebur128=peak=true -f null -");
    EXPECT_TRUE(saida);
    std::smatch m;
    std::string texto = saida.value_or("");
    // Reads from the last "Summary:". If it is missing, rfind gives npos, the min clamps it to the
    // size, the summary is empty and both values stay NaN.
    auto resumo = texto.substr(std::min(texto.rfind("Summary:"), texto.size()));
    MedidaFfmpeg r{NAN, NAN};
    // The pattern also accepts "-inf", which stod turns into negative infinity for silent input.
    if (std::regex_search(resumo, m, std::regex(R"(I:\s+(-?[0-9.]+|-inf) LUFS)"))) {
        r.lufs = std::stod(m[1]);
    }
    if (std::regex_search(resumo, m, std::regex(R"(Peak:\s+(-?[0-9.]+|-inf) dBFS)"))) {
        r.pico = std::stod(m[1]);
    }
    return r;
}

TEST(MedicaoIntensidade, ConfereComOFfmpeg) {
    teste::PastaTemporaria pasta;
    // The signals cover a steady tone, pink noise, speech, a square wave near full scale, and a
    // quiet mono input at 44.1 kHz that must be resampled.
    const std::vector<Sinal> sinais = {
        {"seno", "sox -n -r 48000 -c 2 -b 16 {wav} synth 12 sine 997 vol 0.25"},
        {"ruido-rosa", "sox -n -r 48000 -c 2 -b 16 {wav} synth 12 pinknoise vol 0.3"},
        {"fala", "espeak-ng -v pt-br -w {wav} 'Promoção de verão: leve dois e pague um, só "
                 "nesta semana, no caixa da loja.'"},
        {"quadrada-alta", "sox -n -r 48000 -c 2 -b 16 {wav} synth 12 square 220 vol 0.98"},
        {"mono-baixo", "sox -n -r 44100 -c 1 -b 16 {wav} synth 8 sine 440 vol 0.02"},
    };
    for (const auto& sinal : sinais) {
        SCOPED_TRACE(sinal.nome);
        auto opus = fazer_opus(pasta, sinal);
        auto nossa = medir_opus(teste::ler_texto(opus));
        ASSERT_TRUE(nossa.ok()) << nossa.erro();
        auto ffmpeg = medir_com_ffmpeg(opus);
        // Loudness must agree with ffmpeg within 0.2 LU and the true peak within 0.3 dB.
        EXPECT_NEAR(nossa->lufs, ffmpeg.lufs, 0.2);
        EXPECT_NEAR(nossa->pico_dbtp, ffmpeg.pico, 0.3);
    }
}

TEST(MedicaoIntensidade, EntradaQueNaoSeDecodificaESilencio) {
    teste::PastaTemporaria pasta;
    // Non-Opus text and empty input are both refused, not measured.
    EXPECT_FALSE(medir_opus("isto não é Opus").ok());
    EXPECT_FALSE(medir_opus("").ok());
    // sox trim 0 5 on a null input gives five seconds of digital silence, a valid Opus stream.
    auto opus = fazer_opus(pasta, {"mudo", "sox -n -r 48000 -c 2 -b 16 {wav} trim 0 5"});
    auto bytes = teste::ler_texto(opus);
    auto mudo = medir_opus(bytes);
    ASSERT_TRUE(mudo.ok()) << mudo.erro();
    // Silence is reported as negative infinite loudness, not as an error.
    EXPECT_TRUE(std::isinf(mudo->lufs) && mudo->lufs < 0);
    // Cortado no meio: ou falha, ou mede o que veio; nunca lança.
    (void)medir_opus(std::string_view(bytes).substr(0, bytes.size() / 2));
}

struct SilencioEsperado {
    Sinal sinal;
    std::vector<Silencio> trechos;
};

// 33 pausas de 14 s entre segundos de tom, menos a 17ª, de 11 s: ficam as 32
// mais longas, em ordem de tempo. Mono, para gerar mais depressa.
SilencioEsperado trinta_e_tres_pausas() {
    // Builds a 33-second tone and adds one pad per second, each written as seconds@position.
    SilencioEsperado caso{
        {"trinta-e-tres", "sox -n -r 48000 -c 1 -b 16 {wav} synth 33 sine 440 vol 0.3 pad"}, {}};
    std::int64_t ms = 0;
    // Trace: i=1 adds tone up to 1000 ms and expects {1000,15000}; i=2 expects {16000,30000}. The
    // 11-second pause at i=17 is generated but not expected, which leaves 32 entries.
    for (int i = 1; i <= 33; ++i) {
        std::int64_t pausa = i == 17 ? 11000 : 14000;
        // sox places each pad at a time in the input audio, so "14@3" inserts 14 s of silence
        // after its third second of tone.
        caso.sinal.gerar += " " + std::to_string(pausa / 1000) + "@" + std::to_string(i);
        ms += 1000;
        if (i != 17) {
            caso.trechos.push_back({ms, ms + pausa});
        }
        ms += pausa;
    }
    return caso;
}

// Tom de 440 Hz com volume de pico `vol`: média quadrática vol²/2 (vol 0.3 é
// cerca de −13 dBFS; 0.002515 é −55 dBFS e 0.000447 é −70 dBFS).
TEST(MedicaoIntensidade, TrechosLongosDeSilencio) {
    teste::PastaTemporaria pasta;
    const std::string tom = "sox -n -r 48000 -c 2 -b 16 {wav} synth ";
    // From the cases: a 12 s pause is found and a 5 s one is not; trailing silence counts; a tone
    // at −55 dBFS is not silence but one at −70 dBFS is silence from start to end. "dois-trechos"
    // gives tone 0–2 s, silence 2–11 s, tone 11–13 s and silence 13–23 s.
    std::vector<SilencioEsperado> casos = {
        {{"sem-silencio", tom + "20 sine 440 vol 0.3"}, {}},
        {{"doze-no-meio", tom + "20 sine 440 vol 0.3 pad 12@10"}, {{10000, 22000}}},
        {{"cinco-no-meio", tom + "20 sine 440 vol 0.3 pad 5@10"}, {}},
        {{"no-fim", tom + "10 sine 440 vol 0.3 pad 0 10.5"}, {{10000, 20500}}},
        {{"tom-a-55", tom + "12 sine 440 vol 0.002515"}, {}},
        {{"tom-a-70", tom + "12 sine 440 vol 0.000447"}, {{0, 12000}}},
        {{"dois-trechos", tom + "4 sine 440 vol 0.3 pad 9@2 10@4"},
         {{2000, 11000}, {13000, 23000}}},
    };
    casos.push_back(trinta_e_tres_pausas());
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.sinal.nome);
        auto medida = medir_opus(teste::ler_texto(fazer_opus(pasta, caso.sinal)));
        ASSERT_TRUE(medida.ok()) << medida.erro();
        // Loudness stays finite even when most of the file, or all of it in the −70 dBFS case,
        // counts as silence.
        EXPECT_TRUE(std::isfinite(medida->lufs));
        // The number of silences must match exactly before the limits are compared one by one.
        ASSERT_EQ(medida->silencios.size(), caso.trechos.size());
        for (std::size_t i = 0; i < caso.trechos.size(); ++i) {
            // Os limites valem com a precisão de uma janela.
            EXPECT_NEAR(medida->silencios[i].inicio_ms, caso.trechos[i].inicio_ms, 1000);
            EXPECT_NEAR(medida->silencios[i].fim_ms, caso.trechos[i].fim_ms, 1000);
        }
    }
}

// Checks a round trip through text plus the refusals. Fields are in order: situation, loudness,
// peak, error and silences.
TEST(MedidasGuardadas, TextoIdaEVoltaERecusas) {
    Medidas m;
    m["a"] = {ItemMedida::Situacao::Medida, -14.234, -0.51, {}, {{10000, 22000}, {61000, 75500}}};
    m["b"] = {ItemMedida::Situacao::Silenciosa, 0, 0, {}, {}};
    m["c"] = {ItemMedida::Situacao::Ilegivel, 0, 0, "não é um arquivo Ogg Opus", {}};
    m["d"] = {ItemMedida::Situacao::Medida, -20, -3, {}, {}};
    auto texto = medidas_para_texto(m);
    EXPECT_NE(texto.find("\"silencios\":[[10000,22000],[61000,75500]]"), std::string::npos);
    auto volta = medidas_de_texto(texto);
    ASSERT_TRUE(volta.ok()) << volta.erro();
    // −14.234 comes back as −14.23, so loudness is stored with two decimals.
    EXPECT_DOUBLE_EQ(volta->at("a").lufs, -14.23);
    ASSERT_EQ(volta->at("a").silencios.size(), 2u);
    EXPECT_EQ(volta->at("a").silencios[1].inicio_ms, 61000);
    EXPECT_EQ(volta->at("a").silencios[1].fim_ms, 75500);
    EXPECT_TRUE(volta->at("d").silencios.empty());
    EXPECT_EQ(volta->at("b").situacao, ItemMedida::Situacao::Silenciosa);
    EXPECT_EQ(volta->at("c").erro, "não é um arquivo Ogg Opus");

    // A versão 1 não tem os silêncios: é lida como nada medido.
    auto antiga = medidas_de_texto(
        R"({"versao":1,"faixas":{"a":{"situacao":"medida","lufs":-14,"pico_dbtp":-1}}})");
    ASSERT_TRUE(antiga.ok()) << antiga.erro();
    // A version 1 entry is accepted but gives an empty map, so every track will be measured again.
    EXPECT_TRUE(antiga->empty());

    // A valid version 2 record cut right before the value of silencios; each bad case below
    // appends its own value.
    const std::string medida = R"({"versao":2,"faixas":{"a":{"situacao":"medida","lufs":-14,)"
                               R"("pico_dbtp":-1,"silencios":)";
    // Each bad text must be refused with a message containing the given word. A negative start or
    // a non-integer value fails the shape check, and an end equal to or before its start is
    // refused too.
    const std::vector<std::pair<std::string, std::string>> ruins = {
        {"", "JSON"},
        {"[]", "JSON"},
        {R"({"versao":3,"faixas":{}})", "versão"},
        {R"({"faixas":{}})", "versão"},
        {R"({"versao":2,"faixas":{"a":{"situacao":"medida"}}})", "números"},
        {R"({"versao":2,"faixas":{"a":{"situacao":"medida","lufs":-14,"pico_dbtp":-1}}})",
         "sem silêncios"},
        {R"({"versao":2,"faixas":{"a.b":{"situacao":"silenciosa"}}})", "id inválido"},
        {R"({"versao":2,"faixas":{"a":{"situacao":"outra"}}})", "situação"},
        {medida + "[[-1000,9000]]}}}", "forma"},
        {medida + "[[9000,1000]]}}}", "antes de começar"},
        {medida + "[[9000,9000]]}}}", "antes de começar"},
        {medida + R"([["0",9000]]}}})", "forma"},
        {medida + "[[0.5,9000]]}}}", "forma"},
        {medida + "[[0,9000,1]]}}}", "forma"},
        {medida + "[9000]}}}", "forma"},
        {medida + "\"nada\"}}}", "sem silêncios"},
    };
    // Every case must fail; the message is checked only for the expected word.
    for (const auto& [ruim, motivo] : ruins) {
        auto r = medidas_de_texto(ruim);
        ASSERT_FALSE(r.ok()) << ruim;
        EXPECT_NE(r.erro().find(motivo), std::string::npos) << ruim << " -> " << r.erro();
    }
}

// The vault lives in pasta_, while generated audio goes to sons_, so WAV and Opus files never mix
// with vault entries.
class MedidorTeste : public ::testing::Test {
protected:
    // Returns the Cofre value built by the test vault, used by every call in the tests below.
    cofre::Cofre cofre() { return cofre_.cofre(); }
    void guardar(const std::string& id, const Sinal& sinal) {
        ASSERT_TRUE(cofre().gravar(id, teste::ler_texto(fazer_opus(sons_, sinal))).ok());
    }

    teste::PastaTemporaria pasta_;
    teste::PastaTemporaria sons_;
    // It is declared after pasta_, so the folder exists before the vault is built from its path.
    teste::CofreDeTeste cofre_{pasta_.caminho()};
};

// Two ids in the UUID form and two in the 64-character form used for imported tracks.
const std::string BOA = "0b6f1c2e-8d7a-4f3e-9a21-5c4d3e2f1a0b";
const std::string MUDA = "1c7f2d3e-9e8b-4a4f-8b32-6d5e4f3a2b1c";
const std::string RUIM = std::string(64, 'e');
const std::string IMPORTADA = std::string(64, 'a');

TEST_F(MedidorTeste, EntradasRuinsAvisamUmaVezESoAMedidaMudaOGanho) {
    // The vault gets a measurable track, a silent one, an undecodable one, a non-track entry and a
    // broken intensity entry.
    guardar(BOA, {"boa", "sox -n -r 48000 -c 2 -b 16 {wav} synth 6 pinknoise vol 0.5"});
    guardar(MUDA, {"muda", "sox -n -r 48000 -c 2 -b 16 {wav} trim 0 4"});
    ASSERT_TRUE(cofre().gravar(RUIM, "bytes que não são Opus").ok());
    ASSERT_TRUE(cofre().gravar("manifesto", "{}").ok()); // registro, não faixa
    ASSERT_TRUE(cofre().gravar(std::string(ENTRADA_INTENSIDADE), "{quebrado").ok());

    teste::CapturaLog log;
    {
        Medidor medidor(cofre());
        // The count is 3: the three tracks. The manifest and the intensity entry are never
        // examined as tracks.
        EXPECT_EQ(medidor.medir_pendentes(), 3u);
        EXPECT_EQ(medidor.medir_pendentes(), 0u); // nada é examinado duas vezes
        // Only tracks with numbers appear in faixas: the silent and undecodable ones are left out,
        // and an id not in the vault is ignored.
        auto r = medidor.consultar({BOA, MUDA, RUIM, "outra"});
        EXPECT_EQ(r["medidas"], 1);
        EXPECT_EQ(r["pendentes"], 0);
        ASSERT_EQ(r["faixas"].size(), 1u);
        // Pink noise at 0.5 is loud, so its loudness is above −5 LUFS is not expected; it must be
        // below −5.
        EXPECT_LT(r["faixas"][BOA]["lufs"].get<double>(), -5.0);
    }
    // Each problem is logged exactly once over both passes.
    EXPECT_EQ(log.contar("intensidade ilegível no cofre"), 1u);
    EXPECT_EQ(log.contar("faixa " + MUDA + " silenciosa"), 1u);
    EXPECT_EQ(log.contar("faixa " + RUIM + " não se decodifica"), 1u);

    // Depois de um recomeço, só a faixa nova é medida; nada é avisado de novo.
    guardar(IMPORTADA, {"nova", "sox -n -r 48000 -c 1 -b 16 {wav} synth 4 sine 440 vol 0.5"});
    // A new Medidor reads the saved measurements, so only the newly added track is measured, and
    // the total becomes 2.
    Medidor depois(cofre());
    EXPECT_EQ(depois.medir_pendentes(), 1u);
    EXPECT_EQ(depois.consultar({})["medidas"], 2);
    EXPECT_EQ(log.contar("ilegível no cofre"), 1u);
    EXPECT_EQ(log.contar("silenciosa"), 1u);

    // A faixa que saiu do cofre sai das medidas.
    ASSERT_TRUE(cofre().apagar(BOA).ok());
    // After BOA is deleted, there is nothing to measure, yet the saved entry is rewritten without
    // it.
    Medidor sem_ela(cofre());
    EXPECT_EQ(sem_ela.medir_pendentes(), 0u);
    auto guardadas = medidas_de_texto(cofre().ler(std::string(ENTRADA_INTENSIDADE)).valor());
    ASSERT_TRUE(guardadas.ok());
    EXPECT_EQ(guardadas->count(BOA), 0u);
    EXPECT_EQ(guardadas->count(IMPORTADA), 1u);
}

TEST(GanhoDaFaixa, LevaAoAlvoEntreOsLimitesComOPicoAteMenosUm) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    using S = ItemMedida::Situacao;
    struct Caso {
        const char* nome;
        ItemMedida item;
        double esperado;
    };
    // Silent, unreadable or non-finite measurements all give a gain of 0.
    const std::vector<Caso> casos = {
        {"faixa quieta sobe", {S::Medida, -20, -8, {}, {}}, 4},
        {"faixa alta desce", {S::Medida, -9, 0.5, {}, {}}, -7},
        {"muito quieta: no máximo +6", {S::Medida, -40, -30, {}, {}}, 6},
        {"muito alta: no mínimo -12", {S::Medida, 2, 3, {}, {}}, -12},
        {"o pico segura a subida", {S::Medida, -22, -3, {}, {}}, 2},
        {"pico acima de -1 desce mesmo no alvo", {S::Medida, -16, 0.5, {}, {}}, -1.5},
        {"já no alvo", {S::Medida, -16, -4, {}, {}}, 0},
        {"silenciosa", {S::Silenciosa, 0, 0, {}, {}}, 0},
        {"ilegível", {S::Ilegivel, -30, -20, "x", {}}, 0},
        {"medida sem número finito", {S::Medida, -INF, -INF, {}, {}}, 0},
        {"pico sem número", {S::Medida, -20, NAN, {}, {}}, 0},
    };
    for (const auto& c : casos) {
        EXPECT_DOUBLE_EQ(ganho_db(c.item), c.esperado) << c.nome;
    }
}

// O ganho de saída gravado no cabeçalho Opus da primeira página (Q7.8).
int ganho_no_cabecalho(const std::string& bytes) {
    // An Ogg page header is 27 bytes, and byte 26 holds the segment count, so the first packet
    // starts right after the segment table.
    std::size_t dados = 27 + static_cast<std::uint8_t>(bytes.at(26));
    auto baixo = static_cast<std::uint8_t>(bytes.at(dados + 16));
    auto alto = static_cast<std::uint8_t>(bytes.at(dados + 17));
    // In OpusHead, the output gain is a signed little-endian 16-bit value at offset 16, in steps
    // of 1/256 dB: +6 dB is 1536.
    return static_cast<std::int16_t>(baixo | (alto << 8));
}

// The bytes are accepted only if the header test and a full open from memory both succeed with no
// error.
bool opusfile_aceita(const std::string& bytes) {
    OpusHead cabecalho{};
    return op_test(&cabecalho, reinterpret_cast<const unsigned char*>(bytes.data()),
                   bytes.size()) == 0 &&
           [&] {
               int erro = 0;
               OggOpusFile* f = op_test_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                               bytes.size(), &erro);
               op_free(f);
               return f != nullptr && erro == 0;
           }();
}

// The pink noise is quiet enough that +6 dB does not clip, so the measured shift follows the
// header gain.
TEST(GanhoNoCabecalhoOpus, ODecodificadorAplicaOGanhoSomado) {
    teste::PastaTemporaria pasta;
    const auto original = teste::ler_texto(
        fazer_opus(pasta, {"rosa", "sox -n -r 48000 -c 2 -b 16 {wav} synth 8 pinknoise vol 0.1"}));
    // A fresh opusenc file starts with gain 0, so the expected values are absolute.
    ASSERT_EQ(ganho_no_cabecalho(original), 0);
    auto base = medir_opus(original);
    ASSERT_TRUE(base.ok()) << base.erro();

    struct Caso {
        const char* nome;
        std::vector<double> ganhos; // somados um depois do outro
        int no_cabecalho;
        double deslocamento;
    };
    // Gains add up: −5.5 + 4.25 = −1.25 dB, which is −320 in steps of 1/256. 0.001 dB times 256 is
    // 0.256, which rounds to 0.
    const std::vector<Caso> casos = {
        {"+6 dB", {6.0}, 1536, 6.0},
        {"-12 dB", {-12.0}, -3072, -12.0},
        {"sobre um ganho que já estava no cabeçalho", {-5.5, 4.25}, -320, -1.25},
        {"arredonda ao passo de 1/256 dB", {0.001}, 0, 0.0},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        auto bytes = original;
        for (double g : c.ganhos) {
            auto r = somar_ganho_opus(bytes, g);
            ASSERT_TRUE(r.ok()) << r.erro();
        }
        // The edit is in place, so the file size never changes.
        EXPECT_EQ(bytes.size(), original.size());
        EXPECT_EQ(ganho_no_cabecalho(bytes), c.no_cabecalho);
        EXPECT_TRUE(opusfile_aceita(bytes));
        auto medida = medir_opus(bytes);
        ASSERT_TRUE(medida.ok()) << medida.erro();
        EXPECT_NEAR(medida->lufs - base->lufs, c.deslocamento, 0.1);
        // Só a primeira página muda: o som em si é o mesmo.
        std::size_t pagina = original.find("OggS", 4);
        // The second page starts at the next "OggS" after offset 4. Everything from there on must
        // be byte-identical.
        ASSERT_NE(pagina, std::string::npos);
        EXPECT_EQ(bytes.substr(pagina), original.substr(pagina));
    }

    // Um ganho grande demais para 16 bits para no limite.
    auto bytes = original;
    // Two steps of +120 dB would go past the 16-bit range; the stored value stops at 32767 and the
    // file still opens.
    ASSERT_TRUE(somar_ganho_opus(bytes, 120.0).ok());
    ASSERT_TRUE(somar_ganho_opus(bytes, 120.0).ok());
    EXPECT_EQ(ganho_no_cabecalho(bytes), 32767);
    EXPECT_TRUE(opusfile_aceita(bytes));
}

// Every case must be refused and leave the input unchanged.
TEST(GanhoNoCabecalhoOpus, OQueNaoEUmaPrimeiraPaginaOpusFicaIntacto) {
    teste::PastaTemporaria pasta;
    const auto opus = teste::ler_texto(
        fazer_opus(pasta, {"tom", "sox -n -r 48000 -c 1 -b 16 {wav} synth 2 sine 440 vol 0.3"}));
    auto flac = pasta / "flac.ogg";
    ASSERT_TRUE(rodar("ffmpeg -hide_banner -loglevel error -f lavfi -i sine=d=1 -c:a flac '" +
                      flac.string() + "'"));
    auto crc_errado = opus;
    // Flipping one bit inside the first page breaks its CRC without changing its length.
    crc_errado[40] = static_cast<char>(crc_errado[40] ^ 0x01); // dentro do OpusHead
    // A stream that starts at the second page, so its first packet is not the Opus header.
    auto segunda_pagina = opus.substr(opus.find("OggS", 4));

    // An Ogg FLAC file has valid pages but a first packet that is not OpusHead.
    const std::vector<std::pair<const char*, std::string>> casos = {
        {"vazio", ""},
        {"não é Ogg", "isto não é Ogg nem Opus, só um texto qualquer mais comprido"},
        {"primeira página cortada nos dados", opus.substr(0, 40)},
        {"primeira página cortada na tabela", opus.substr(0, 27)},
        {"primeiro pacote não é OpusHead", teste::ler_texto(flac)},
        {"CRC da página não confere", crc_errado},
        {"começa numa página do meio", segunda_pagina},
    };
    for (const auto& [nome, entrada] : casos) {
        SCOPED_TRACE(nome);
        auto bytes = entrada;
        // When it fails, the buffer must be byte-for-byte as before; no partial write is allowed.
        EXPECT_FALSE(somar_ganho_opus(bytes, 3.0).ok());
        EXPECT_EQ(bytes, entrada);
    }
    auto bytes = opus;
    // A NaN gain is refused even on a valid file.
    EXPECT_FALSE(somar_ganho_opus(bytes, NAN).ok());
    EXPECT_EQ(bytes, opus);
}

TEST(LerFaixaComGanho, FaixaMedidaSaiComGanhoAsOutrasComoEstaoNoCofre) {
    teste::PastaTemporaria dados;
    teste::PastaTemporaria sons;
    // A protection object fed by a lambda that returns a fixed string, so the state is prepared
    // without reading real machine data.
    plataforma::ProtecaoMaquinaUsuario protecao([] { return Resultado<std::string, int>("m"); }, 1);
    // Builds the full app state in the temporary data folder, including the vault that the read
    // command serves from.
    auto estado = std::move(preparar_estado(dados.caminho(), protecao, VERSAO_APP).valor());
    const auto quieta = teste::ler_texto(fazer_opus(
        sons, {"quieta", "sox -n -r 48000 -c 2 -b 16 {wav} synth 6 pinknoise vol 0.02"}));
    const auto muda =
        teste::ler_texto(fazer_opus(sons, {"muda", "sox -n -r 48000 -c 2 -b 16 {wav} trim 0 3"}));
    ASSERT_TRUE(estado->cofre().gravar(BOA, quieta).ok());
    ASSERT_TRUE(estado->cofre().gravar(MUDA, muda).ok());
    Medidor medidor(estado->cofre());
    ASSERT_EQ(medidor.medir_pendentes(), 2u);
    // Stored after the pass, so this track has no measurement when it is read.
    ASSERT_TRUE(estado->cofre().gravar(IMPORTADA, quieta).ok()); // ainda sem medida
    // Pink noise at 0.02 is quiet enough to hit the gain cap.
    ASSERT_EQ(medidor.ganho_da_faixa(BOA), GANHO_MAXIMO_DB);

    auto catalogo = catalogo_da_pagina();
    registrar_comandos_leitura(catalogo, *estado, medidor);
    // Reads the reply in 4096-byte parts until the announced size. A failed or zero-length read
    // records a failure and stops, so the test cannot loop forever.
    auto ler = [&](const std::string& id) {
        auto r = catalogo.achar("ler_faixa")->executar({{"id", id}});
        EXPECT_EQ(r.tipo, ponte::Resposta::Tipo::Partes) << id;
        std::string bytes;
        std::string parte(4096, '\0');
        while (bytes.size() < r.partes.tamanho) {
            auto lidos = r.partes.ler(parte);
            if (!lidos || lidos.valor() == 0) {
                ADD_FAILURE() << id << " parou em " << bytes.size();
                break;
            }
            bytes.append(parte, 0, lidos.valor());
        }
        return bytes;
    };
    auto servida = ler(BOA);
    // The cap, written in the header, is 6 × 256. The measured shift below matches the same number
    // of dB.
    EXPECT_EQ(ganho_no_cabecalho(servida), 6 * 256);
    auto antes = medir_opus(quieta);
    auto depois = medir_opus(servida);
    ASSERT_TRUE(antes.ok() && depois.ok());
    EXPECT_NEAR(depois->lufs - antes->lufs, GANHO_MAXIMO_DB, 0.1);
    // An unmeasured track and a silent one (gain 0) are served exactly as stored.
    EXPECT_EQ(ler(IMPORTADA), quieta);
    EXPECT_EQ(ler(MUDA), muda);
    EXPECT_EQ(estado->cofre().ler(BOA).valor(), quieta); // o cofre não muda
}

TEST_F(MedidorTeste, EntradaDaVersao1EMedidaDeNovoEOsSilenciosVaoNaConsulta) {
    // Tone from 0–3 s, 10 s of silence, then tone again, so one silence is expected near
    // 3000–13000 ms.
    guardar(BOA, {"pausa", "sox -n -r 48000 -c 2 -b 16 {wav} synth 6 sine 440 vol 0.3 pad 10@3"});
    guardar(MUDA, {"muda", "sox -n -r 48000 -c 2 -b 16 {wav} trim 0 4"});
    // An old version 1 entry with both tracks, which lacks silences.
    ASSERT_TRUE(cofre()
                    .gravar(std::string(ENTRADA_INTENSIDADE),
                            R"({"versao":1,"faixas":{")" + BOA +
                                R"(":{"situacao":"medida","lufs":-14,"pico_dbtp":-1},")" + MUDA +
                                R"(":{"situacao":"silenciosa"}}})")
                    .ok());

    teste::CapturaLog log;
    Medidor medidor(cofre());
    // Both tracks are measured again because the version 1 entry is treated as empty.
    EXPECT_EQ(medidor.medir_pendentes(), 2u);
    EXPECT_EQ(log.contar("intensidade da versão 1"), 1u);
    EXPECT_EQ(log.contar("ilegível"), 0u);
    auto r = medidor.consultar({BOA, MUDA});
    // Only BOA appears; the silent track has no numbers to report.
    ASSERT_EQ(r["faixas"].size(), 1u);
    const auto& silencios = r["faixas"][BOA]["silencios"];
    ASSERT_EQ(silencios.size(), 1u) << silencios.dump();
    EXPECT_NEAR(silencios[0][0].get<double>(), 3000, 1000);
    EXPECT_NEAR(silencios[0][1].get<double>(), 13000, 1000);

    // Regravada na versão nova: o próximo começo não mede nada.
    auto texto = cofre().ler(std::string(ENTRADA_INTENSIDADE)).valor();
    // The entry is saved again with version 2 at the very start, so the next Medidor loads it as
    // current.
    EXPECT_EQ(texto.rfind(R"({"versao":2,)", 0), 0u) << texto;
    Medidor depois(cofre());
    EXPECT_EQ(depois.medir_pendentes(), 0u);
    // The silences read back from storage match those returned right after measuring.
    EXPECT_EQ(depois.consultar({BOA})["faixas"][BOA]["silencios"], silencios);
    EXPECT_EQ(log.contar("versão 1"), 1u);
}

// Um id de faixa importada (forma de SHA-256) para cada letra.
std::string faixa_importada(char letra) {
    // The letter is repeated 64 times, for example 'f' gives 64 f characters.
    return std::string(64, letra);
}

// A ordem em que o medidor examinou as faixas, pelo aviso de cada uma que não
// se decodifica.
std::vector<std::string> ordem_examinada(const teste::CapturaLog& log) {
    // Only ids in the 64-hex form match, so warnings for UUID-form ids are not collected.
    std::vector<std::string> ordem;
    std::regex aviso("faixa ([0-9a-f]{64}) não se decodifica");
    std::smatch m;
    for (const auto& linha : log.linhas()) {
        if (std::regex_search(linha, m, aviso)) {
            ordem.push_back(m[1]);
        }
    }
    return ordem;
}

// Chama `ao_ver` na primeira linha do registro que contém `trecho`, na thread
// que a escreveu: o que a página faria no meio de uma passada.
class AoVerNoLog : public spdlog::sinks::base_sink<std::mutex> {
public:
    // The trecho is searched in the message text only, without the log formatting.
    AoVerNoLog(std::string trecho, std::function<void()> ao_ver)
        : trecho_(std::move(trecho)), ao_ver_(std::move(ao_ver)) {}

protected:
    // base_sink calls this under its mutex, on the thread that logs, so ao_ver runs inside the
    // measuring pass.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (!visto_ && std::string_view(msg.payload.data(), msg.payload.size()).find(trecho_) !=
                           std::string_view::npos) {
            // The flag is set first, so only the first matching line ever fires.
            visto_ = true;
            ao_ver_();
        }
    }
    // Nothing is buffered, so flushing has no work to do.
    void flush_() override {}

private:
    std::string trecho_;
    std::function<void()> ao_ver_;
    bool visto_ = false;
};

class MedidorNaFila : public MedidorTeste {
protected:
    // Doze faixas que não se decodificam (baratas de examinar e cada uma com
    // seu aviso), de 0 a b na ordem da passada.
    void SetUp() override {
        // The ids are built from the letters 0 to b, so they sort in the order the pass uses.
        for (char c : std::string("0123456789ab")) {
            ids_.push_back(faixa_importada(c));
            ASSERT_TRUE(cofre().gravar(ids_.back(), "bytes que não são Opus").ok());
        }
    }
    // As pedidas primeiro, depois as outras na ordem da passada.
    std::vector<std::string> ordem(std::vector<std::string> primeiro) const {
        // Keeps the requested ids in their given order and then adds the rest in pass order
        // without repeats. For example, ordem({ids_[9], ids_[2]}) gives 9, 2, 0, 1, 3, 4 and so
        // on.
        for (const auto& id : ids_) {
            if (std::find(primeiro.begin(), primeiro.end(), id) == primeiro.end()) {
                primeiro.push_back(id);
            }
        }
        return primeiro;
    }

    std::vector<std::string> ids_;
};

// Pela pergunta da página (ler_intensidades), antes de a passada começar.
TEST_F(MedidorNaFila, AFaixaPedidaPelaPaginaPassaAFrente) {
    // This id has a saved measurement, so it is skipped: every pass examines 11 tracks.
    const std::string medida = ids_[4]; // examinada numa passada anterior
    const std::vector<std::string> todas_ao_contrario(ids_.rbegin(), ids_.rend());
    struct Caso {
        const char* nome;
        std::vector<std::string> pedidas;
        std::vector<std::string> esperada;
    };
    // With all 12 ids requested in reverse, only the first LIMITE_A_FRENTE of them jump ahead. The
    // rest follow in pass order.
    const std::vector<Caso> casos = {
        {"nada pedido", {}, ordem({})},
        {"a última da passada", {ids_[11]}, ordem({ids_[11]})},
        {"duas: a primeira pedida na frente", {ids_[9], ids_[2]}, ordem({ids_[9], ids_[2]})},
        {"registro, nome estranho e já medida não entram",
         {"manifesto", "../x", medida, ids_[7]},
         ordem({ids_[7]})},
        {"além do limite, as últimas pedidas voltam à ordem", todas_ao_contrario,
         ordem({todas_ao_contrario.begin(), todas_ao_contrario.begin() + LIMITE_A_FRENTE})},
    };
    for (const auto& caso : casos) {
        // The saved entry is rewritten for each case, which drops what the previous case measured,
        // so all 11 are pending again.
        Medidas anteriores;
        anteriores[medida] = {ItemMedida::Situacao::Ilegivel, 0.0, 0.0, "antes", {}};
        ASSERT_TRUE(
            cofre().gravar(std::string(ENTRADA_INTENSIDADE), medidas_para_texto(anteriores)).ok());
        Medidor medidor(cofre());
        auto catalogo = catalogo_da_pagina();
        registrar_comando_intensidades(catalogo, medidor);
        // The request goes through the page command before the pass starts.
        auto r = catalogo.achar("ler_intensidades")->executar({{"faixa_ids", caso.pedidas}});
        ASSERT_EQ(r.tipo, ponte::Resposta::Tipo::Json) << caso.nome;
        // The log is captured only from here, so only the pass's warnings are counted.
        teste::CapturaLog log;
        EXPECT_EQ(medidor.medir_pendentes(), ids_.size() - 1) << caso.nome;
        auto esperada = caso.esperada;
        // The expected order drops the already-measured id, including when it was among the
        // requested ones.
        std::erase(esperada, medida);
        EXPECT_EQ(ordem_examinada(log), esperada) << caso.nome;
    }
}

// No meio de uma passada: a pedida vem logo depois da que está sendo medida,
// mesmo se entrou no cofre depois da listagem, e fica nas medidas gravadas.
TEST_F(MedidorNaFila, PedidaNoMeioDaPassadaVemLogoDepoisDaQueEstaSendoMedida) {
    // Not yet in the vault when the query below runs.
    const std::string nova = faixa_importada('f');
    Medidor medidor(cofre());
    // A well-formed track id waiting to be measured appears as waiting, even if it is not yet in
    // the vault. The manifest name is not listed.
    EXPECT_EQ(medidor.consultar({ids_[10], nova, "manifesto"})["aguardando"],
              Json::array({ids_[10], nova}));
    // On the first warning, which comes from ids_[0], the new track is stored and both tracks are
    // moved to the front, new one first.
    auto na_passada = std::make_shared<AoVerNoLog>("não se decodifica", [&] {
        ASSERT_TRUE(cofre().gravar(nova, "também não é Opus").ok());
        medidor.priorizar({nova, ids_[10]});
    });
    // Added as an extra log destination and removed right after the pass, so later tests do not
    // see it.
    log::acrescentar_destino(na_passada);
    teste::CapturaLog log;
    // 13 tracks: the 12 listed at the start plus the one stored during the pass.
    EXPECT_EQ(medidor.medir_pendentes(), ids_.size() + 1);
    log::retirar_destino(na_passada);

    // Order: ids_[0], which was being examined, then the two prioritized tracks, then the others
    // in pass order without repeats.
    auto esperada = ordem({ids_[0], nova, ids_[10]});
    EXPECT_EQ(ordem_examinada(log), esperada);
    auto r = medidor.consultar({ids_[10], nova});
    // After the pass, nothing is waiting and no track is pending.
    EXPECT_EQ(r["aguardando"], Json::array());
    EXPECT_EQ(r["pendentes"], 0);
    Medidor depois(cofre());
    // A new Medidor finds nothing to measure, so the saved entry holds all 13 results.
    EXPECT_EQ(depois.medir_pendentes(), 0u) << "a nova também ficou nas medidas gravadas";
}

} // namespace
} // namespace zafo::intensidade
