#include "vigia/vigia.hpp"

#include "atualizacao/versao_recusada.hpp"
#include "base/log.hpp"
#include "base/versao.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/inicio_automatico.hpp"
#include "plataforma/instalador.hpp"
#include "plataforma/instancia_unica.hpp"
#include "plataforma/pastas.hpp"
#include "plataforma/processo.hpp"
#include "vigia/politica.hpp"
#include "vigia/saude.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

namespace zafo::vigia {
namespace {

using std::chrono::milliseconds;
using Relogio = std::chrono::steady_clock;

// Com a versão à prova, a saúde é conferida neste passo.
constexpr milliseconds PASSO_DA_PROVA = 1s;
constexpr milliseconds PRAZO_PARA_ENCERRAR = 10s;

struct Vigia {
    std::filesystem::path executavel;
    std::filesystem::path dados;
    std::vector<std::string> argumentos; // os do vigia, sem --tocador
    std::string versao;
    milliseconds prazo_da_prova = PRAZO_DA_PROVA;
};

std::shared_ptr<spdlog::logger> registro() {
    return log::alvo(log::ALVO_LIB);
}

milliseconds desde(Relogio::time_point inicio) {
    return std::chrono::duration_cast<milliseconds>(Relogio::now() - inicio);
}

bool ficou_saudavel(const Vigia& v) {
    return versao_saudavel(v.dados) == v.versao;
}

// À prova: a versão acabou de chegar (o anterior está ao lado) e ainda não tocou.
bool comeca_em_prova(const Vigia& v) {
    std::error_code erro;
    return std::filesystem::exists(plataforma::caminho_anterior(v.executavel), erro) &&
           !ficou_saudavel(v);
}

// Volta para o executável anterior e roda o vigia dele; só volta com erro.
int voltar_versao(const Vigia& v) {
    auto anterior = versao_saudavel(v.dados).value_or("anterior");
    if (auto r = plataforma::voltar_para_anterior(v.executavel); !r) {
        registro()->error("não consegui voltar para a versão {}: {}", anterior, r.erro());
        return 1;
    }
    registro()->error("versão {} não funcionou; voltei para a {}", v.versao, anterior);
    if (auto r = atualizacao::recusar_versao(v.dados, v.versao); !r) {
        registro()->warn("não consegui guardar a versão recusada: {}", r.erro());
    }
    auto r = plataforma::recomecar(v.executavel, v.argumentos);
    registro()->error("não consegui recomeçar na versão {}: {}", anterior, r.erro());
    return 1;
}

// Espera o fim do player; à prova, confere a saúde a cada passo e, vencido o
// prazo sem ela, encerra o player e devolve nada (hora de voltar a versão).
std::optional<plataforma::FimProcesso> esperar_fim(const Vigia& v, Politica& politica,
                                                   plataforma::ProcessoVigiado& player,
                                                   Relogio::time_point inicio_da_prova) {
    for (;;) {
        if (politica.em_prova() && ficou_saudavel(v)) {
            politica.aprovar();
            registro()->info("versão {} aprovada: tocou", v.versao);
        }
        if (!politica.em_prova()) {
            if (auto fim = player.esperar(std::chrono::hours(24))) {
                return fim;
            }
            continue;
        }
        if (desde(inicio_da_prova) >= v.prazo_da_prova) {
            player.encerrar(PRAZO_PARA_ENCERRAR);
            return std::nullopt;
        }
        if (auto fim = player.esperar(PASSO_DA_PROVA)) {
            if (ficou_saudavel(v)) {
                politica.aprovar();
            }
            return fim;
        }
    }
}

int vigiar_player(const Vigia& v) {
    Politica politica(comeca_em_prova(v));
    const auto inicio_da_prova = Relogio::now();
    auto argumentos_player = v.argumentos;
    argumentos_player.emplace_back(ARGUMENTO_PLAYER);
    for (;;) {
        const auto inicio = Relogio::now();
        auto player = plataforma::iniciar_vigiado(v.executavel, argumentos_player);
        std::optional<plataforma::FimProcesso> fim;
        if (player) {
            registro()->info("player iniciado (processo {})", player.valor()->numero());
            fim = esperar_fim(v, politica, *player.valor(), inicio_da_prova);
            if (!fim) {
                return voltar_versao(v);
            }
        } else {
            registro()->error("não consegui iniciar o player: {}", player.erro());
            fim = plataforma::FimProcesso{false, 127, false};
        }
        auto proxima = politica.apos_fim(*fim, desde(inicio));
        switch (proxima.decisao) {
        case Decisao::Encerrar:
            return proxima.codigo_saida;
        case Decisao::VoltarVersao:
            return voltar_versao(v);
        case Decisao::TrocarDeVersao: {
            registro()->info("recomeçando na versão nova");
            auto r = plataforma::recomecar(v.executavel, v.argumentos);
            registro()->error("não consegui recomeçar na versão nova: {}", r.erro());
            return 1;
        }
        case Decisao::Recomecar:
            registro()->warn(
                "o player parou ({}); recomeço em {} s", plataforma::descrever(*fim),
                std::chrono::duration_cast<std::chrono::seconds>(proxima.espera).count());
            if (plataforma::pedido_de_fim_durante(proxima.espera)) {
                return 0;
            }
            break;
        }
    }
}

// O player de teste aceita um prazo de prova curto, para o teste não
// esperar três minutos pela volta de uma versão que trava.
milliseconds prazo_da_prova() {
    if constexpr (ATUALIZACAO_DE_TESTE) {
        const char* texto = std::getenv("ZAFO_PRAZO_DA_PROVA_S");
        int segundos = 0;
        if (texto &&
            std::from_chars(texto, texto + std::strlen(texto), segundos).ec == std::errc{} &&
            segundos > 0) {
            return std::chrono::seconds(segundos);
        }
    }
    return PRAZO_DA_PROVA;
}

} // namespace

bool e_o_player(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], ARGUMENTO_PLAYER) == 0 || std::strcmp(argv[i], "--versao") == 0) {
            return true;
        }
    }
    return false;
}

int vigiar(int argc, char** argv, const std::string& versao) {
    plataforma::preparar_vigia();
    auto dados = plataforma::pasta_dados();
    if (!dados) {
        std::cerr << "erro ao iniciar o Zafo Player: " << dados.erro() << std::endl;
        return 1;
    }
    auto pasta_logs = plataforma::pasta_logs(dados.valor());
    if (auto r = plataforma::criar_pastas(pasta_logs, true); !r) {
        std::cerr << "não consegui criar a pasta de registro: " << r.erro().texto << std::endl;
    } else if (auto r2 = log::iniciar(pasta_logs, log::NOME_ARQUIVO_VIGIA, plataforma::nao_herdar);
               !r2) {
        std::cerr << "não consegui abrir o arquivo de registro: " << r2.erro() << std::endl;
    }
    // Segurada enquanto o vigia vive: quem pede o fim (--encerrar) espera por ele também.
    auto marca = plataforma::marcar_vigia(dados.valor());
    if (!marca) {
        registro()->warn("não consegui marcar o vigia na pasta de dados: {}", marca.erro());
    }
    // Lido agora: depois de uma troca, o link do processo aponta o arquivo apagado.
    Vigia v{plataforma::executavel_atual(), dados.valor(),
            std::vector<std::string>(argv + 1, argv + argc), versao, prazo_da_prova()};
    return vigiar_player(v);
}

} // namespace zafo::vigia
