/*
 * Starts the player. executar answers --versao and returns at once. Otherwise it claims the single
 * instance in the data folder, opens the log and prepares the shared state: vault, preferences and
 * HTTP client. It then creates the shell, with or without a window, registers every page command,
 * starts the bridge server on the previously saved port, launches the background threads and runs
 * the shell loop. Each failure before the loop goes through falhar_inicio and returns 1. The
 * state, medidor, events and updater live on executar's stack and are referenced by commands,
 * threads and callbacks, so the process leaves with _Exit instead of unwinding them.
 */
#include "app/inicio.hpp"

#include "api/backend.hpp"
#include "app/comandos_app.hpp"
#include "app/comandos_ativacao.hpp"
#include "app/comandos_atualizacao.hpp"
#include "app/comandos_chaves_pagina.hpp"
#include "app/comandos_historico.hpp"
#include "app/comandos_intensidade.hpp"
#include "app/comandos_retomada.hpp"
#include "app/comandos_sincronizacao.hpp"
#include "base/fio.hpp"
#include "base/guarda.hpp"
#include "base/log.hpp"
#include "base/versao.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/concha/concha.hpp"
#include "plataforma/erro_sistema.hpp"
#include "plataforma/falha_de_inicio.hpp"
#include "plataforma/inicio_automatico.hpp"
#include "plataforma/instalador.hpp"
#include "plataforma/instancia_unica.hpp"
#include "plataforma/memoria.hpp"
#include "plataforma/pastas.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/protecao_chave.hpp"
#include "ponte/recursos.hpp"
#include "ponte/servidor_ponte.hpp"
#include "sincronizacao/fio_sync.hpp"
#include "vigia/politica.hpp"
#include "vigia/saude.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

