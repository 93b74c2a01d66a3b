// Onde a página estava tocando: guardar_retomada e ler_retomada pelo catálogo
// de verdade, sobre os arquivos da pasta de dados.
#include "apoio.hpp"
#include "app/comandos_retomada.hpp"
#include "app/inicio.hpp"
#include "ativacao/ativacao.hpp"
#include "base/json.hpp"
#include "base/versao.hpp"
#include "estado/retomada.hpp"
#include "plataforma/linux/protecao_chave_linux.hpp"

#include <gtest/gtest.h>

namespace zafo {
namespace {

using teste::gravar_texto;
using teste::ler_texto;
using teste::PastaTemporaria;

// This radio id is used both for activation and as the record's default radio. The read answer
// echoes it as radio_id whenever it is the active radio.
constexpr const char* RADIO = "radio-da-loja";

// Builds a record in the full valid shape. em_ms is the value the ordering tests vary, and
// inicio_ms follows it: registro(5000) gives inicio_ms -37000, which the read still accepts,
// unlike a negative posicao_ms.
Json registro(std::int64_t em_ms, const char* faixa = "faixa-1", const char* radio = RADIO) {
    return {{"radio_id", radio},   {"faixa_id", faixa}, {"tipo", "musica"},
            {"posicao_ms", 42000}, {"em_ms", em_ms},    {"inicio_ms", em_ms - 42000},
            {"tocada_ms", 41000},  {"pausado", false}};
}

class RetomadaTeste : public ::testing::Test {
protected:
    // Builds a real EstadoApp on the temporary data folder, with a protection whose machine source
    // always yields the same string. If preparation fails, the ASSERT returns before estado_ is
    // set.
    void SetUp() override {
        plataforma::ProtecaoMaquinaUsuario p(
            [] { return Resultado<std::string, int>(std::string("maquina-de-teste")); }, 1000);
        auto e = preparar_estado(dados_.caminho(), p, VERSAO_APP);
        ASSERT_TRUE(e.ok()) << e.erro();
        estado_ = std::move(e.valor());
    }

    // Writes an activation for the given radio into the vault. ler_retomada only returns a record
    // whose radio matches this one.
    void ativar(const char* radio = RADIO) {
        ativacao::Ativacao a{"disp-1", radio, "Loja", "loja", "token-secreto-123", 1};
        ASSERT_TRUE(ativacao::gravar_ativacao(estado_->cofre(), a).ok());
    }

    // Cada chamada como a ponte faz: conferida contra a tabela, depois executada.
    std::variant<ponte::Resposta, ponte::RecusaPonte> chamar(const char* comando,
                                                             const Json& args) {
        // preparar checks the arguments against the catalogue's description. A refusal is returned
        // as is and the command never runs, which is how the bridge itself behaves.
        auto preparado = catalogo_.preparar(comando, args);
        if (auto* recusa = std::get_if<ponte::RecusaPonte>(&preparado)) {
            return *recusa;
        }
        return std::get<const ponte::Comando*>(preparado)->executar(args);
    }

    // std::get throws if the call was refused. The EXPECT before it makes that case show up as a
    // readable failure.
    ponte::Resposta guardar(const Json& retomada) {
        auto r = chamar("guardar_retomada", {{"retomada", retomada}});
        EXPECT_TRUE(std::holds_alternative<ponte::Resposta>(r));
        return std::get<ponte::Resposta>(r);
    }

    // The read takes no arguments. Its answer is an object with radio_id and registro, either of
    // which may be null.
    Json ler() {
        auto r = chamar("ler_retomada", Json::object());
        EXPECT_TRUE(std::holds_alternative<ponte::Resposta>(r));
        const auto& resposta = std::get<ponte::Resposta>(r);
        EXPECT_EQ(resposta.tipo, ponte::Resposta::Tipo::Json);
        return resposta.json;
    }

