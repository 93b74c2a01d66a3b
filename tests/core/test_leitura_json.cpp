// Regras comuns de leitura de JSON: inteiros de 64 bits com sinal e o texto
// do leitor nas linhas de erro.
#include "apoio.hpp"
#include "apoio_cofre.hpp"
#include "ativacao/ativacao.hpp"
#include "base/json.hpp"
#include "cofre/manifesto_guardado.hpp"
#include "historico/registro.hpp"
#include "sincronizacao/limpeza.hpp"

#include <gtest/gtest.h>

namespace zafo {
namespace {

const std::string ACIMA = "9223372036854775808"; // INT64_MAX + 1
const std::string MAXIMO = "9223372036854775807";
const std::string MINIMO = "-9223372036854775808";

TEST(LeituraJson, InteiroDeSessentaEQuatroBitsComSinal) {
    struct Caso {
        std::string texto;
        bool aceito;
    };
    // UINT64_MAX fits an unsigned 64-bit value but is still rejected. 1.0 and 1e3 are rejected
    // even though their values are whole numbers, and strings, null and booleans are rejected as
    // well.
    const std::vector<Caso> casos = {
        {"0", true},     {"-1", true},    {MAXIMO, true},
        {MINIMO, true},  {ACIMA, false},  {"18446744073709551615", false},
        {"1.0", false},  {"1e3", false},  {"\"7\"", false},
        {"null", false}, {"true", false},
    };
    for (const auto& caso : casos) {
        // Both nlohmann::json and Json are checked, so inteiro_64 must give the same answer for
        // either value type.
        EXPECT_EQ(json::inteiro_64(nlohmann::json::parse(caso.texto)), caso.aceito) << caso.texto;
        EXPECT_EQ(json::inteiro_64(Json::parse(caso.texto)), caso.aceito) << caso.texto;
    }
}

// Cada leitor de registro recusa um número acima de INT64_MAX em vez de
// guardá-lo negativo.
TEST(LeituraJson, RegistrosRecusamNumerosAlemDeSessentaEQuatroBits) {
    // Each builder places the number text into the JSON unquoted, so the reader sees a raw number
    // token. Every other field holds a valid value, so any rejection comes from the field under
    // test alone.
    auto manifesto = [](const std::string& versao, const std::string& recebido) {
        return R"({"versao":)" + versao + R"(,"sha256":null,"recebido_ms":)" + recebido +
               R"(,"manifesto":{}})";
    };
    auto ativacao = [](const std::string& versao) {
        return R"({"dispositivo_id":"d","radio_id":"r","radio_nome":"n","radio_slug":"s",)"
               R"("token":"t","versao_publicada":)" +
               versao + "}";
    };
    auto reproducao = [](const std::string& duracao) {
        return R"({"faixa_id":"f","tipo":"musica","tocou_em":"2026-12-13T10:00:00Z",)"
               R"("duracao_tocada_ms":)" +
               duracao + "}";
    };
    struct Caso {
        std::string nome;
        std::function<bool(const std::string&)> le;
    };
    // Every reader must accept both ends of the signed 64-bit range. It must refuse INT64_MAX + 1
    // and UINT64_MAX and not store them as some other value.
    const std::vector<Caso> leitores = {
        {"versao do manifesto",
         [&](const std::string& n) {
             return cofre::manifesto_local_de_texto(manifesto(n, "1")).ok();
         }},
        {"recebido_ms do manifesto",
         [&](const std::string& n) {
             return cofre::manifesto_local_de_texto(manifesto("1", n)).ok();
         }},
        {"versao_publicada da ativação",
         [&](const std::string& n) { return ativacao::de_texto(ativacao(n)).ok(); }},
        {"duracao_tocada_ms da reprodução",
         [&](const std::string& n) {
             return historico::reproducao_de_json(Json::parse(reproducao(n))).ok();
         }},
    };
    for (const auto& leitor : leitores) {
        EXPECT_TRUE(leitor.le(MAXIMO)) << leitor.nome;
        EXPECT_TRUE(leitor.le(MINIMO)) << leitor.nome;
        EXPECT_FALSE(leitor.le(ACIMA)) << leitor.nome;
        EXPECT_FALSE(leitor.le("18446744073709551615")) << leitor.nome;
    }
    // The maximum reads back as exactly INT64_MAX, so the value is not wrapped or rounded.
    auto lido = cofre::manifesto_local_de_texto(manifesto(MAXIMO, "5"));
    ASSERT_TRUE(lido.ok());
    EXPECT_EQ(lido->versao, INT64_MAX);
}

TEST(LeituraJson, MembroRepetidoEmQualquerProfundidade) {
    struct Caso {
        std::string texto;
        std::optional<std::string> repetido;
    };
    // A key only counts as repeated within one object. The same key in sibling objects, or in an
    // object nested inside another, is not a repeat. Text that does not parse, such as the
    // malformed quote case or "{quebrado", gives nullopt rather than a name.
    const std::vector<Caso> casos = {
        {R"({"tema":"claro","tema":"escuro"})", "tema"},
        {R"({"preferencias":{"tema":"claro","comecar_ao_ligar":true,"tema":"claro"}})", "tema"},
        {R"([{"a":1},{"b":[{"c":1,"c":2}]}])", "c"},
        {R"({"a":{"x":1},"b":{"x":1}})", std::nullopt},
        {R"({"a":1,"b":{"a":2}})", std::nullopt},
        {R"({"a":""a":1"})", std::nullopt},
        {"[]", std::nullopt},
        {"{quebrado", std::nullopt},
    };
    for (const auto& caso : casos) {
        EXPECT_EQ(json::membro_repetido(caso.texto), caso.repetido) << caso.texto;
    }
}

// O texto do leitor, não uma palavra fixa, vai para a linha de erro.
std::string texto_do_leitor(const std::string& texto) {
    // The parsed value is thrown away, because only the exception text is needed. If the text ever
    // parsed, "(leu)" would be returned, and no expected log line would match.
    try {
        [[maybe_unused]] auto lido = nlohmann::json::parse(texto);
    } catch (const nlohmann::json::exception& e) {
        return e.what();
    }
    return "(leu)";
}

// pasta_ is declared before cofre_, so it is built first and its path already exists when cofre_
// is initialised from it. Each test gets its own temporary folder.
class LinhasDeLeitura : public ::testing::Test {
protected:
    cofre::Cofre cofre() { return cofre_.cofre(); }

