// Medida de volume: conferida contra o filtro ebur128 do ffmpeg nos mesmos
// arquivos, e o medidor de fundo com entradas ruins e recomeço.
#include "apoio.hpp"
#include "intensidade/medicao.hpp"
#include "intensidade/medidas.hpp"
#include "intensidade/medidor.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <regex>

namespace zafo::intensidade {
namespace {

namespace fs = std::filesystem;

// Roda um comando do shell; a saída (padrão e de erro juntas) ou nada se falhou.
std::optional<std::string> rodar(const std::string& comando) {
    std::string saida;
    FILE* p = ::popen((comando + " 2>&1").c_str(), "r");
    if (!p) {
        return std::nullopt;
    }
    std::array<char, 4096> bloco{};
    while (auto n = std::fread(bloco.data(), 1, bloco.size(), p)) {
        saida.append(bloco.data(), n);
    }
    return ::pclose(p) == 0 ? std::optional(saida) : std::nullopt;
}

struct Sinal {
    const char* nome;
    std::string gerar; // comando que escreve {wav}
};

// Opus feito na hora: o WAV do gerador passa pelo opusenc.
fs::path fazer_opus(const teste::PastaTemporaria& pasta, const Sinal& sinal) {
    auto wav = pasta / (std::string(sinal.nome) + ".wav");
    auto opus = pasta / (std::string(sinal.nome) + ".opus");
    auto comando =
        std::regex_replace(sinal.gerar, std::regex("\\{wav\\}"), "'" + wav.string() + "'");
    EXPECT_TRUE(rodar(comando)) << comando;
    EXPECT_TRUE(rodar("opusenc --quiet '" + wav.string() + "' '" + opus.string() + "'"));
    return opus;
}

struct MedidaFfmpeg {
    double lufs;
    double pico;
};

// O resumo do filtro: "I: -20.0 LUFS" e "Peak: -0.5 dBFS".
MedidaFfmpeg medir_com_ffmpeg(const fs::path& arquivo) {
    auto saida = rodar("ffmpeg -nostats -hide_banner -i '" + arquivo.string() +
                       "' -af ebur128=peak=true -f null -");
    EXPECT_TRUE(saida);
    std::smatch m;
    std::string texto = saida.value_or("");
    auto resumo = texto.substr(std::min(texto.rfind("Summary:"), texto.size()));
    MedidaFfmpeg r{NAN, NAN};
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
        EXPECT_NEAR(nossa->lufs, ffmpeg.lufs, 0.2);
        EXPECT_NEAR(nossa->pico_dbtp, ffmpeg.pico, 0.3);
    }
}

TEST(MedicaoIntensidade, EntradaQueNaoSeDecodificaESilencio) {
    teste::PastaTemporaria pasta;
    EXPECT_FALSE(medir_opus("isto não é Opus").ok());
    EXPECT_FALSE(medir_opus("").ok());
    auto opus = fazer_opus(pasta, {"mudo", "sox -n -r 48000 -c 2 -b 16 {wav} trim 0 5"});
    auto bytes = teste::ler_texto(opus);
    auto mudo = medir_opus(bytes);
    ASSERT_TRUE(mudo.ok()) << mudo.erro();
    EXPECT_TRUE(std::isinf(mudo->lufs) && mudo->lufs < 0);
    // Cortado no meio: ou falha, ou mede o que veio; nunca lança.
    (void)medir_opus(std::string_view(bytes).substr(0, bytes.size() / 2));
}

TEST(MedidasGuardadas, TextoIdaEVoltaERecusas) {
    Medidas m;
    m["a"] = {ItemMedida::Situacao::Medida, -14.234, -0.51, {}};
    m["b"] = {ItemMedida::Situacao::Silenciosa, 0, 0, {}};
    m["c"] = {ItemMedida::Situacao::Ilegivel, 0, 0, "não é um arquivo Ogg Opus"};
    auto volta = medidas_de_texto(medidas_para_texto(m));
    ASSERT_TRUE(volta.ok()) << volta.erro();
    EXPECT_DOUBLE_EQ(volta->at("a").lufs, -14.23);
    EXPECT_EQ(volta->at("b").situacao, ItemMedida::Situacao::Silenciosa);
    EXPECT_EQ(volta->at("c").erro, "não é um arquivo Ogg Opus");
    for (const char* ruim : {"", "[]", "{\"versao\":2,\"faixas\":{}}", "{\"faixas\":{}}",
                             "{\"versao\":1,\"faixas\":{\"a\":{\"situacao\":\"medida\"}}}",
                             "{\"versao\":1,\"faixas\":{\"a.b\":{\"situacao\":\"silenciosa\"}}}",
                             "{\"versao\":1,\"faixas\":{\"a\":{\"situacao\":\"outra\"}}}"}) {
        EXPECT_FALSE(medidas_de_texto(ruim).ok()) << ruim;
    }
}

class MedidorTeste : public ::testing::Test {
protected:
    void SetUp() override {
        std::array<std::uint8_t, 32> chave{};
        chave.fill(3);
        cifra_.emplace(std::move(Cifra::criar(chave).valor()));
    }
    cofre::Cofre cofre() { return {pasta_.caminho(), *cifra_, travas_}; }
    void guardar(const std::string& id, const Sinal& sinal) {
        ASSERT_TRUE(cofre().gravar(id, teste::ler_texto(fazer_opus(sons_, sinal))).ok());
    }