    // The record file lives directly in the data folder under retomada::NOME_REGISTRO. Its
    // temporary sibling is "retomada.tmp", as the write-failure test shows.
    std::filesystem::path arquivo() const { return dados_ / std::string(retomada::NOME_REGISTRO); }
    // Onde versões de antes guardavam o estado do AutoDJ ao lado do registro.
    std::filesystem::path arquivo_de_antes() const { return dados_ / "retomada-estado.json"; }

    PastaTemporaria dados_;
    std::unique_ptr<EstadoApp> estado_;
    // The catalogue starts with only the page's base commands; the retomada commands arrive only
    // through registrar(). That lets one test seed files before registration, which is when the
    // old file is removed.
    ponte::Catalogo catalogo_ = catalogo_da_pagina();

    // Registration reads *estado_, so SetUp must have succeeded before this is called.
    void registrar() { registrar_comandos_retomada(catalogo_, *estado_); }
};

TEST_F(RetomadaTeste, OGuardadoVoltaParaAPaginaNova) {
    registrar();
    ativar();
    // A Json answer type means the save was accepted; a refusal would come back as Tipo::Recusa.
    ASSERT_EQ(guardar(registro(5000)).tipo, ponte::Resposta::Tipo::Json);
    // O segundo seguinte: vale o mais novo.
    Json depois = registro(6000);
    // The second save differs in both em_ms and position, so the read below can tell which of the
    // two was kept.
    depois["posicao_ms"] = 43000;
    ASSERT_EQ(guardar(depois).tipo, ponte::Resposta::Tipo::Json);

    // Outro núcleo na mesma pasta (um reinício) lê o mesmo.
    ponte::Catalogo outro = catalogo_da_pagina();
    registrar_comandos_retomada(outro, *estado_);
    auto preparado = outro.preparar("ler_retomada", Json::object());
    auto resposta = std::get<const ponte::Comando*>(preparado)->executar(Json::object());
    // The answer pairs the active radio with the record exactly as it was sent last.
    EXPECT_EQ(resposta.json, Json({{"radio_id", RADIO}, {"registro", depois}}));
    // Pequeno: é o que se grava a cada segundo.
    EXPECT_EQ(Json::parse(ler_texto(arquivo())), depois);
}

TEST_F(RetomadaTeste, ArquivoIlegivelOuDeOutraRadioLidoComoNada) {
    registrar();
    ativar();
    // Serialized once, so the "cortado no meio" case can cut this exact text in half.
    const std::string valido = registro(5000).dump();
    struct Caso {
        const char* nome;
        std::string registro;
        bool volta;
    };
    // Each case writes the file directly, bypassing guardar, so the read must reject anything that
    // is not a complete record of the active radio. radio_id still comes from the activation,
    // which makes it RADIO in every case.
    const std::vector<Caso> casos = {
        {"válido", valido, true},
        {"lixo", "\x01\x02garbage\xff", false},
        {"vazio (queda de energia antes da escrita)", "", false},
        {"cortado no meio", valido.substr(0, valido.size() / 2), false},
        {"JSON de outra forma", "[1,2,3]", false},
        {"falta um campo",
         [] {
             Json r = registro(5000);
             r.erase("pausado");
             return r.dump();
         }(),
         false},
        {"posição negativa",
         [] {
             Json r = registro(5000);
             r["posicao_ms"] = -1;
             return r.dump();
         }(),
         false},
        {"de outra rádio", registro(5000, "faixa-1", "outra-radio").dump(), false},
        {"fundo demais", std::string(5000, '[') + std::string(5000, ']'), false},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        gravar_texto(arquivo(), caso.registro);
        Json lido = ler();
        EXPECT_EQ(lido["radio_id"], RADIO);
        EXPECT_EQ(!lido["registro"].is_null(), caso.volta) << lido.dump();
    }
}

TEST_F(RetomadaTeste, SemAtivacaoNadaVoltaEOutraRadioAtivadaNaoVeODeAntes) {
    registrar();
    ativar();
    guardar(registro(5000));
    ASSERT_FALSE(ler()["registro"].is_null());

    // With the activation gone, radio_id is null too, so nothing is returned even though the file
    // is still there.
    ativacao::apagar_ativacao(estado_->cofre());
    EXPECT_EQ(ler(), Json({{"radio_id", nullptr}, {"registro", nullptr}}));

    ativar("radio-nova");
    // A new activation shows its own radio, but the record saved under RADIO is not handed to it.
    EXPECT_EQ(ler(), Json({{"radio_id", "radio-nova"}, {"registro", nullptr}}));
}

TEST_F(RetomadaTeste, RegistroMaisVelhoQueOGravadoNaoVoltaPorCima) {
    registrar();
    ativar();
    guardar(registro(9000, "nova"));
    // O pedido de um segundo antes chegou depois (a ordem dos trabalhadores).
    guardar(registro(8000, "velha"));
    EXPECT_EQ(ler()["registro"]["faixa_id"], "nova");
    // An equal em_ms does replace the stored record, so only a strictly older record is ignored.
    guardar(registro(9000, "mesmo-instante"));
    EXPECT_EQ(ler()["registro"]["faixa_id"], "mesmo-instante");
}

TEST_F(RetomadaTeste, NullApagaORegistro) {
    registrar();
    ativar();
    guardar(registro(5000));
    // null as the argument deletes the file instead of writing a record.
    ASSERT_EQ(guardar(nullptr).tipo, ponte::Resposta::Tipo::Json);
    EXPECT_FALSE(std::filesystem::exists(arquivo()));
    EXPECT_TRUE(ler()["registro"].is_null());
    // Apagar o que não existe não é falha.
    EXPECT_EQ(guardar(nullptr).tipo, ponte::Resposta::Tipo::Json);
}

TEST_F(RetomadaTeste, OSegundoDeAntesDeApagarNaoRessuscitaATocadaRelatada) {
    registrar();
    ativar();
    // This case uses the real system clock, because the rule depends on when the deletion
    // happened.
    const auto agora = retomada::agora_ms_sistema();
    guardar(registro(agora - 2000, "relatada"));
    guardar(nullptr);
    // O pedido do último segundo da página chega depois do apagamento.
    guardar(registro(agora - 1000, "relatada"));
    EXPECT_FALSE(std::filesystem::exists(arquivo()));
    EXPECT_TRUE(ler()["registro"].is_null());
    // A página nova grava depois disso.
    guardar(registro(agora + 60000, "nova"));
    EXPECT_EQ(ler()["registro"]["faixa_id"], "nova");
}

TEST_F(RetomadaTeste, APonteRecusaOArgumentoForaDaForma) {
    // There is no activation here: every refusal below comes from preparar's argument check,
    // before any command code runs.
    registrar();
    auto sem = [](const char* campo) {
        Json r = registro(5000);
        r.erase(campo);
        return r;
    };
    auto com = [](const char* campo, Json valor) {
        Json r = registro(5000);
        r[campo] = std::move(valor);
        return r;
    };
    struct Caso {
        Json retomada;
        std::string problema;
    };
    // Each message is prefixed with "argumento retomada de guardar_retomada: ". Lengths are
    // checked as 1 to 64 characters, so 65 'r' characters are refused, and posicao_ms must be a
    // whole 64-bit number, so 1.5 is refused.
    const std::vector<Caso> casos = {
        {"texto", "deveria ser um objeto"},
        {sem("faixa_id"), "faixa_id deveria ser um texto"},
        {com("faixa_id", ""), "faixa_id deveria ter de 1 a 64 caracteres"},
        {com("radio_id", std::string(65, 'r')), "radio_id deveria ter de 1 a 64 caracteres"},
        {com("posicao_ms", 1.5), "posicao_ms deveria ser um inteiro de 64 bits"},
        {com("tocada_ms", -3), "tocada_ms não pode ser negativo"},
        {com("em_ms", "agora"), "em_ms deveria ser um inteiro de 64 bits"},
        {sem("pausado"), "pausado deveria ser true ou false"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.retomada.dump());
        auto r = chamar("guardar_retomada", {{"retomada", caso.retomada}});
        ASSERT_TRUE(std::holds_alternative<ponte::RecusaPonte>(r));
        EXPECT_EQ(std::get<ponte::RecusaPonte>(r).status, 400);
        EXPECT_EQ(std::get<ponte::RecusaPonte>(r).texto,
                  "argumento retomada de guardar_retomada: " + caso.problema);
    }
    // Not one of the refused calls created the file.
    EXPECT_FALSE(std::filesystem::exists(arquivo()));
}

// Como os outros argumentos da ponte, o registro não recusa chaves que não
// tem: o `estado` que a página mandava junto não é guardado em lugar nenhum.
TEST_F(RetomadaTeste, EstadoNoArgumentoNaoEGuardado) {
    registrar();
    ativar();
    Json com_estado = registro(5000);
    com_estado["estado"] = {{"musicas_desde_comercial", 3}};
    ASSERT_EQ(guardar(com_estado).tipo, ponte::Resposta::Tipo::Json);
    // The file matches the plain record, so the extra "estado" member was stripped before writing.
    EXPECT_EQ(Json::parse(ler_texto(arquivo())), registro(5000));
    EXPECT_EQ(ler(), Json({{"radio_id", RADIO}, {"registro", registro(5000)}}));
    // The data also never lands in the older side file.
    EXPECT_FALSE(std::filesystem::exists(arquivo_de_antes()));
}

TEST_F(RetomadaTeste, OEstadoDeUmaVersaoDeAntesSaiDaPastaUmaVez) {
    ativar();
    // Both files are seeded before registrar(), because the old side file is removed during
    // registration.
    gravar_texto(arquivo(), registro(5000).dump());
    gravar_texto(arquivo_de_antes(),
                 Json({{"radio_id", RADIO}, {"estado", {{"historico", Json::array()}}}}).dump());
    registrar();
    // Registration deleted the old side file but kept the record file next to it.
    EXPECT_FALSE(std::filesystem::exists(arquivo_de_antes()));
    EXPECT_EQ(ler(), Json({{"radio_id", RADIO}, {"registro", registro(5000)}}))
        << "o registro ao lado fica";

    // Quando não sai (aqui, uma pasta no lugar), o resto segue igual.
    std::filesystem::create_directories(arquivo_de_antes() / "dentro");
    ponte::Catalogo outro = catalogo_da_pagina();
    registrar_comandos_retomada(outro, *estado_);
    auto preparado = outro.preparar("ler_retomada", Json::object());
    auto resposta = std::get<const ponte::Comando*>(preparado)->executar(Json::object());
    // Registration on a fresh catalogue, with a directory that cannot be removed in place of the
    // old file, still serves the record normally.
    EXPECT_EQ(resposta.json, Json({{"radio_id", RADIO}, {"registro", registro(5000)}}));
}

TEST_F(RetomadaTeste, FalhaDeGravacaoVaiAoLogUmaVezEORegistroAnteriorFica) {
    registrar();
    ativar();
    guardar(registro(5000, "antes"));
    // O temporário é uma pasta: a troca não consegue gravar.
    std::filesystem::create_directory(dados_ / "retomada.tmp");
    teste::CapturaLog log;
    // Each of the three saves is newer than the stored one, so each tries the write and fails.
    for (std::int64_t em : {6000, 7000, 8000}) {
        auto r = guardar(registro(em, "depois"));
        EXPECT_EQ(r.tipo, ponte::Resposta::Tipo::Recusa);
        // For a failed write the answer's json holds the user-facing text.
        EXPECT_EQ(r.json, "Não consegui guardar onde a rádio estava.");
    }
    // Three failures produce a single warning in the log, not one per save.
    EXPECT_EQ(log.contar("[WARN] não consegui guardar onde a rádio estava: "), 1u);
    EXPECT_EQ(ler()["registro"]["faixa_id"], "antes");
    std::filesystem::remove(dados_ / "retomada.tmp");
    // With the directory gone, em_ms 9000 is newer than the kept "antes" record (5000), so this
    // save goes through.
    guardar(registro(9000, "de-novo"));
    EXPECT_EQ(ler()["registro"]["faixa_id"], "de-novo");
}

} // namespace
} // namespace zafo
