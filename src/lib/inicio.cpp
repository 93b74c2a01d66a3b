/*
 * Starts the program: reads the arguments, finds the data folder, takes the single-instance lock,
 * opens the log, opens the vault and builds the app state, applies the start-at-login preference,
 * and then runs the task loop. Every failure before the loop prints to standard error and exits
 * with 1, while a failure to open the log or to apply the autostart setting only leaves a message.
 * The exit code at the end is the one the loop returns.
 */
#include "lib/inicio.hpp"

#include "lib/laco_tarefas.hpp"
#include "lib/log.hpp"
#include "lib/versao.hpp"
#include "plataforma/inicio_automatico.hpp"
#include "plataforma/instancia_unica.hpp"
#include "plataforma/pastas.hpp"
#include "plataforma/protecao_chave.hpp"

#include <cstring>
#include <iostream>

namespace zafo {
namespace {

constexpr std::string_view NOME_FILA = "fila-logs.jsonl";

// Gives the exit code, so every caller can simply return it.
int falhar_inicio(const std::string& erro) {
    std::cerr << "erro ao iniciar o Zafo Player: " << erro << std::endl;
    return 1;
}

void aplicar_inicio_automatico(bool ligar) {
    auto r = plataforma::ajustar_inicio_automatico(ligar, plataforma::executavel_atual());
    // Failing to adjust autostart is only logged and does not stop startup.
    if (!r) {
        log::alvo(log::ALVO_LIB)->warn("não consegui ajustar o início automático: {}", r.erro());
    }
}

} // namespace

Opcoes ler_opcoes(int argc, char** argv) {
    Opcoes opcoes;
    // Starts at 1 so the program path in `argv[0]` is skipped.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sem-janela") == 0) {
            opcoes.sem_janela = true;
        }
        // --autostart e qualquer outro argumento não mudam nada.
    }
    return opcoes;
}

Resultado<std::unique_ptr<EstadoApp>, std::string>
preparar_estado(const std::filesystem::path& pasta_dados, const plataforma::ProtecaoChave& protecao,
                const std::string& versao_app) {
    auto cofre = cofre::abrir(pasta_dados, protecao);
    if (!cofre) {
        // Without the vault there is no state to build, so startup stops here.
        return falha(cofre.erro().texto());
    }
    auto caminho_fila = pasta_dados / NOME_FILA;
    auto caminho_preferencias = pasta_dados / NOME_PREFERENCIAS;
    Preferencias preferencias = ler_preferencias_ou_padrao(caminho_preferencias);
    auto cliente = api::ClienteHttp::criar(versao_app);
    if (!cliente) {
        return falha("não consegui preparar a conexão: " + cliente.erro());
    }
    return std::make_unique<EstadoApp>(
        std::move(cofre.valor().pasta), std::move(cofre.valor().cifra),
        std::move(caminho_preferencias), versao_app, std::move(caminho_fila),
        std::move(cliente.valor()), preferencias);
}

int executar(int argc, char** argv) {
    Opcoes opcoes = ler_opcoes(argc, argv);
    auto dados = plataforma::pasta_dados();
    if (!dados) {
        return falhar_inicio(dados.erro());
    }
    bool ja_rodando = false;
    auto instancia = plataforma::tomar_instancia_unica(dados.valor(), ja_rodando);
    // With another instance already running this one exits: 0 when the call succeeded, 1 with its
    // error otherwise.
    if (ja_rodando) {
        return instancia ? 0 : falhar_inicio(instancia.erro());
    }
    if (!instancia) {
        return falhar_inicio(instancia.erro());
    }
    // A log that cannot be opened is reported on standard error, and startup continues.
    if (auto erro = log::iniciar(plataforma::pasta_logs(dados.valor())); !erro.empty()) {
        std::cerr << "não consegui abrir o arquivo de registro: " << erro << std::endl;
    }
    auto protecao = plataforma::protecao_do_sistema();
    auto estado = preparar_estado(dados.valor(), *protecao, VERSAO_APP);
    if (!estado) {
        return falhar_inicio(estado.erro());
    }
    // The preference is applied on every start, in either direction.
    aplicar_inicio_automatico(estado.valor()->preferencias.ler().comecar_ao_ligar);
    log::alvo(log::ALVO_LIB)->info("Zafo Player {} iniciado", estado.valor()->versao_app);

    LacoTarefas laco;
    // Each callback from the single-instance handler posts an empty task onto the loop.
    instancia.valor()->atender([&laco] { laco.postar([] {}); });
    (void)opcoes;
    return laco.executar();
}

} // namespace zafo
