// O catálogo contra a tabela de comandos: o registro de verdade do app bate
// com ponte/comandos.json, e cada desencontro vira um problema listado.
#include "apoio.hpp"
#include "app/comandos_atualizacao.hpp"
#include "app/inicio.hpp"
#include "atualizacao/atualizador.hpp"
#include "base/versao.hpp"
#include "intensidade/medidor.hpp"
#include "plataforma/concha/concha.hpp"
#include "plataforma/linux/protecao_chave_linux.hpp"
#include "ponte/catalogo.hpp"
#include "sincronizacao/contexto.hpp"

#include <gtest/gtest.h>

namespace zafo {
namespace {

using ponte::ArgumentoDescrito;
using ponte::Catalogo;
using ponte::ComandoDescrito;
using ponte::Onde;
using ponte::RecusaPonte;
using ponte::Resposta;

// Builds the real app state in a temporary folder with a fixed machine identity ("m") and user 1.
// It then runs the same registration the page uses. The sync callback only returns true, because
// this test checks just two things: every name in the command table gets registered, and each gets
// the table's placement.
TEST(Catalogo, RegistroDoAppBateComATabela) {
    teste::PastaTemporaria dados;
    plataforma::ProtecaoMaquinaUsuario protecao([] { return Resultado<std::string, int>("m"); }, 1);
    auto estado = std::move(preparar_estado(dados.caminho(), protecao, VERSAO_APP).valor());
    auto concha = nova_concha_sem_janela();
    intensidade::Medidor medidor(estado->cofre());
    sincronizacao::ContextoSync contexto{api::config_backend(), sincronizacao::agora_ms_sistema,
                                         [](const std::string&, const Json&) { return true; }};
    atualizacao::Atualizador atualizador(config_atualizacao(VERSAO_APP, dados.caminho()), {});

    auto catalogo = catalogo_da_pagina();
    ponte::Eventos eventos;
    registrar_comandos_da_pagina(catalogo, *estado, *concha, eventos, medidor, contexto,
                                 atualizador);

    // Checking the problem list first turns any mismatch between registry and table into readable
    // text, instead of only a failed lookup in the loop below.
    EXPECT_EQ(catalogo.problemas(), std::vector<std::string>());
    for (const auto& descrito : ponte::comandos_da_pagina()) {
        const auto* comando = catalogo.achar(descrito.nome);
        // This is an ASSERT rather than an EXPECT because the next line dereferences the pointer.
        ASSERT_NE(comando, nullptr) << descrito.nome;
        EXPECT_EQ(comando->onde, descrito.onde) << descrito.nome;
    }
}

// These small tables give each case one mismatch to find. "a" takes one text argument and "b"
// takes none. TABELA_REPETIDA names "a" twice, and TABELA_NUMERO uses the type "numero", which the
// bridge has no check for.
constexpr ArgumentoDescrito UM_TEXTO[] = {{"x", "texto"}};
constexpr ArgumentoDescrito UM_NUMERO[] = {{"n", "numero"}};
constexpr ComandoDescrito TABELA[] = {{"a", Onde::Assincrono, UM_TEXTO},
                                      {"b", Onde::Principal, {}}};
constexpr ComandoDescrito TABELA_REPETIDA[] = {{"a", Onde::Assincrono, UM_TEXTO},
                                               {"a", Onde::Principal, {}}};
constexpr ComandoDescrito TABELA_NUMERO[] = {{"c", Onde::Assincrono, UM_NUMERO}};

// This handler accepts any arguments and answers ok with null, since these tests look only at
// registration and preparation.
Resposta responder(const Json&) {
    return Resposta::ok(nullptr);
}

// Um número par: um tipo próprio de quem registra.
ponte::Conferir par() {
    // Returns nullopt when the value passes. Otherwise it returns the text that preparar puts
    // after "argumento n de c: ". For example, 2 passes, 3 gives "deveria ser par", and 2.0 also
    // fails because it is not a JSON integer.
    return [](const Json& v) -> std::optional<std::string> {
        if (!v.is_number_integer() || v.get<int>() % 2 != 0) {
            return std::string("deveria ser par");
        }
        return std::nullopt;
    };
}

// Each case builds a fresh catalog from a table and custom types, registers the names in order,
// and compares the whole problem list, so both the wording and the order are pinned. In the
// case-sensitivity case, the registry-side problem for "A" comes before the table-side problem for
// "a".
TEST(Catalogo, CadaDesencontroComATabelaViraProblema) {
    struct Caso {
        const char* nome;
        std::span<const ComandoDescrito> tabela;
        ponte::TiposArgumento tipos;
        std::vector<const char*> registrados;
        std::vector<std::string> problemas;
    };
    const std::vector<Caso> casos = {
        {"tudo bate", TABELA, {}, {"a", "b"}, {}},
        {"registro fora da tabela",
         TABELA,
         {},
         {"a", "b", "c"},
         {"c registrado mas fora da tabela"}},
        {"nome com outra caixa",
         TABELA,
         {},
         {"A", "b"},
         {"A registrado mas fora da tabela", "a está na tabela mas nunca foi registrado"}},
        {"comando nunca registrado",
         TABELA,
         {},
         {"a"},
         {"b está na tabela mas nunca foi registrado"}},
        {"registro repetido", TABELA, {}, {"a", "b", "a"}, {"a registrado duas vezes"}},
        {"nome repetido na tabela", TABELA_REPETIDA, {}, {"a"}, {"a aparece duas vezes na tabela"}},
        {"tipo sem conferência",
         TABELA_NUMERO,
         {},
         {"c"},
         {"o tipo numero de n em c não tem conferência"}},
        {"tipo próprio", TABELA_NUMERO, {{"numero", par()}}, {"c"}, {}},
        {"tipo próprio com o nome de um da ponte",
         TABELA,
         {{"texto", par()}},
         {"a", "b"},
         {"o tipo texto já é da ponte"}},
    };
    for (const auto& caso : casos) {
        // A new catalog is built per case so problems from one case never carry into the next.
        Catalogo catalogo(caso.tabela, caso.tipos);
        for (const char* nome : caso.registrados) {
            catalogo.registrar(nome, responder);
        }
        EXPECT_EQ(catalogo.problemas(), caso.problemas) << caso.nome;
    }
}

// O comando registrado só conhece o nome e o código: onde roda e o que recebe
// vêm da tabela, e o que não bate não deixa código nenhum rodar por engano.
TEST(Catalogo, TabelaDizOndeEOQueCadaComandoRecebe) {
    // This catalog is built from the table alone, with no custom types.
    Catalogo catalogo(TABELA);
    int rodou = 0;
    catalogo.registrar("a", [&rodou](const Json&) {
        ++rodou;
        return Resposta::ok("primeiro");
    });
    // A second registration of "a" is a duplicate; the check below shows the first handler is
    // kept.
    catalogo.registrar("a", [](const Json&) { return Resposta::ok("segundo"); });
    // "c" is not in TABELA, so this registration only records a problem and never becomes
    // findable.
    catalogo.registrar("c", responder);

    ASSERT_NE(catalogo.achar("a"), nullptr);
    EXPECT_EQ(catalogo.achar("a")->onde, Onde::Assincrono);
    // Calling executar directly skips argument checks. It is the only call that bumps rodou, so
    // the final count of 1 proves preparar never runs a handler.
    EXPECT_EQ(catalogo.achar("a")->executar({{"x", "y"}}).json, "primeiro") << "o primeiro fica";
    EXPECT_EQ(catalogo.achar("b"), nullptr) << "sem registro, como se não existisse";
    EXPECT_EQ(catalogo.achar("c"), nullptr) << "fora da tabela não entra";

    struct Caso {
        const char* comando;
        Json args;
        int status; // 0: preparado
        std::string texto;
    };
    // Status 0 means preparar must return the command pointer. Otherwise it returns a RecusaPonte:
    // 400 for a missing or mistyped argument, and 404 for a name that is unregistered or outside
    // the table, with both 404 cases worded the same.
    const std::vector<Caso> casos = {
        {"a", {{"x", "y"}}, 0, ""},
        {"a", Json::object(), 400, "falta o argumento x de a"},
        {"a", {{"x", 1}}, 400, "argumento x de a: deveria ser um texto"},
        {"b", Json::object(), 404, "comando desconhecido: b"},
        {"c", Json::object(), 404, "comando desconhecido: c"},
    };
    for (const auto& caso : casos) {
        auto preparado = catalogo.preparar(caso.comando, caso.args);
        if (caso.status == 0) {
            EXPECT_TRUE(std::holds_alternative<const ponte::Comando*>(preparado)) << caso.comando;
            continue;
        }
        // get_if gives null if preparation succeeded, and the ASSERT stops the loop before that
        // pointer is used.
        auto* recusa = std::get_if<RecusaPonte>(&preparado);
        ASSERT_NE(recusa, nullptr) << caso.comando << " " << caso.args.dump();
        EXPECT_EQ(recusa->status, caso.status) << caso.texto;
        EXPECT_EQ(recusa->texto, caso.texto);
    }
    EXPECT_EQ(rodou, 1);
}

// The same table is used with and without a custom check for "numero". With the check, its message
// is reported. Without it, every value is refused, even an even number.
TEST(Catalogo, TipoProprioConfereEOSemConferenciaRecusaTudo) {
    Catalogo com_tipo(TABELA_NUMERO, {{"numero", par()}});
    Catalogo sem_tipo(TABELA_NUMERO);
    for (auto* catalogo : {&com_tipo, &sem_tipo}) {
        catalogo->registrar("c", responder);
    }
    struct Caso {
        const Catalogo* catalogo;
        Json args;
        std::string recusa; // vazio: preparado
    };
    const std::vector<Caso> casos = {
        {&com_tipo, {{"n", 2}}, ""},
        {&com_tipo, {{"n", 3}}, "argumento n de c: deveria ser par"},
        {&sem_tipo, {{"n", 2}}, "argumento n de c: o tipo numero não tem conferência"},
    };
    for (const auto& caso : casos) {
        auto preparado = caso.catalogo->preparar("c", caso.args);
        auto* recusa = std::get_if<RecusaPonte>(&preparado);
        // A missing refusal compares as empty text and status 400, so a success case passes only
        // when preparar returned no RecusaPonte.
        EXPECT_EQ(recusa ? recusa->texto : "", caso.recusa) << caso.args.dump();
        EXPECT_EQ(recusa ? recusa->status : 400, 400);
    }
}

} // namespace
} // namespace zafo