namespace zafo {
namespace {

constexpr std::string_view NOME_FILA = "fila-logs.jsonl";
constexpr std::string_view RECURSO_ICONE = "/assets/icone.png";

// Só no player de teste: a caixa da falha de início não espera ninguém.
constexpr const char* VARIAVEL_SEM_CAIXA = "ZAFO_TESTE_SEM_CAIXA_DE_FALHA";

// Honoured only in the test build; a variable set to an empty value counts as unset.
bool caixa_de_falha_dispensada() {
    const char* valor = std::getenv(VARIAVEL_SEM_CAIXA);
    return ATUALIZACAO_DE_TESTE && valor != nullptr && *valor != '\0';
}

// Saída de erro, registro (se já aberto) e, com janela, a caixa: no Windows,
// sem console, é o que a loja vê.
int falhar_inicio(const Opcoes& opcoes, const std::string& erro) {
    // Every caller returns this function's 1 directly, so each startup failure exits with the same
    // code.
    const std::string texto = "erro ao iniciar o Zafo Player: " + erro;
    std::cerr << texto << std::endl;
    log::alvo(log::ALVO_LIB)->error("{}", texto);
    if (!opcoes.sem_janela && !caixa_de_falha_dispensada()) {
        plataforma::mostrar_falha_de_inicio(texto);
    }
    return 1;
}

// Both failures only go to stderr, since the log is what is being opened; startup goes on without
// it.
void iniciar_registro(const std::filesystem::path& pasta_dados) {
    auto pasta_logs = plataforma::pasta_logs(pasta_dados);
    if (auto r = plataforma::criar_pastas(pasta_logs, true); !r) {
        std::cerr << "não consegui criar a pasta de registro: " << r.erro().texto << std::endl;
    }
    if (auto r = log::iniciar(pasta_logs, log::NOME_ARQUIVO, plataforma::nao_herdar); !r) {
        std::cerr << "não consegui abrir o arquivo de registro: " << r.erro() << std::endl;
    }
}

// O que chega de outra cópia: aparecer (segunda abertura) ou acabar (--encerrar).
void atender_outras_copias(plataforma::InstanciaUnica& instancia, Concha& concha) {
    // encerrar ends the shell loop with code 0 straight from this callback. Any other notice
    // brings the window forward, posted to the shell's thread.
    instancia.atender([&concha](plataforma::AvisoInstancia aviso) {
        if (aviso == plataforma::AvisoInstancia::encerrar) {
            log::alvo(log::ALVO_LIB)->info("outra cópia pediu o fim do programa");
            concha.encerrar(0);
            return;
        }
        concha.postar([&concha] { concha.trazer_para_frente(); });
    });
}

void aplicar_inicio_automatico(bool ligar) {
    auto r = plataforma::ajustar_inicio_automatico(ligar, plataforma::executavel_atual());
    if (!r) {
        log::alvo(log::ALVO_LIB)->warn("não consegui ajustar o início automático: {}", r.erro());
    }
}

void pedir_a_pagina(ponte::Eventos& eventos, const char* evento, const char* falha_texto) {
    // When emitir returns false, the failure is only logged and the page never gets the request.
    if (!eventos.emitir(evento, nullptr)) {
        log::alvo(log::ALVO_LIB)->warn("{}: a ponte com a página já foi fechada", falha_texto);
    }
}

Resultado<std::unique_ptr<Concha>, std::string>
criar_concha(const Opcoes& opcoes, EstadoApp& estado, ponte::Eventos& eventos) {
    if (opcoes.sem_janela) {
        return nova_concha_sem_janela();
    }
    // The tray's pause and skip actions only emit events to the page. The third action reads the
    // preference on each call, so a change applies without a restart.
    AcoesConcha acoes{
        [&eventos] { pedir_a_pagina(eventos, "bandeja-pausar", "não consegui pedir para pausar"); },
        [&eventos] { pedir_a_pagina(eventos, "bandeja-pular", "não consegui pedir para pular"); },
        [&estado] { return estado.preferencias.ler().continuar_com_janela_fechada; }};
    // A missing icon is logged and an empty string is passed, so the window still opens.
    auto icone = ponte::conteudo_recurso(RECURSO_ICONE);
    if (!icone) {
        log::alvo(log::ALVO_LIB)->warn("não consegui ler o ícone embutido: {}", icone.erro());
    }
    return nova_concha_com_janela(std::move(acoes), icone ? std::move(icone.valor()) : "");
}

constexpr std::string_view NOME_PORTA = "ponte.porta";

// A missing file or unparsable text yields 0. stoi accepts a leading number, so a file holding
// "8123\n" reads as 8123.
int ler_porta_anterior(const std::filesystem::path& dados) {
    auto texto = plataforma::ler_arquivo(dados / NOME_PORTA);
    if (!texto) {
        return 0;
    }
    try {
        return std::stoi(texto.valor());
    } catch (const std::exception&) {
        return 0;
    }
}

void guardar_porta(const std::filesystem::path& dados, int porta) {
    // Skips the write when the file already holds this port, so an ordinary start does not rewrite
    // it.
    if (ler_porta_anterior(dados) == porta) {
        return;
    }
    if (auto r = plataforma::substituir_arquivo(dados / NOME_PORTA, std::to_string(porta), true);
        !r) {
        log::alvo(log::ALVO_LIB)->warn("não consegui guardar a porta da ponte: {}", r.erro().texto);
    }
}

// Wall-clock seconds since the epoch, handed to the updater as its clock.
std::int64_t agora_segundos() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Sob o vigia, o fim normal vai com o código que ele não confunde com uma
// queda; os outros códigos seguem como vieram.
int fim_de_proposito(const Opcoes& opcoes, int codigo) {
    // Under the watchdog, 0 becomes CODIGO_FIM_PEDIDO while 3 stays 3. Without the watchdog, every
    // code passes through unchanged.
    return opcoes.sob_vigia && codigo == 0 ? plataforma::CODIGO_FIM_PEDIDO : codigo;
}

// Sob o vigia, o recomeço é dele: ele roda o executável novo, também como
// vigia, e o põe à prova. Sozinho, o processo se troca pelo novo.
std::function<Resultado<void, std::string>()>
recomeco(const Opcoes& opcoes, const std::filesystem::path& executavel, int argc, char** argv) {
    if (opcoes.sob_vigia) {
        return []() -> Resultado<void, std::string> {
            log::alvo(log::ALVO_ATUALIZACAO)->info("versão nova instalada; o vigia recomeça nela");
            // Flushes every stream and leaves with CODIGO_ATUALIZADO without running destructors,
            // so the watchdog sees the update code.
            std::fflush(nullptr);
            std::_Exit(vigia::CODIGO_ATUALIZADO);
        };
    }
    // Keeps every argument except the program name, so the new executable restarts with the same
    // options.
    std::vector<std::string> argumentos(argv + 1, argv + argc);
    return [executavel, argumentos] { return plataforma::recomecar(executavel, argumentos); };
}

atualizacao::MeiosAtualizacao meios_atualizacao(EstadoApp& app, ponte::Eventos& eventos,
                                                Concha& concha, const Opcoes& opcoes, int argc,
                                                char** argv) {
    // Lido antes da troca: depois dela o link do processo aponta o arquivo apagado.
    auto executavel = plataforma::executavel_atual();
    // The members are positional: HTTP client, clock, event emitter, window raise, package
    // installer, restart, thread launcher and sync hold, in that order.
    return {app.cliente.get(),
            agora_segundos,
            [&eventos](const std::string& evento, const Json& dados) {
                return eventos.emitir(evento, dados);
            },
            [&concha] { concha.postar([&concha] { concha.trazer_para_frente(); }); },
            [executavel, sem_janela = opcoes.sem_janela](plataforma::PacoteBaixado& pacote,
                                                         const std::string& versao) {
                return plataforma::instalar_pacote(pacote, executavel, versao, sem_janela);
            },
            recomeco(opcoes, executavel, argc, argv),
            [](std::function<void()> tarefa) {
                // A thread that fails to launch is only logged; the update is then not run.
                if (auto r = lancar_fio({log::ALVO_ATUALIZACAO, "atualização", std::move(tarefa)});
                    !r) {
                    log::alvo(log::ALVO_ATUALIZACAO)->warn("não consegui atualizar: {}", r.erro());
                }
            },
            [&app](std::chrono::milliseconds limite) {
                // Waits up to `limite` for the same flag the sync thread takes, so an install does
                // not run during a cycle.
                return segurar_sync(app.sincronizando, limite);
            }};
}

// Um temporário que sobrou é uma troca que não terminou (queda de energia,
// processo morto): o arquivo de verdade segue com o conteúdo anterior.
void apagar_temporarios(const std::filesystem::path& pasta) {
    auto log = log::alvo(log::ALVO_LIB);
    auto apagados = plataforma::apagar_temporarios(pasta);
    // A failure is only a warning; startup goes on with the leftovers in place.
    if (!apagados) {
        log->warn("não consegui apagar os temporários de {}: {}", pasta.string(),
                  apagados.erro().texto);
    } else if (apagados.valor() > 0) {
        log->info("apaguei {} temporários de gravações interrompidas em {}", apagados.valor(),
                  pasta.string());
    }
}

// Cada faixa guardada pelo download acorda o medidor, que a mede em fundo.
void avisar_medidor(intensidade::Medidor& medidor, const std::string& evento, const Json& dados) {
    // Only sync-progresso objects with a positive "feitas" wake the medidor; a missing key counts
    // as zero.
    if (evento == "sync-progresso" && dados.is_object() &&
        dados.value("feitas", std::uint64_t{0}) > 0) {
        medidor.avisar();
    }
}

// Sincronização, medidor de volume e, se o programa se atualiza sozinho, as
// verificações de atualização.
std::vector<FioDeFundo> fios_de_fundo(EstadoApp& app, const sincronizacao::ContextoSync& contexto,
                                      intensidade::Medidor& medidor,
                                      atualizacao::Atualizador& atualizador) {
    // Sync and the medidor always run. The update thread is added only when fio_atualizacao
    // returns one.
    std::vector<FioDeFundo> fios;
    fios.push_back(sincronizacao::fio_sync(app, contexto));
    fios.push_back(medidor.fio());
    if (auto verificacoes = atualizacao::fio_atualizacao(atualizador, atualizacao::ESPERA_PRIMEIRA,
                                                         atualizacao::ENTRE_VERIFICACOES)) {
        fios.push_back(std::move(*verificacoes));
    }
    return fios;
}

constexpr std::string_view MARCA_VERSAO = "ZAFO_VERSAO_DE_TESTE=";

} // namespace

// Reads at most the last 128 bytes. The file must end in a newline, and its last line must be the
// marker followed by a non-empty version. For example, a tail "...\nZAFO_VERSAO_DE_TESTE=1.2.3\n"
// gives "1.2.3".
std::optional<std::string> versao_marcada(const std::filesystem::path& executavel) {
    std::ifstream arquivo(executavel, std::ios::binary | std::ios::ate);
    if (!arquivo) {
        return std::nullopt;
    }
    const std::streamoff tamanho = arquivo.tellg();
    // A file shorter than 128 bytes is read whole.
    const std::streamoff cauda = std::min<std::streamoff>(tamanho, 128);
    std::string fim(static_cast<std::size_t>(cauda), '\0');
    arquivo.seekg(tamanho - cauda);
    if (!arquivo.read(fim.data(), cauda) || fim.empty() || fim.back() != '\n') {
        return std::nullopt;
    }
    fim.pop_back();
    auto linha = fim.rfind('\n');
    // The marker line must start after a newline that lies inside the tail; otherwise nothing is
    // returned.
    if (linha == std::string::npos) {
        return std::nullopt;
    }
    std::string_view ultima = std::string_view(fim).substr(linha + 1);
    if (!ultima.starts_with(MARCA_VERSAO) || ultima.size() == MARCA_VERSAO.size()) {
        return std::nullopt;
    }
    return std::string(ultima.substr(MARCA_VERSAO.size()));
}

// Polls every 100 ms until the flag is taken or `limite` passes. A take is tried before the
// deadline check, so a zero limit still tries once.
std::optional<Ocupacao> segurar_sync(std::atomic<bool>& sincronizando,
                                     std::chrono::milliseconds limite) {
    const auto fim = std::chrono::steady_clock::now() + limite;
    for (;;) {
        if (auto ocupacao = Ocupacao::tomar(sincronizando)) {
            return ocupacao;
        }
        if (std::chrono::steady_clock::now() >= fim) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::string versao_em_uso() {
    // Only the test build reads the marker; a release build always reports VERSAO_APP.
    if constexpr (ATUALIZACAO_DE_TESTE) {
        if (auto marcada = versao_marcada(plataforma::executavel_atual())) {
            return *marcada;
        }
    }
    return VERSAO_APP;
}

bool pede_versao(int argc, char** argv) {
    // --versao anywhere among the arguments triggers the version-only mode.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--versao") == 0) {
            return true;
        }
    }
    return false;
}

Opcoes ler_opcoes(int argc, char** argv) {
    Opcoes opcoes;
    // Repeating a flag only sets the same field again, so order and duplicates do not matter.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sem-janela") == 0) {
            opcoes.sem_janela = true;
        } else if (std::strcmp(argv[i], "--tocador") == 0) {
            opcoes.sob_vigia = true;
        }
        // --autostart e qualquer outro argumento não mudam nada.
    }
    return opcoes;
}

