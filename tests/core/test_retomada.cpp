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

constexpr const char* RADIO = "radio-da-loja";

Json registro(std::int64_t em_ms, const char* faixa = "faixa-1", const char* radio = RADIO) {
    return {{"radio_id", radio},   {"faixa_id", faixa}, {"tipo", "musica"},
            {"posicao_ms", 42000}, {"em_ms", em_ms},    {"inicio_ms", em_ms - 42000},
            {"tocada_ms", 41000},  {"pausado", false}};
}

Json com_estado(Json r, Json estado) {
    r["estado"] = std::move(estado);
    return r;
}

class RetomadaTeste : public ::testing::Test {
protected:
    void SetUp() override {
        plataforma::ProtecaoMaquinaUsuario p(
            [] { return Resultado<std::string, int>(std::string("maquina-de-teste")); }, 1000);
        auto e = preparar_estado(dados_.caminho(), p, VERSAO_APP);
        ASSERT_TRUE(e.ok()) << e.erro();
        estado_ = std::move(e.valor());
    }

    void ativar(const char* radio = RADIO) {
        ativacao::Ativacao a{"disp-1", radio, "Loja", "loja", "token-secreto-123", 1};
        ASSERT_TRUE(ativacao::gravar_ativacao(estado_->cofre(), a).ok());
    }

    // Cada chamada como a ponte faz: conferida contra a tabela, depois executada.
    std::variant<ponte::Resposta, ponte::RecusaPonte> chamar(const char* comando,
                                                             const Json& args) {
        auto preparado = catalogo_.preparar(comando, args);
        if (auto* recusa = std::get_if<ponte::RecusaPonte>(&preparado)) {
            return *recusa;
        }
        return std::get<const ponte::Comando*>(preparado)->executar(args);
    }

    ponte::Resposta guardar(const Json& retomada) {
        auto r = chamar("guardar_retomada", {{"retomada", retomada}});
        EXPECT_TRUE(std::holds_alternative<ponte::Resposta>(r));
        return std::get<ponte::Resposta>(r);
    }

    Json ler() {
        auto r = chamar("ler_retomada", Json::object());
        EXPECT_TRUE(std::holds_alternative<ponte::Resposta>(r));
        const auto& resposta = std::get<ponte::Resposta>(r);
        EXPECT_EQ(resposta.tipo, ponte::Resposta::Tipo::Json);
        return resposta.json;
    }

    std::filesystem::path arquivo() const { return dados_ / std::string(retomada::NOME_REGISTRO); }
    std::filesystem::path arquivo_estado() const {
        return dados_ / std::string(retomada::NOME_ESTADO);
    }

    PastaTemporaria dados_;
    std::unique_ptr<EstadoApp> estado_;
    ponte::Catalogo catalogo_ = catalogo_da_pagina();

    void registrar() { registrar_comandos_retomada(catalogo_, *estado_); }
};

TEST_F(RetomadaTeste, OGuardadoVoltaParaAPaginaNovaComOEstadoDoAutoDJ) {
    registrar();
    ativar();
    const Json estado = {{"historico", {{{"faixa_id", "faixa-1"}, {"tocou_em_ms", 1000}}}},
                         {"musicas_desde_comercial", 3}};
    ASSERT_EQ(guardar(com_estado(registro(5000), estado)).tipo, ponte::Resposta::Tipo::Json);
    // O segundo seguinte só com a posição: o estado guardado antes fica.
    Json depois = registro(6000);
    depois["posicao_ms"] = 43000;
    ASSERT_EQ(guardar(depois).tipo, ponte::Resposta::Tipo::Json);

    // Outro núcleo na mesma pasta (um reinício) lê o mesmo.
    ponte::Catalogo outro = catalogo_da_pagina();
    registrar_comandos_retomada(outro, *estado_);
    auto preparado = outro.preparar("ler_retomada", Json::object());
    auto resposta = std::get<const ponte::Comando*>(preparado)->executar(Json::object());
    EXPECT_EQ(resposta.json, Json({{"radio_id", RADIO}, {"registro", depois}, {"estado", estado}}));
    // Pequeno, sem o estado: é o que se grava a cada segundo.
    EXPECT_EQ(Json::parse(ler_texto(arquivo())), depois);
}

TEST_F(RetomadaTeste, ArquivoIlegivelOuDeOutraRadioLidoComoNada) {
    registrar();
    ativar();
    const std::string valido = registro(5000).dump();
    const std::string estado_valido =
        Json({{"radio_id", RADIO}, {"estado", {{"historico", Json::array()}}}}).dump();
    struct Caso {
        const char* nome;
        std::string registro;
        std::string estado;
        bool registro_volta;
        bool estado_volta;
    };
    const std::vector<Caso> casos = {
        {"os dois válidos", valido, estado_valido, true, true},
        {"lixo", "\x01\x02garbage\xff", "{{{{", false, false},
        {"vazio (queda de energia antes da escrita)", "", "", false, false},
        {"cortado no meio", valido.substr(0, valido.size() / 2),
         estado_valido.substr(0, estado_valido.size() - 3), false, false},
        {"JSON de outra forma", "[1,2,3]", R"({"radio_id":"radio-da-loja","estado":[1]})", false,
         false},
        {"falta um campo",
         [] {
             Json r = registro(5000);
             r.erase("pausado");
             return r.dump();
         }(),
         "null", false, false},
        {"posição negativa",
         [] {
             Json r = registro(5000);
             r["posicao_ms"] = -1;
             return r.dump();
         }(),
         estado_valido, false, true},
        {"de outra rádio", registro(5000, "faixa-1", "outra-radio").dump(),
         Json({{"radio_id", "outra-radio"}, {"estado", Json::object()}}).dump(), false, false},
        {"fundo demais", std::string(5000, '[') + std::string(5000, ']'), estado_valido, false,
         true},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        gravar_texto(arquivo(), caso.registro);
        gravar_texto(arquivo_estado(), caso.estado);
        Json lido = ler();
        EXPECT_EQ(lido["radio_id"], RADIO);
        EXPECT_EQ(!lido["registro"].is_null(), caso.registro_volta) << lido.dump();
        EXPECT_EQ(!lido["estado"].is_null(), caso.estado_volta) << lido.dump();
    }
}

