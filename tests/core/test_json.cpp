// O analisador com profundidade limitada que o núcleo usa para JSON de fora.
#include "base/json.hpp"

#include <gtest/gtest.h>

namespace zafo {
namespace {

std::string aninhado(std::size_t niveis, char abre = '[', char fecha = ']') {
    return std::string(niveis, abre) + std::string(niveis, fecha);
}

// Every case goes through three entry points, and they must agree: the depth check alone,
// analisar_json, and the variant that returns a discarded value.
TEST(JsonLimitado, ProfundidadeContadaForaDosTextos) {
    struct Caso {
        const char* nome;
        std::string texto;
        bool aceito;
    };
    const std::vector<Caso> casos = {
        {"64 níveis de arranjo", aninhado(64), true},
        {"65 níveis de arranjo", aninhado(65), false},
        {"objetos e arranjos misturados",
         std::string(40, '[') + R"({"a":)" + std::string(23, '[') + std::string(23, ']') + "}" +
             std::string(40, ']'),
         true},
        {"um nível além com objeto", std::string(64, '[') + R"({"a":1})" + std::string(64, ']'),
         false},
        {"colchetes dentro de texto não contam", "[\"" + std::string(1000, '[') + "\"]", true},
        {"aspas escapadas não encerram o texto",
         R"(["\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\\"])",
         true},
        {"90 000 níveis", aninhado(90'000), false},
    };
    for (const auto& caso : casos) {
        EXPECT_EQ(profundidade_json_ate(caso.texto), caso.aceito) << caso.nome;
        auto r = analisar_json(caso.texto);
        EXPECT_EQ(r.ok(), caso.aceito) << caso.nome;
        if (!caso.aceito) {
            // When a case is rejected for depth, the error is this fixed message and not the
            // parser's own text.
            EXPECT_EQ(r.erro(), "JSON com mais de 64 níveis") << caso.nome;
            EXPECT_TRUE(analisar_json_ou_descartado<Json>(caso.texto).is_discarded()) << caso.nome;
        }
    }
}

TEST(JsonLimitado, InvalidoEValido) {
    auto invalido = analisar_json("{\"a\":");
    ASSERT_FALSE(invalido);
    EXPECT_EQ(invalido.erro(), "JSON inválido");
    EXPECT_TRUE(analisar_json_ou_descartado("[1,").is_discarded());

    auto ok = analisar_json<Json>(R"({"b":[1,{"c":"]]"}],"a":null})");
    ASSERT_TRUE(ok);
    // The expected dump keeps "b" before "a", so this test requires Json to keep members in
    // insertion order.
    EXPECT_EQ(ok->dump(), R"({"b":[1,{"c":"]]"}],"a":null})");
    // The second argument sets the depth limit. "[[1]]" is two levels deep, so a limit of 2
    // accepts it and a limit of 1 rejects it.
    EXPECT_EQ(analisar_json("[[1]]", 2).valor(), Json::parse("[[1]]"));
    EXPECT_FALSE(analisar_json("[[1]]", 1));
}

} // namespace
} // namespace zafo