ponte::Catalogo catalogo_da_pagina() {
    // Each validator is keyed by the type name that the page's command table uses for that
    // argument.
    return ponte::Catalogo(ponte::comandos_da_pagina(),
                           {{"preferencias", conferir_preferencias()},
                            {"reproducao", conferir_reproducao()},
                            {"lista_de_ids", conferir_lista_de_ids()},
                            {"retomada", conferir_retomada()},
                            {"chaves_pagina", conferir_chaves_pagina()}});
}

void registrar_comandos_da_pagina(ponte::Catalogo& catalogo, EstadoApp& app, Concha& concha,
                                  ponte::Eventos& eventos, intensidade::Medidor& medidor,
                                  const sincronizacao::ContextoSync& contexto_sync,
                                  atualizacao::Atualizador& atualizador,
                                  const std::function<void()>& saudavel) {
    // The import hook wakes the medidor to measure the new tracks; the successor hook only emits
    // an event to the page.
    registrar_comandos_app(catalogo, app, concha,
                           {[&medidor] { medidor.avisar(); },
                            [&eventos] {
                                pedir_a_pagina(eventos, "sucessora-assumiu",
                                               "não consegui avisar que a sucessora assumiu");
                            }});
    registrar_comando_intensidades(catalogo, medidor);
    registrar_comandos_leitura(catalogo, app, medidor);
    // `saudavel` is handed to both activation and history, so a query while not activated and a
    // track starting both report to the health tracker.
    registrar_comandos_ativacao(catalogo, app, saudavel);
    registrar_comando_sincronizar(catalogo, app, contexto_sync);
    registrar_comandos_historico(catalogo, app, saudavel);
    registrar_comandos_retomada(catalogo, app);
    registrar_comandos_chaves_pagina(catalogo, app);
    registrar_comandos_atualizacao(catalogo, atualizador);
}