    teste::PastaTemporaria pasta_;
    teste::PastaTemporaria sons_;
    std::optional<Cifra> cifra_;
    cofre::TravasPorNome travas_;
};

const std::string BOA = "0b6f1c2e-8d7a-4f3e-9a21-5c4d3e2f1a0b";
const std::string MUDA = "1c7f2d3e-9e8b-4a4f-8b32-6d5e4f3a2b1c";
const std::string RUIM = std::string(64, 'e');
const std::string IMPORTADA = std::string(64, 'a');

TEST_F(MedidorTeste, EntradasRuinsAvisamUmaVezESoAMedidaMudaOGanho) {
    guardar(BOA, {"boa", "sox -n -r 48000 -c 2 -b 16 {wav} synth 6 pinknoise vol 0.5"});
    guardar(MUDA, {"muda", "sox -n -r 48000 -c 2 -b 16 {wav} trim 0 4"});
    ASSERT_TRUE(cofre().gravar(RUIM, "bytes que não são Opus").ok());
    ASSERT_TRUE(cofre().gravar("manifesto", "{}").ok()); // registro, não faixa
    ASSERT_TRUE(cofre().gravar(std::string(ENTRADA_INTENSIDADE), "{quebrado").ok());

    teste::CapturaLog log;
    {
        Medidor medidor(cofre());
        EXPECT_EQ(medidor.medir_pendentes(), 3u);
        EXPECT_EQ(medidor.medir_pendentes(), 0u); // nada é examinado duas vezes
        auto r = medidor.consultar({BOA, MUDA, RUIM, "outra"});
        EXPECT_EQ(r["medidas"], 1);
        EXPECT_EQ(r["pendentes"], 0);
        ASSERT_EQ(r["faixas"].size(), 1u);
        EXPECT_LT(r["faixas"][BOA]["lufs"].get<double>(), -5.0);
    }
    EXPECT_EQ(log.contar("intensidade ilegível no cofre"), 1u);
    EXPECT_EQ(log.contar("faixa " + MUDA + " silenciosa"), 1u);
    EXPECT_EQ(log.contar("faixa " + RUIM + " não se decodifica"), 1u);

    // Depois de um recomeço, só a faixa nova é medida; nada é avisado de novo.
    guardar(IMPORTADA, {"nova", "sox -n -r 48000 -c 1 -b 16 {wav} synth 4 sine 440 vol 0.5"});
    Medidor depois(cofre());
    EXPECT_EQ(depois.medir_pendentes(), 1u);
    EXPECT_EQ(depois.consultar({})["medidas"], 2);
    EXPECT_EQ(log.contar("ilegível no cofre"), 1u);
    EXPECT_EQ(log.contar("silenciosa"), 1u);

    // A faixa que saiu do cofre sai das medidas.
    ASSERT_TRUE(cofre().apagar(BOA).ok());
    Medidor sem_ela(cofre());
    EXPECT_EQ(sem_ela.medir_pendentes(), 0u);
    auto guardadas = medidas_de_texto(cofre().ler(std::string(ENTRADA_INTENSIDADE)).valor());
    ASSERT_TRUE(guardadas.ok());
    EXPECT_EQ(guardadas->count(BOA), 0u);
    EXPECT_EQ(guardadas->count(IMPORTADA), 1u);
}

} // namespace
} // namespace zafo::intensidade
