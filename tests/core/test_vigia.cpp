// O vigia: a política de recomeço sem processo nenhum, e o executável de
// verdade (sem janela) recomeçando, encerrando e voltando de versão.
#include "apoio.hpp"
#include "atualizacao/versao_recusada.hpp"
#include "base/versao.hpp"
#include "vigia/politica.hpp"
#include "vigia/saude.hpp"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zafo {
namespace {

using namespace std::chrono_literals;
using plataforma::FimProcesso;
using teste::PastaTemporaria;
using teste::Processo;
using vigia::Decisao;
using vigia::Politica;

const FimProcesso QUEDA{true, SIGSEGV, false};

TEST(PoliticaVigia, FimNormalPedidoOuAtualizacao) {
    struct Caso {
        const char* nome;
        FimProcesso fim;
        Decisao decisao;
        int codigo;
    };
    const std::vector<Caso> casos = {
        {"encerrar pela bandeja",
         {false, plataforma::CODIGO_FIM_PEDIDO, false},
         Decisao::Encerrar,
         0},
        {"0 sem ser de propósito (morto à força no wine)",
         {false, 0, false},
         Decisao::Recomecar,
         0},
        {"SIGTERM passado ao player", {true, SIGTERM, true}, Decisao::Encerrar, 128 + SIGTERM},
        {"player saiu sozinho depois do pedido", {false, 0, true}, Decisao::Encerrar, 0},
        {"versão nova instalada",
         {false, vigia::CODIGO_ATUALIZADO, false},
         Decisao::TrocarDeVersao,
         0},
        {"início falhou", {false, 1, false}, Decisao::Recomecar, 0},
        {"abort", {true, SIGABRT, false}, Decisao::Recomecar, 0},
        {"morto pelo sistema", {true, SIGKILL, false}, Decisao::Recomecar, 0},
    };
    for (const auto& caso : casos) {
        Politica politica(false);
        auto proxima = politica.apos_fim(caso.fim, 5s);
        EXPECT_EQ(proxima.decisao, caso.decisao) << caso.nome;
        EXPECT_EQ(proxima.codigo_saida, caso.codigo) << caso.nome;
    }
}

TEST(PoliticaVigia, EsperaDobraAteUmMinutoEVoltaDepoisDeDezMinutosBons) {
    Politica politica(false);
    std::vector<long long> esperas;
    for (int i = 0; i < 9; ++i) {
        esperas.push_back(
            std::chrono::duration_cast<std::chrono::seconds>(politica.apos_fim(QUEDA, 2s).espera)
                .count());
    }
    EXPECT_EQ(esperas, (std::vector<long long>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
    EXPECT_EQ(politica.apos_fim(QUEDA, vigia::SAUDE_QUE_ZERA).espera, 1s);
    EXPECT_EQ(politica.apos_fim(QUEDA, 1s).espera, 2s);
}

TEST(PoliticaVigia, VersaoAProvaVoltaNaSegundaQuedaEAprovadaNao) {
    Politica prova(true);
    EXPECT_EQ(prova.apos_fim(QUEDA, 1s).decisao, Decisao::Recomecar);
    EXPECT_EQ(prova.apos_fim({false, 1, false}, 1s).decisao, Decisao::VoltarVersao);

    Politica aprovada(true);
    EXPECT_EQ(aprovada.apos_fim(QUEDA, 1s).decisao, Decisao::Recomecar);
    aprovada.aprovar();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(aprovada.apos_fim(QUEDA, 1s).decisao, Decisao::Recomecar);
    }
    // Um fim de propósito à prova não conta como queda.
    Politica normal(true);
    EXPECT_EQ(normal.apos_fim({false, plataforma::CODIGO_FIM_PEDIDO, false}, 1s).decisao,
              Decisao::Encerrar);
}

TEST(SaudeVigia, MarcaUmaVezEIgnoraArquivoEstranho) {
    PastaTemporaria dados;
    EXPECT_FALSE(vigia::versao_saudavel(dados.caminho()));
    teste::gravar_texto(dados / "versao-saudavel", "");
    EXPECT_FALSE(vigia::versao_saudavel(dados.caminho()));
    teste::gravar_texto(dados / "versao-saudavel", std::string(4096, 'x'));
    EXPECT_FALSE(vigia::versao_saudavel(dados.caminho()));
    vigia::Saude saude(dados.caminho(), "1.2.3");
    saude.avisar();
    EXPECT_EQ(vigia::versao_saudavel(dados.caminho()), "1.2.3");
    // Só o primeiro aviso grava: o de depois não refaz o arquivo.
    teste::gravar_texto(dados / "versao-saudavel", "9.9.9");
    saude.avisar();
    EXPECT_EQ(vigia::versao_saudavel(dados.caminho()), "9.9.9");
}

// ---- o executável de verdade ----

struct Ambiente {
    PastaTemporaria dados;
    PastaTemporaria config;

    std::vector<std::pair<std::string, std::string>> variaveis() const {
        return teste::variaveis_sem_janela(dados.caminho(), config.caminho());
    }
    Processo iniciar(const std::string& executavel = ZAFO_EXECUTAVEL) const {
        return Processo({executavel, "--sem-janela"}, variaveis());
    }
};

const std::string INICIADO = std::string("Zafo Player ") + VERSAO_APP + " iniciado";

// Os filhos diretos de um processo, pelo /proc.
std::vector<pid_t> filhos(pid_t pai) {
    std::ifstream arquivo("/proc/" + std::to_string(pai) + "/task/" + std::to_string(pai) +
                          "/children");
    std::vector<pid_t> pids;
    pid_t pid = 0;
    while (arquivo >> pid) {
        pids.push_back(pid);
    }
    return pids;
}

// O player sob o vigia, já de pé (a linha de início saiu).
pid_t player_de(Processo& vigia) {
    EXPECT_TRUE(vigia.esperar_linha(INICIADO)) << vigia.saida_lida();
    auto pids = filhos(vigia.pid());
    EXPECT_EQ(pids.size(), 1u) << vigia.saida_lida();
    return pids.empty() ? -1 : pids.front();
}

// Um processo que acabou some do /proc (o vigia já o colheu) ou vira zumbi.
bool acabou(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string linha;
    if (!std::getline(stat, linha)) {
        return true;
    }
    auto fecha = linha.rfind(')');
    return fecha != std::string::npos && linha.size() > fecha + 2 && linha[fecha + 2] == 'Z';
}

bool acaba_em(pid_t pid, std::chrono::seconds prazo) {
    auto limite = std::chrono::steady_clock::now() + prazo;
    while (!acabou(pid)) {
        if (std::chrono::steady_clock::now() > limite) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(Vigia, PlayerMortoVoltaSozinho) {
    Ambiente amb;
    Processo vigia = amb.iniciar();
    pid_t primeiro = player_de(vigia);
    ASSERT_GT(primeiro, 0);
    ASSERT_EQ(::kill(primeiro, SIGKILL), 0);
    EXPECT_TRUE(vigia.esperar_linha("o player parou (sinal 9 (Killed)); recomeço em 1 s"))
        << vigia.saida_lida();
    pid_t segundo = player_de(vigia);
    EXPECT_GT(segundo, 0);
    EXPECT_NE(segundo, primeiro);
    EXPECT_NE(teste::ler_texto(amb.dados / "logs/zafo-vigia.log").find("o player parou"),
              std::string::npos);
}

TEST(Vigia, PedidoDeFimEncerraOsDoisEVigiaMortoLevaOPlayer) {
    for (int sinal : {SIGTERM, SIGKILL}) {
        Ambiente amb;
        Processo vigia = amb.iniciar();
        pid_t player = player_de(vigia);
        ASSERT_GT(player, 0);
        ASSERT_EQ(::kill(vigia.pid(), sinal), 0);
        vigia.esperar();
        EXPECT_TRUE(acaba_em(player, 10s)) << "sinal " << sinal;
        // O pedido passado ao player não é tomado por uma queda.
        EXPECT_EQ(vigia.saida_lida().find("recomeço"), std::string::npos) << vigia.saida_lida();
    }
}

// A segunda cópia (vigia e player) avisa a primeira e acaba com 0; a
// primeira segue de pé com o mesmo player.
TEST(Vigia, SegundaCopiaAcabaNormalmente) {
    Ambiente amb;
    Processo primeira = amb.iniciar();
    pid_t player = player_de(primeira);
    Processo segunda = amb.iniciar();
    EXPECT_EQ(segunda.esperar(), 0) << segunda.saida_lida();
    EXPECT_EQ(segunda.saida_lida().find("recomeço"), std::string::npos);
    EXPECT_EQ(filhos(primeira.pid()), std::vector<pid_t>{player});
}

// Um player que não sobe (a pasta do cofre é um arquivo) é recomeçado com a
// espera dobrando; um pedido de fim durante a espera encerra o vigia.
TEST(Vigia, QuedasSeguidasEsperamCadaVezMais) {
    Ambiente amb;
    teste::gravar_texto(amb.dados / "cofre", "x");
    Processo vigia = amb.iniciar();
    for (const char* espera : {"recomeço em 1 s", "recomeço em 2 s", "recomeço em 4 s"}) {
        std::string linha;
        ASSERT_TRUE(vigia.esperar_linha(espera, &linha, 20s)) << vigia.saida_lida();
        EXPECT_NE(linha.find("o player parou (código 1)"), std::string::npos) << linha;
    }
    ASSERT_EQ(::kill(vigia.pid(), SIGTERM), 0);
    EXPECT_EQ(vigia.esperar(), 0);
}

void copiar_executavel(const std::filesystem::path& de, const std::filesystem::path& para) {
    std::filesystem::copy_file(de, para, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(para, std::filesystem::perms::owner_all);
}

// O executável `novo` numa pasta própria, com `anterior` ao lado e a última
// versão que tocou ("0.9.0") diferente dele: a versão que roda está à prova.
std::filesystem::path instalar_a_prova(const Ambiente& amb, const PastaTemporaria& programa,
                                       const std::filesystem::path& novo,
                                       const std::filesystem::path& anterior) {
    auto executavel = programa / "zafo-player";
    copiar_executavel(novo, executavel);
    copiar_executavel(anterior, programa / "zafo-player.anterior");
    teste::gravar_texto(amb.dados / "versao-saudavel", "0.9.0");
    return executavel;
}

// Uma versão nova que cai ao começar (na segunda queda) ou que trava sem
// tocar (vencido o prazo da prova): o vigia põe o executável anterior de
// volta, o roda, e guarda a versão como recusada.
TEST(Vigia, VersaoQueNaoFuncionaVoltaParaAAnterior) {
    struct Caso {
        const char* nome;
        const char* executavel;
    };
    for (const Caso& caso :
         {Caso{"cai", ZAFO_EXECUTAVEL_QUEBRADO}, Caso{"trava", ZAFO_EXECUTAVEL_TRAVADO}}) {
        SCOPED_TRACE(caso.nome);
        Ambiente amb;
        PastaTemporaria programa;
        auto executavel = instalar_a_prova(amb, programa, caso.executavel, ZAFO_EXECUTAVEL);

        auto variaveis = amb.variaveis();
        variaveis.emplace_back("ZAFO_PRAZO_DA_PROVA_S", "3");
        Processo vigia({executavel.string(), "--sem-janela"}, variaveis);
        std::string linha;
        ASSERT_TRUE(vigia.esperar_linha("não funcionou", &linha, 60s)) << vigia.saida_lida();
        EXPECT_NE(
            linha.find(std::string("versão ") + VERSAO_APP + " não funcionou; voltei para a 0.9.0"),
            std::string::npos)
            << linha;
        EXPECT_NE(linha.find("[ERROR]"), std::string::npos) << linha;
        // O vigia da anterior (o mesmo processo, trocado) sobe o player, que toca.
        ASSERT_TRUE(vigia.esperar_linha(INICIADO, nullptr, 30s)) << vigia.saida_lida();
        EXPECT_EQ(teste::ler_texto(executavel), teste::ler_texto(ZAFO_EXECUTAVEL));
        EXPECT_FALSE(std::filesystem::exists(programa / "zafo-player.anterior"));
        EXPECT_EQ(atualizacao::versao_recusada(amb.dados.caminho()), VERSAO_APP);
        EXPECT_EQ(teste::ler_texto(amb.dados / "versao-saudavel"), VERSAO_APP);
        EXPECT_EQ(vigia.saida_lida().find("recomeço em 2 s"), std::string::npos)
            << "voltou na segunda queda, sem esperar a terceira";
    }
}

// Com a versão anterior ao lado, uma versão que toca é aprovada e fica.
TEST(Vigia, VersaoNovaQueTocaFica) {
    Ambiente amb;
    PastaTemporaria programa;
    auto executavel = instalar_a_prova(amb, programa, ZAFO_EXECUTAVEL, ZAFO_EXECUTAVEL_QUEBRADO);
    Processo vigia = amb.iniciar(executavel.string());
    ASSERT_TRUE(vigia.esperar_linha("aprovada", nullptr, 30s)) << vigia.saida_lida();
    EXPECT_EQ(teste::ler_texto(amb.dados / "versao-saudavel"), VERSAO_APP);
    EXPECT_TRUE(std::filesystem::exists(programa / "zafo-player.anterior"));
    EXPECT_FALSE(std::filesystem::exists(amb.dados / "versao-recusada"));
}

} // namespace
} // namespace zafo