Resultado<std::unique_ptr<EstadoApp>, std::string>
preparar_estado(const std::filesystem::path& pasta_dados, const plataforma::ProtecaoChave& protecao,
                const std::string& versao_app) {
    // Leftover temporaries are cleared in the data folder and in the vault folder before the vault
    // is opened.
    apagar_temporarios(pasta_dados);
    apagar_temporarios(pasta_dados / std::string(cofre::NOME_PASTA));
    auto cofre = cofre::abrir(pasta_dados, protecao);
    if (!cofre) {
        return falha(cofre.erro().texto());
    }
    auto caminho_fila = pasta_dados / NOME_FILA;
    auto caminho_preferencias = pasta_dados / NOME_PREFERENCIAS;
    // Preferences never fail the start; unreadable ones fall back to the defaults.
    Preferencias preferencias = ler_preferencias_ou_padrao(caminho_preferencias);
    auto cliente = api::ClienteHttp::criar(versao_app);
    if (!cliente) {
        return falha("não consegui preparar a conexão: " + cliente.erro());
    }
    return std::make_unique<EstadoApp>(
        pasta_dados, std::move(cofre.valor().pasta), std::move(cofre.valor().cifra),
        std::move(caminho_preferencias), versao_app, std::move(caminho_fila),
        std::move(cliente.valor()), preferencias);
}

