/*
 * Tests for the preferences text and file. Parsing accepts the object form, with members in any
 * order and unknown members ignored, and the positional array form, with missing fields falling
 * back to defaults; any bad value, wrong-case theme, null, duplicate or extra element rejects the
 * whole text. Writing yields a fixed five-line layout. A missing or unreadable file gives the
 * defaults without being rewritten, and saving goes through a sibling .tmp file that must not
 * survive a successful write.
 */
#include "apoio.hpp"
#include "estado/preferencias.hpp"

#include <gtest/gtest.h>

namespace zafo {
namespace {

TEST(Preferencias, LeituraDoArquivo) {
    // padrao is the default value, and the `{}` case must equal it. The partial cases pin the
    // defaults: `{"tema":"claro"}` gives {true, true, Claro}, and `[false]` gives {false, true,
    // Automatico}.
    const Preferencias padrao;
    struct Caso {
        const char* texto;
        std::optional<Preferencias> esperado; // vazio: a leitura falha
    };
    // The array form is positional: booleans first, then the theme. `[false,true,"claro"]` fills
    // all three fields, while a fourth element makes the whole read fail.
    const std::vector<Caso> casos = {
        {R"({"comecar_ao_ligar":false,"continuar_com_janela_fechada":false,"tema":"escuro"})",
         Preferencias{false, false, Tema::Escuro}},
        {R"({"tema":"claro","comecar_ao_ligar":true,"continuar_com_janela_fechada":false})",
         Preferencias{true, false, Tema::Claro}},
        {R"({"tema":"claro"})", Preferencias{true, true, Tema::Claro}},
        {R"({})", padrao},
        {R"({"tema":"escuro","outra_coisa":[1,2],"versao":3})",
         Preferencias{true, true, Tema::Escuro}},
        {R"([false,true,"claro"])", Preferencias{false, true, Tema::Claro}},
        {R"([false])", Preferencias{false, true, Tema::Automatico}},
        {R"({"tema":"roxo"})", std::nullopt},
        {R"({"tema":"Claro"})", std::nullopt},
        {R"({"tema":null})", std::nullopt},
        {R"({"comecar_ao_ligar":"sim"})", std::nullopt},
        {R"({"comecar_ao_ligar":1})", std::nullopt},
        {R"({"tema":"claro","tema":"escuro"})", std::nullopt},
        {R"({"comecar_ao_ligar":true,"comecar_ao_ligar":true})", std::nullopt},
        {R"([true,true,"claro",1])", std::nullopt},
        {R"("claro")", std::nullopt},
        {R"({"tema":"claro")", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& caso : casos) {
        auto lido = preferencias_de_texto(caso.texto);
        // ASSERT stops the loop when ok() disagrees, so valor() is never read from a failed
        // result.
        ASSERT_EQ(lido.ok(), caso.esperado.has_value()) << caso.texto;
        if (caso.esperado) {
            EXPECT_EQ(lido.valor(), *caso.esperado) << caso.texto;
        }
    }
    // Membros repetidos dentro de objetos diferentes não se confundem.
    EXPECT_TRUE(preferencias_de_texto(R"({"x":{"tema":1},"y":{"tema":2},"tema":"claro"})").ok());
}

TEST(Preferencias, FormaGravadaTemCincoLinhasNaOrdemFixa) {
    // The written form uses a two-space indent, a fixed member order and no trailing newline. Any
    // change to the layout breaks this exact match.
    EXPECT_EQ(preferencias_para_texto({true, false, Tema::Escuro}),
              "{\n"
              "  \"comecar_ao_ligar\": true,\n"
              "  \"continuar_com_janela_fechada\": false,\n"
              "  \"tema\": \"escuro\"\n"
              "}");
}

TEST(Preferencias, InicioUsaPadroesQuandoOArquivoFaltaOuEstaRuim) {
    teste::PastaTemporaria pasta;
    auto caminho = pasta / "preferencias.json";
    EXPECT_EQ(ler_preferencias_ou_padrao(caminho), Preferencias{});
    teste::gravar_texto(caminho, "{isto não é json");
    EXPECT_EQ(ler_preferencias_ou_padrao(caminho), Preferencias{});
    // The check reads the raw file back. Falling back to defaults must leave the broken content
    // exactly as it was.
    EXPECT_EQ(teste::ler_texto(caminho), "{isto não é json") << "o arquivo não é reescrito";
    teste::gravar_texto(caminho, R"({"tema":"roxo","comecar_ao_ligar":false})");
    // The JSON is valid, but one bad member ("roxo") discards the whole file, so the valid
    // comecar_ao_ligar false is lost too.
    EXPECT_EQ(ler_preferencias_ou_padrao(caminho), Preferencias{});
}

TEST(Preferencias, GravaPeloTemporarioELeDeVolta) {
    teste::PastaTemporaria pasta;
    // The "sub" folder does not exist yet, so a successful save also shows that the missing parent
    // folder gets created.
    auto caminho = pasta / "sub/preferencias.json";
    Preferencias p{false, true, Tema::Claro};
    ASSERT_TRUE(gravar_arquivo_preferencias(caminho, p).ok());
    // The temporary file sits next to the target as preferencias.tmp. After a successful save it
    // must be gone.
    EXPECT_FALSE(std::filesystem::exists(pasta / "sub/preferencias.tmp"));
    EXPECT_EQ(ler_preferencias_ou_padrao(caminho), p);

    // Sem como gravar o temporário: erro, e o arquivo antigo fica.
    std::filesystem::create_directory(pasta / "sub/preferencias.tmp");
    // With a directory where the temporary file goes, the save fails before touching the target.
    // The error text must match exactly.
    auto r = gravar_arquivo_preferencias(caminho, Preferencias{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro(), "Is a directory (os error 21)");
    // The earlier save is still what is read, so the failed save left the real file untouched.
    EXPECT_EQ(ler_preferencias_ou_padrao(caminho), p);
}

} // namespace
} // namespace zafo