    teste::PastaTemporaria pasta_;
    teste::CofreDeTeste cofre_{pasta_.caminho()};
};

TEST_F(LinhasDeLeitura, RegistroIlegivelTrazOTextoDoLeitor) {
    // The text ends right after a comma, so the parser throws. Its message becomes the tail of the
    // expected log line.
    const std::string quebrado = R"({"versao": 1,)";
    struct Caso {
        std::string entrada;
        std::string conteudo;
        std::function<void(const cofre::Cofre&)> ler;
        std::string linha;
    };
    // Text that fails to parse logs the parser's message. Valid JSON with a missing field, a wrong
    // top-level type or an out-of-range value logs a specific reason. For limpeza, the reason
    // names the offending key and repeats the raw number.
    const std::vector<Caso> casos = {
        {"manifesto", quebrado,
         [](const cofre::Cofre& c) { (void)cofre::ler_manifesto_guardado(c, "manifesto"); },
         "[zafo_player_lib::sincronizacao] [ERROR] manifesto ilegível no cofre: " +
             texto_do_leitor(quebrado)},
        {"manifesto-pendente", R"({"versao":1,"manifesto":{}})",
         [](const cofre::Cofre& c) {
             (void)cofre::ler_manifesto_guardado(c, "manifesto-pendente");
         },
         "[zafo_player_lib::sincronizacao] [ERROR] manifesto-pendente ilegível no cofre: falta o "
         "campo recebido_ms"},
        {"ativacao", quebrado, [](const cofre::Cofre& c) { (void)ativacao::ler_ativacao(c); },
         "[zafo_player_lib::ativacao] [ERROR] ativação ilegível no cofre: " +
             texto_do_leitor(quebrado)},
        {"ativacao", R"({"dispositivo_id":"d"})",
         [](const cofre::Cofre& c) { (void)ativacao::ler_ativacao(c); },
         "[zafo_player_lib::ativacao] [ERROR] ativação ilegível no cofre: radio_id ausente ou não "
         "é texto"},
        {"limpeza", quebrado,
         [](const cofre::Cofre& c) { sincronizacao::manter_cofre(c, {}, 1000); },
         "[zafo_player_lib::sincronizacao] [ERROR] limpeza ilegível no cofre: " +
             texto_do_leitor(quebrado)},
        {"limpeza", "[1,2]",
         [](const cofre::Cofre& c) { sincronizacao::manter_cofre(c, {}, 1000); },
         "[zafo_player_lib::sincronizacao] [ERROR] limpeza ilegível no cofre: esperava um objeto, "
         "veio array"},
        {"limpeza", R"({"0b6f1c2e-8d7a-4f3e-9a21-5c4d3e2f1a0b":)" + ACIMA + "}",
         [](const cofre::Cofre& c) { sincronizacao::manter_cofre(c, {}, 1000); },
         "[zafo_player_lib::sincronizacao] [ERROR] limpeza ilegível no cofre: o valor de "
         "0b6f1c2e-8d7a-4f3e-9a21-5c4d3e2f1a0b deveria ser um inteiro de 64 bits com sinal, veio " +
             ACIMA},
    };
    // The vault stays the same across cases, and the ativacao and limpeza entries are written more
    // than once. Each read therefore relies on the most recent gravar for that name.
    for (const auto& caso : casos) {
        ASSERT_TRUE(cofre().gravar(caso.entrada, caso.conteudo).ok());
        // The capture starts after the write, so only lines logged by the read itself are counted.
        teste::CapturaLog log;
        caso.ler(cofre());
        EXPECT_EQ(log.contar(caso.linha), 1u) << caso.linha;
        // Exactly one line may contain "ilegível no cofre". A reader that logs the failure twice,
        // or also complains about another entry, fails here.
        EXPECT_EQ(log.contar("ilegível no cofre"), 1u) << caso.linha;
    }
}

} // namespace
} // namespace zafo