int executar(int argc, char** argv) {
    // Modo de conferência (a troca de versão roda o arquivo novo assim):
    // só diz a versão, sem tocar na pasta de dados nem em mais nada.
    if (pede_versao(argc, argv)) {
        std::cout << versao_em_uso() << std::endl;
        return 0;
    }
    plataforma::devolver_blocos_grandes_ao_sistema();
    plataforma::poupar_motor_da_pagina();
    Opcoes opcoes = ler_opcoes(argc, argv);
    auto dados = plataforma::pasta_dados();
    if (!dados) {
        return falhar_inicio(opcoes, dados.erro());
    }
    auto tomada = plataforma::tomar_instancia_unica(dados.valor());
    // Only a confirmed JaRodando ends here. A failed claim continues, so the log is open before
    // that error is reported.
    if (tomada && std::holds_alternative<plataforma::JaRodando>(tomada.valor())) {
        return fim_de_proposito(opcoes, 0); // a primeira cópia já foi avisada para aparecer
    }
    // Também quando a instância falhou: a falha fica no registro.
    iniciar_registro(dados.valor());
    if (!tomada) {
        return falhar_inicio(opcoes, tomada.erro());
    }
    auto& instancia = std::get<std::unique_ptr<plataforma::InstanciaUnica>>(tomada.valor());
    auto protecao = plataforma::protecao_do_sistema();
    // The version passed here is the one the update config, the health tracker and the log message
    // all read back from app.versao_app.
    auto estado = preparar_estado(dados.valor(), *protecao, versao_em_uso());
    if (!estado) {
        return falhar_inicio(opcoes, estado.erro());
    }
    EstadoApp& app = *estado.valor();
    ponte::Eventos eventos;
    // O primeiro ciclo acaba antes de a página conectar: ela recebe a situação
    // da sincronização ao conectar, e não dez minutos depois.
    eventos.reter("sync-resultado", {"sync-progresso"});
    eventos.reter("sync-progresso");
    auto criada = criar_concha(opcoes, app, eventos);
    if (!criada) {
        return falhar_inicio(opcoes, criada.erro());
    }
    Concha& concha = *criada.valor();
    // Applies the stored start-at-boot preference on every start; a failure is only logged.
    aplicar_inicio_automatico(app.preferencias.ler().comecar_ao_ligar);

    intensidade::Medidor medidor(app.cofre());
    sincronizacao::ContextoSync contexto_sync{
        api::config_backend(), sincronizacao::agora_ms_sistema,
        [&eventos, &medidor](const std::string& evento, const Json& dados) {
            avisar_medidor(medidor, evento, dados);
            return eventos.emitir(evento, dados);
        }};
    atualizacao::Atualizador atualizador(
        config_atualizacao(app.versao_app, dados.valor()),
        meios_atualizacao(app, eventos, concha, opcoes, argc, argv));
    vigia::Saude saude(dados.valor(), app.versao_app);
    auto catalogo = catalogo_da_pagina();
    registrar_comandos_da_pagina(catalogo, app, concha, eventos, medidor, contexto_sync,
                                 atualizador, [&saude] { saude.avisar(); });
    // Os testes do núcleo conferem o mesmo registro; aqui só fica o rastro.
    for (const auto& problema : catalogo.problemas()) {
        log::alvo(log::ALVO_LIB)->error("catálogo de comandos: {}", problema);
    }
    // Bridge work that must run on the shell's thread is posted to it.
    auto na_principal = [&concha](std::function<void()> tarefa) {
        concha.postar(std::move(tarefa));
    };
    // Offers the port saved on a previous start, or 0 when none was read.
    auto ponte = ponte::ServidorPonte::iniciar(catalogo, eventos, na_principal,
                                               api::config_backend().url_base,
                                               ler_porta_anterior(dados.valor()));
    if (!ponte) {
        return falhar_inicio(opcoes, ponte.erro());
    }
    // Saves the port the server reports; the file is rewritten only when that port changed.
    guardar_porta(dados.valor(), ponte.valor()->porta());
    // As threads de fundo por último, e juntas: nenhuma começa antes de todas
    // terem subido, e daqui em diante nada mais volta cedo e desmonta o que
    // elas usam (app, medidor, eventos, atualizador).
    if (auto r = iniciar_fios(fios_de_fundo(app, contexto_sync, medidor, atualizador)); !r) {
        return falhar_inicio(opcoes, r.erro());
    }
    // Other copies are answered only now, once the shell and the background threads exist.
    atender_outras_copias(*instancia, concha);
    if (opcoes.sem_janela) {
        saude.avisar(); // sem janela, a ponte no ar já é o programa funcionando
    }
    log::alvo(log::ALVO_LIB)->info("Zafo Player {} iniciado", app.versao_app);
    // The shell asks the bridge for the URL of each page role; the loop's return code becomes the
    // exit code.
    int codigo =
        concha.executar([&ponte](PapelPagina papel) { return ponte.valor()->url_pagina(papel); });
    // Sai sem desmontar nada: as threads de fundo terminam com o processo.
    std::fflush(nullptr);
    // Exits through fim_de_proposito, so a normal end under the watchdog reports
    // CODIGO_FIM_PEDIDO.
    std::_Exit(fim_de_proposito(opcoes, codigo));
}

} // namespace zafo
