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

struct SilencioEsperado {
    Sinal sinal;
    std::vector<Silencio> trechos;
};

// 33 pausas de 14 s entre segundos de tom, menos a 17ª, de 11 s: ficam as 32
// mais longas, em ordem de tempo. Mono, para gerar mais depressa.
SilencioEsperado trinta_e_tres_pausas() {
    SilencioEsperado caso{
        {"trinta-e-tres", "sox -n -r 48000 -c 1 -b 16 {wav} synth 33 sine 440 vol 0.3 pad"}, {}};
    std::int64_t ms = 0;
    for (int i = 1; i <= 33; ++i) {
        std::int64_t pausa = i == 17 ? 11000 : 14000;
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
        EXPECT_TRUE(std::isfinite(medida->lufs));
        ASSERT_EQ(medida->silencios.size(), caso.trechos.size());
        for (std::size_t i = 0; i < caso.trechos.size(); ++i) {
            // Os limites valem com a precisão de uma janela.
            EXPECT_NEAR(medida->silencios[i].inicio_ms, caso.trechos[i].inicio_ms, 1000);
            EXPECT_NEAR(medida->silencios[i].fim_ms, caso.trechos[i].fim_ms, 1000);
        }
    }
}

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
    EXPECT_TRUE(antiga->empty());

    const std::string medida = R"({"versao":2,"faixas":{"a":{"situacao":"medida","lufs":-14,)"
                               R"("pico_dbtp":-1,"silencios":)";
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
    for (const auto& [ruim, motivo] : ruins) {
        auto r = medidas_de_texto(ruim);
        ASSERT_FALSE(r.ok()) << ruim;
        EXPECT_NE(r.erro().find(motivo), std::string::npos) << ruim << " -> " << r.erro();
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

TEST_F(MedidorTeste, EntradaDaVersao1EMedidaDeNovoEOsSilenciosVaoNaConsulta) {
    guardar(BOA, {"pausa", "sox -n -r 48000 -c 2 -b 16 {wav} synth 6 sine 440 vol 0.3 pad 10@3"});
    guardar(MUDA, {"muda", "sox -n -r 48000 -c 2 -b 16 {wav} trim 0 4"});
    ASSERT_TRUE(cofre()
                    .gravar(std::string(ENTRADA_INTENSIDADE),
                            R"({"versao":1,"faixas":{")" + BOA +
                                R"(":{"situacao":"medida","lufs":-14,"pico_dbtp":-1},")" + MUDA +
                                R"(":{"situacao":"silenciosa"}}})")
                    .ok());

    teste::CapturaLog log;
    Medidor medidor(cofre());
    EXPECT_EQ(medidor.medir_pendentes(), 2u);
    EXPECT_EQ(log.contar("intensidade da versão 1"), 1u);
    EXPECT_EQ(log.contar("ilegível"), 0u);
    auto r = medidor.consultar({BOA, MUDA});
    ASSERT_EQ(r["faixas"].size(), 1u);
    const auto& silencios = r["faixas"][BOA]["silencios"];
    ASSERT_EQ(silencios.size(), 1u) << silencios.dump();
    EXPECT_NEAR(silencios[0][0].get<double>(), 3000, 1000);
    EXPECT_NEAR(silencios[0][1].get<double>(), 13000, 1000);

    // Regravada na versão nova: o próximo começo não mede nada.
    auto texto = cofre().ler(std::string(ENTRADA_INTENSIDADE)).valor();
    EXPECT_EQ(texto.rfind(R"({"versao":2,)", 0), 0u) << texto;
    Medidor depois(cofre());
    EXPECT_EQ(depois.medir_pendentes(), 0u);
    EXPECT_EQ(depois.consultar({BOA})["faixas"][BOA]["silencios"], silencios);
    EXPECT_EQ(log.contar("versão 1"), 1u);
}

} // namespace
} // namespace zafo::intensidade
