// As chaves da página guardadas pelo núcleo: ler_chaves_pagina e
// guardar_chaves_pagina pelo catálogo de verdade, sobre a pasta de dados.
#include "apoio.hpp"
#include "app/comandos_chaves_pagina.hpp"
#include "app/inicio.hpp"
#include "base/json.hpp"
#include "base/versao.hpp"
#include "estado/chaves_pagina.hpp"
#include "plataforma/linux/protecao_chave_linux.hpp"

#include <gtest/gtest.h>

namespace zafo {
namespace {

using teste::gravar_texto;
using teste::ler_texto;
using teste::PastaTemporaria;

// Four page keys used as the saved baseline in several tests. Every value is text, one of them
// text holding JSON, because the command refuses any value that is not text or null.
const Json ESTADO = {{"zafo.estado-autodj", R"({"execucoes_hoje":{"comercial-1":3}})"},
                     {"zafo.volume", "35"},
                     {"zafo.primeiros-passos-visto", "1"},
                     {"zafo.versao-vista", "1.4.0"}};

// As chaves sem a ordem em que foram escritas.
nlohmann::json sem_ordem(const Json& j) {
    // Serializing and parsing again into nlohmann::json gives an object whose keys are kept
    // sorted, so two objects with the same pairs compare equal whatever order they were built in.
    return nlohmann::json::parse(j.dump());
}

// Each test gets a new temporary data folder, an application state prepared over it, and a catalog
// holding the page-key commands bound to that state.
class ChavesPaginaTeste : public ::testing::Test {
protected:
    void SetUp() override {
        // The machine-identity source always returns the same text, so the protection built here
        // does not depend on the host running the tests.
        plataforma::ProtecaoMaquinaUsuario p(
            [] { return Resultado<std::string, int>(std::string("maquina-de-teste")); }, 1000);
        // ASSERT_TRUE stops SetUp when preparation fails, so no test body runs with estado_ null.
        auto e = preparar_estado(dados_.caminho(), p, VERSAO_APP);
        ASSERT_TRUE(e.ok()) << e.erro();
        estado_ = std::move(e.valor());
        // This must come after estado_ is set, because the commands are registered against
        // *estado_.
        registrar_comandos_chaves_pagina(catalogo_, *estado_);
    }

    // Cada chamada como a ponte faz: conferida contra a tabela, depois executada.
    static std::variant<ponte::Resposta, ponte::RecusaPonte>
    chamar(ponte::Catalogo& catalogo, const char* comando, const Json& args) {
        // preparar holds either a bridge refusal (the arguments broke the table's rules) or the
        // command to run. Only the second case reaches executar, so a refused call never reaches
        // the command or the disk.
        auto preparado = catalogo.preparar(comando, args);
        if (auto* recusa = std::get_if<ponte::RecusaPonte>(&preparado)) {
            return *recusa;
        }
        return std::get<const ponte::Comando*>(preparado)->executar(args);
    }

    // A Resposta can still carry Tipo::Recusa, which is the command's own refusal. That is
    // different from a RecusaPonte, which this helper treats as a test failure.
    ponte::Resposta responder(const char* comando, const Json& args) {
        auto r = chamar(catalogo_, comando, args);
        EXPECT_TRUE(std::holds_alternative<ponte::Resposta>(r));
        return std::get<ponte::Resposta>(r);
    }

    ponte::Resposta guardar(const Json& chaves) {
        return responder("guardar_chaves_pagina", {{"chaves", chaves}});
    }
    // Reading takes no arguments, so it gets an empty object.
    ponte::Resposta ler() { return responder("ler_chaves_pagina", Json::object()); }

    // Um núcleo novo na mesma pasta (o programa reiniciado, noutra porta).
    Json ler_de_outro_nucleo() {
        // The catalog and its commands are new and only estado_ is shared. After the tests write
        // the file by hand, what this returns reflects the file on disk.
        ponte::Catalogo outro = catalogo_da_pagina();
        registrar_comandos_chaves_pagina(outro, *estado_);
        auto r = chamar(outro, "ler_chaves_pagina", Json::object());
        EXPECT_TRUE(std::holds_alternative<ponte::Resposta>(r));
        return std::get<ponte::Resposta>(r).json;
    }

    // Both paths sit in the data folder: the saved keys, and the copy that unreadable content is
    // moved to.
    std::filesystem::path arquivo() const {
        return dados_ / std::string(chaves_pagina::NOME_ARQUIVO);
    }
    std::filesystem::path ilegivel() const {
        return dados_ / std::string(chaves_pagina::NOME_ILEGIVEL);
    }