TEST_F(RetomadaTeste, SemAtivacaoNadaVoltaEOutraRadioAtivadaNaoVeODeAntes) {
    registrar();
    ativar();
    guardar(com_estado(registro(5000), Json::object()));
    ASSERT_FALSE(ler()["registro"].is_null());

    ativacao::apagar_ativacao(estado_->cofre());
    EXPECT_EQ(ler(), Json({{"radio_id", nullptr}, {"registro", nullptr}, {"estado", nullptr}}));

    ativar("radio-nova");
    EXPECT_EQ(ler(),
              Json({{"radio_id", "radio-nova"}, {"registro", nullptr}, {"estado", nullptr}}));
}

TEST_F(RetomadaTeste, RegistroMaisVelhoQueOGravadoNaoVoltaPorCima) {
    registrar();
    ativar();
    guardar(registro(9000, "nova"));
    // O pedido de um segundo antes chegou depois (a ordem dos trabalhadores).
    guardar(com_estado(registro(8000, "velha"), {{"x", 1}}));
    Json lido = ler();
    EXPECT_EQ(lido["registro"]["faixa_id"], "nova");
    EXPECT_TRUE(lido["estado"].is_null()) << "o estado do pedido velho também não entra";
    guardar(registro(9000, "mesmo-instante"));
    EXPECT_EQ(ler()["registro"]["faixa_id"], "mesmo-instante");
}

TEST_F(RetomadaTeste, NullApagaORegistroEFicaOEstado) {
    registrar();
    ativar();
    guardar(com_estado(registro(5000), {{"musicas_desde_aviso", 2}}));
    ASSERT_EQ(guardar(nullptr).tipo, ponte::Resposta::Tipo::Json);
    EXPECT_FALSE(std::filesystem::exists(arquivo()));
    Json lido = ler();
    EXPECT_TRUE(lido["registro"].is_null());
    EXPECT_EQ(lido["estado"], Json({{"musicas_desde_aviso", 2}}));
    // Apagar o que não existe não é falha.
    EXPECT_EQ(guardar(nullptr).tipo, ponte::Resposta::Tipo::Json);
}

TEST_F(RetomadaTeste, OSegundoDeAntesDeApagarNaoRessuscitaATocadaRelatada) {
    registrar();
    ativar();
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
    const std::vector<Caso> casos = {
        {"texto", "deveria ser um objeto"},
        {sem("faixa_id"), "faixa_id deveria ser um texto"},
        {com("faixa_id", ""), "faixa_id deveria ter de 1 a 64 caracteres"},
        {com("radio_id", std::string(65, 'r')), "radio_id deveria ter de 1 a 64 caracteres"},
        {com("posicao_ms", 1.5), "posicao_ms deveria ser um inteiro de 64 bits"},
        {com("tocada_ms", -3), "tocada_ms não pode ser negativo"},
        {com("em_ms", "agora"), "em_ms deveria ser um inteiro de 64 bits"},
        {sem("pausado"), "pausado deveria ser true ou false"},
        {com("estado", Json::array()), "estado deveria ser um objeto ou null"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.retomada.dump());
        auto r = chamar("guardar_retomada", {{"retomada", caso.retomada}});
        ASSERT_TRUE(std::holds_alternative<ponte::RecusaPonte>(r));
        EXPECT_EQ(std::get<ponte::RecusaPonte>(r).status, 400);
        EXPECT_EQ(std::get<ponte::RecusaPonte>(r).texto,
                  "argumento retomada de guardar_retomada: " + caso.problema);
    }
    EXPECT_FALSE(std::filesystem::exists(arquivo()));
}

TEST_F(RetomadaTeste, FalhaDeGravacaoVaiAoLogUmaVezEORegistroAnteriorFica) {
    registrar();
    ativar();
    guardar(registro(5000, "antes"));
    // O temporário é uma pasta: a troca não consegue gravar.
    std::filesystem::create_directory(dados_ / "retomada.tmp");
    teste::CapturaLog log;
    for (std::int64_t em : {6000, 7000, 8000}) {
        auto r = guardar(registro(em, "depois"));
        EXPECT_EQ(r.tipo, ponte::Resposta::Tipo::Recusa);
        EXPECT_EQ(r.json, "Não consegui guardar onde a rádio estava.");
    }
    EXPECT_EQ(log.contar("[WARN] não consegui guardar onde a rádio estava: "), 1u);
    EXPECT_EQ(ler()["registro"]["faixa_id"], "antes");
    std::filesystem::remove(dados_ / "retomada.tmp");
    guardar(registro(9000, "de-novo"));
    EXPECT_EQ(ler()["registro"]["faixa_id"], "de-novo");
}

} // namespace
} // namespace zafo