    PastaTemporaria dados_;
    std::unique_ptr<EstadoApp> estado_;
    // Built when the fixture is constructed, before SetUp registers the commands into it.
    ponte::Catalogo catalogo_ = catalogo_da_pagina();
};

// With no file, the read answers null. After one save, another catalog reads the same keys, and
// the file holds exactly that object. The temporary file chaves-pagina.tmp is gone after a save
// that succeeds.
TEST_F(ChavesPaginaTeste, SemArquivoNadaEOGuardadoVoltaNoutroNucleo) {
    EXPECT_EQ(ler().json, Json({{"chaves", nullptr}}));
    ASSERT_EQ(guardar(ESTADO).tipo, ponte::Resposta::Tipo::Json);
    EXPECT_EQ(sem_ordem(ler_de_outro_nucleo()), sem_ordem({{"chaves", ESTADO}}));
    EXPECT_EQ(sem_ordem(Json::parse(ler_texto(arquivo()))), sem_ordem(ESTADO));
    EXPECT_FALSE(std::filesystem::exists(dados_ / "chaves-pagina.tmp"));
}

// Each save merges into what is stored. The second save changes only zafo.volume. In the third,
// null removes zafo.versao-vista and zafo.nova is added, which still leaves four keys.
TEST_F(ChavesPaginaTeste, UmaMudancaNaoLevaAsOutrasENullApaga) {
    guardar(ESTADO);
    guardar({{"zafo.volume", "80"}});
    guardar({{"zafo.versao-vista", nullptr}, {"zafo.nova", "x"}});
    Json esperado = ESTADO;
    esperado["zafo.volume"] = "80";
    esperado.erase("zafo.versao-vista");
    esperado["zafo.nova"] = "x";
    EXPECT_EQ(sem_ordem(ler().json["chaves"]), sem_ordem(esperado));
    EXPECT_EQ(sem_ordem(ler_de_outro_nucleo()["chaves"]), sem_ordem(esperado));
}

// The cases cover bytes that are not JSON, empty and cut files, a top-level array, a non-text
// value, a bad key name, and 5000 nested arrays (too deep to accept). Each is written straight
// into the file.
TEST_F(ChavesPaginaTeste, ArquivoIlegivelEPostoDeLadoELidoComoNada) {
    const std::vector<std::pair<const char*, std::string>> casos = {
        {"lixo", "\x01\x02garbage\xff"},
        {"vazio (queda de energia antes da escrita)", ""},
        {"cortado no meio", ESTADO.dump().substr(0, ESTADO.dump().size() / 2)},
        {"arranjo", "[1,2,3]"},
        {"valor que não é texto", R"({"zafo.volume":35})"},
        {"nome fora da forma", R"({"Zafo Volume":"35"})"},
        {"fundo demais", std::string(5000, '[') + std::string(5000, ']')},
    };
    for (const auto& [nome, conteudo] : casos) {
        SCOPED_TRACE(nome);
        // The aside copy from the previous case is removed, so each case checks only its own copy.
        std::filesystem::remove(ilegivel());
        gravar_texto(arquivo(), conteudo);
        EXPECT_EQ(ler_de_outro_nucleo(), Json({{"chaves", nullptr}}));
        // O conteúdo fica guardado igual, e a gravação seguinte refaz o arquivo.
        EXPECT_EQ(ler_texto(ilegivel()), conteudo);
        // The next save writes only the key it was given, because nothing from the unreadable
        // content is merged in. The aside copy stays as it was.
        ponte::Catalogo outro = catalogo_da_pagina();
        registrar_comandos_chaves_pagina(outro, *estado_);
        auto r = chamar(outro, "guardar_chaves_pagina", {{"chaves", {{"zafo.volume", "20"}}}});
        ASSERT_TRUE(std::holds_alternative<ponte::Resposta>(r));
        EXPECT_EQ(std::get<ponte::Resposta>(r).tipo, ponte::Resposta::Tipo::Json);
        EXPECT_EQ(Json::parse(ler_texto(arquivo())), Json({{"zafo.volume", "20"}}));
        EXPECT_EQ(ler_texto(ilegivel()), conteudo);
    }
}

// This is a different failure from the unreadable cases: the content is not moved aside, the
// directory and what is inside it are left untouched, and both read and save answer with a
// refusal.
TEST_F(ChavesPaginaTeste, ArquivoQueODiscoNaoDeixaLerDaErroClaroENaoESobrescrito) {
    // Uma pasta no lugar do arquivo: a leitura falha sem ser "não existe".
    std::filesystem::create_directory(arquivo());
    gravar_texto(arquivo() / "dentro", "fica");
    // CapturaLog records log lines from here on.
    teste::CapturaLog log;
    auto lida = ler();
    EXPECT_EQ(lida.tipo, ponte::Resposta::Tipo::Recusa);
    EXPECT_EQ(lida.json, "Não consegui ler o que a página guardou.");
    auto gravada = guardar({{"zafo.volume", "20"}});
    EXPECT_EQ(gravada.tipo, ponte::Resposta::Tipo::Recusa);
    EXPECT_EQ(gravada.json, "Não consegui guardar o que a página mudou.");
    EXPECT_EQ(ler_texto(arquivo() / "dentro"), "fica");
    EXPECT_FALSE(std::filesystem::exists(ilegivel()));
    // The count is two because the save also reads the stored file before writing, and that read
    // logs the same failure as the read done by ler.
    EXPECT_EQ(log.contar("não consegui ler " + arquivo().string()), 2u);
}

// The temporary file is where the new content goes before it replaces the saved one. Blocking it
// makes the save fail after the merge, and neither the file nor the later read shows the failed
// change.
TEST_F(ChavesPaginaTeste, GravacaoQueFalhaDeixaOArquivoAnterior) {
    guardar(ESTADO);
    // O temporário é uma pasta: a troca não consegue gravar.
    std::filesystem::create_directory(dados_ / "chaves-pagina.tmp");
    teste::CapturaLog log;
    EXPECT_EQ(guardar({{"zafo.volume", "5"}}).tipo, ponte::Resposta::Tipo::Recusa);
    EXPECT_EQ(sem_ordem(Json::parse(ler_texto(arquivo()))), sem_ordem(ESTADO));
    EXPECT_EQ(sem_ordem(ler().json["chaves"]), sem_ordem(ESTADO))
        << "o que falhou não entra nem na memória";
}

// The loop runs through MAIS_CHAVES inclusive, so demais has one key more than the limit.
TEST_F(ChavesPaginaTeste, APonteRecusaOArgumentoForaDaForma) {
    Json demais = Json::object();
    for (std::size_t i = 0; i <= chaves_pagina::MAIS_CHAVES; ++i) {
        demais["zafo.k" + std::to_string(i)] = "v";
    }
    struct Caso {
        Json chaves;
        std::string problema;
    };
    // Key names must start with "zafo." and have a lowercase remainder after it, values must be
    // text or null and at most MAIOR_VALOR bytes, and an empty object is refused. Each case gets
    // status 400 from the bridge with the same prefix.
    const std::vector<Caso> casos = {
        {"texto", "deveria ser um objeto com ao menos uma chave"},
        {Json::object(), "deveria ser um objeto com ao menos uma chave"},
        {{{"zafo.volume", 35}}, "zafo.volume deveria ser um texto ou null"},
        {{{"outra.chave", "x"}}, "nome de chave inválido: outra.chave"},
        {{{"zafo.", "x"}}, "nome de chave inválido: zafo."},
        {{{"zafo.Volume", "x"}}, "nome de chave inválido: zafo.Volume"},
        {{{"zafo.estado-autodj", std::string(chaves_pagina::MAIOR_VALOR + 1, 'x')}},
         "zafo.estado-autodj passa de 1048576 bytes"},
        {demais, "no máximo 16 chaves"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.problema);
        auto r = chamar(catalogo_, "guardar_chaves_pagina", {{"chaves", caso.chaves}});
        ASSERT_TRUE(std::holds_alternative<ponte::RecusaPonte>(r));
        EXPECT_EQ(std::get<ponte::RecusaPonte>(r).status, 400);
        EXPECT_EQ(std::get<ponte::RecusaPonte>(r).texto,
                  "argumento chaves de guardar_chaves_pagina: " + caso.problema);
    }
    // Bridge refusals happen before the command runs, so no case creates the file.
    EXPECT_FALSE(std::filesystem::exists(arquivo()));
}

// The limit applies to the stored total, not just one call. MAIS_CHAVES keys save well, but one
// more new key is refused by the command itself, and the stored keys stay the same.
TEST_F(ChavesPaginaTeste, MaisChavesQueOLimiteSomadasAsGuardadasERecusado) {
    Json metade = Json::object();
    Json outra = Json::object();
    for (std::size_t i = 0; i < chaves_pagina::MAIS_CHAVES; ++i) {
        metade["zafo.a" + std::to_string(i)] = "v";
    }
    outra["zafo.b"] = "v";
    ASSERT_EQ(guardar(metade).tipo, ponte::Resposta::Tipo::Json);
    teste::CapturaLog log;
    EXPECT_EQ(guardar(outra).tipo, ponte::Resposta::Tipo::Recusa);
    EXPECT_EQ(sem_ordem(ler().json["chaves"]), sem_ordem(metade));
}

} // namespace
} // namespace zafo
