// O executável de verdade, sem janela, numa pasta de dados própria.
#include "apoio.hpp"
#include "apoio_ponte.hpp"
#include "app/inicio.hpp"
#include "base/versao.hpp"
#include "estado/preferencias.hpp"
#include "historico/fila.hpp"
#include "plataforma/inicio_automatico.hpp"
#include "plataforma/pastas.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/protecao_chave.hpp"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zafo {
namespace {

using teste::PastaTemporaria;
using teste::Processo;

// Each test builds its own pair of empty temporary folders, one for data and one for
// configuration, so runs never share a key, a log, a socket or an autostart entry.
struct Ambiente {
    PastaTemporaria dados;
    PastaTemporaria config;

    // The first pair in this list is the one that ModoVersaoSoImprimeEMaisNada overwrites to point
    // the data folder somewhere else, so the helper's order matters to that test.
    std::vector<std::pair<std::string, std::string>> variaveis() const {
        return teste::variaveis_sem_janela(dados.caminho(), config.caminho());
    }
    // O player direto, sem o vigia (que o recomeçaria a cada falha de início).
    Processo iniciar(std::vector<std::string> extra = {}) const {
        // Extra flags go after the fixed ones: iniciar({"--autostart"}) runs [executable,
        // --sem-janela, --tocador, --autostart].
        std::vector<std::string> argv = {ZAFO_EXECUTAVEL, "--sem-janela", "--tocador"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return Processo(argv, variaveis());
    }
    // This is the absolute-XDG_CONFIG_HOME form checked in
    // EntradaDeInicioNaPastaPessoalMesmoSemAsVariaveis, with the test's config folder as the base.
    std::filesystem::path entrada_inicio() const {
        return config / "autostart/br.com.zafo.player.desktop";
    }
};

// The exact start message that tests wait for on standard output and look for in the log file. It
// is built from VERSAO_APP so it follows the version of the build.
const std::string INICIADO = std::string("Zafo Player ") + VERSAO_APP + " iniciado";

TEST(Inicio, PrimeiraExecucaoPreparaTudo) {
    Ambiente amb;
    Processo p = amb.iniciar();
    std::string linha;
    // regex_match below must match the whole returned line, so esperar_linha hands back the
    // complete line and not just the searched text. Timestamps carry milliseconds and a UTC
    // offset, with or without a colon in the offset.
    ASSERT_TRUE(p.esperar_linha(INICIADO, &linha)) << p.saida_lida();
    // data e hora, [alvo], [NÍVEL], espaço, mensagem
    EXPECT_TRUE(std::regex_match(
        linha,
        std::regex(
            R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:?\d\d \[zafo_player_lib\] \[INFO\] Zafo Player .+ iniciado)")))
        << linha;
    // O endereço da página sai depois da linha de início, já gravada no arquivo.
    std::string endereco;
    // The second wait looks for the loopback page address. It must be a numeric port followed by a
    // fragment with 64 lowercase hex characters.
    ASSERT_TRUE(p.esperar_linha("http://127.0.0.1:", &endereco));
    EXPECT_TRUE(
        std::regex_match(endereco, std::regex(R"(http://127\.0\.0\.1:\d+/#c=[0-9a-f]{64})")))
        << endereco;
    // The key ends up only in its final name, and no chave.tmp is left in the vault folder.
    EXPECT_TRUE(std::filesystem::is_regular_file(amb.dados / "cofre/chave.bin"));
    EXPECT_FALSE(std::filesystem::exists(amb.dados / "cofre/chave.tmp"));
    // A first run writes no preferences file. The autostart entry checked below still appears, so
    // the default applies without a file on disk.
    EXPECT_FALSE(std::filesystem::exists(amb.dados / "preferencias.json"));
    // The same start line is also written to the log file, not only to standard output.
    EXPECT_NE(teste::ler_texto(amb.dados / "logs/zafo-player.log").find(INICIADO),
              std::string::npos);
    // Início automático ligado pelo padrão, sempre com --autostart.
    std::string entrada = teste::ler_texto(amb.entrada_inicio());
    // The Exec value quotes the executable path, so paths with spaces still work. It ends with the
    // flag and a newline, so a substring match cannot accept a longer argument list.
    EXPECT_NE(entrada.find("Exec=\"" + std::string(ZAFO_EXECUTAVEL) + "\" --autostart\n"),
              std::string::npos)
        << entrada;
}

// Sem janela, as bibliotecas da janela nem entram no processo: o núcleo
// sozinho fica pequeno. O que está mapeado sai de /proc/PID/maps.
TEST(Inicio, SemJanelaNaoCarregaGtkNemWebKit) {
    Ambiente amb;
    Processo p = amb.iniciar();
    ASSERT_TRUE(p.esperar_linha("http://127.0.0.1:")) << p.saida_lida();
    // The child's memory map is read while it is still running, after the address line shows that
    // startup finished.
    std::string mapas = teste::ler_texto("/proc/" + std::to_string(p.pid()) + "/maps");
    // This check makes the absence checks meaningful: an empty or wrong map would otherwise pass
    // them all.
    ASSERT_NE(mapas.find("libcurl"), std::string::npos) << "o núcleo em si aparece nos mapas";
    // Each name is a prefix, so any version suffix of these window and tray libraries also counts
    // as loaded.
    for (const char* biblioteca :
         {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libayatana"}) {
        EXPECT_EQ(mapas.find(biblioteca), std::string::npos) << biblioteca;
    }
}

// Variável de ambiente trocada enquanto o objeto vive.
class Variavel {
public:
    // The constructor saves the current value, if there is one, before changing the variable.
    Variavel(const char* nome, const char* valor) : nome_(nome) {
        if (const char* v = std::getenv(nome)) {
            antigo_ = v;
        }
        // A null valor unsets the variable. An empty string sets it to empty, so the cases below
        // can test both absence and emptiness.
        valor ? ::setenv(nome, valor, 1) : ::unsetenv(nome);
    }
    // The destructor restores the previous value, or unsets the variable if it had none before, so
    // the process environment is unchanged after each case.
    ~Variavel() { antigo_ ? ::setenv(nome_, antigo_->c_str(), 1) : ::unsetenv(nome_); }

private:
    // Only the pointer is kept, so the name must outlive the object. Here it is always a string
    // literal.
    const char* nome_;
    // Empty means the variable did not exist when the object was built.
    std::optional<std::string> antigo_;
};

TEST(Inicio, EntradaDeInicioNaPastaPessoalMesmoSemAsVariaveis) {
    // The home folder comes from the password database, independent of HOME. It is the fallback
    // expected when the variables are missing or unusable.
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const std::filesystem::path pessoal = pw->pw_dir;
    const std::string arquivo = "autostart/br.com.zafo.player.desktop";
    struct Caso {
        const char* xdg;
        const char* home;
        std::filesystem::path esperado;
    };
    // Rules traced by the cases: an absolute XDG_CONFIG_HOME is used as is; without it, HOME plus
    // .config is used; a relative XDG_CONFIG_HOME is ignored; empty values count as unset. For
    // example {"relativa", nullptr} gives the password-database home plus .config/autostart.
    const std::vector<Caso> casos = {
        {"/cfg", "/casa", std::filesystem::path("/cfg") / arquivo},
        {nullptr, "/casa", std::filesystem::path("/casa/.config") / arquivo},
        {"relativa", nullptr, pessoal / ".config" / arquivo},
        {nullptr, nullptr, pessoal / ".config" / arquivo},
        {"", "", pessoal / ".config" / arquivo},
    };
    // Both Variavel objects are destroyed at the end of each iteration, so every case starts from
    // the real environment.
    for (const auto& caso : casos) {
        Variavel xdg("XDG_CONFIG_HOME", caso.xdg);
        Variavel home("HOME", caso.home);
        auto caminho = plataforma::caminho_inicio_automatico();
        ASSERT_TRUE(caminho.ok()) << caso.esperado;
        EXPECT_EQ(caminho.valor(), caso.esperado);
    }
    // Looking up the home folder by uid must agree with the password database used above.
    EXPECT_EQ(plataforma::pasta_pessoal_do_usuario(::getuid()), pessoal.string());
}

TEST(Inicio, SegundaCopiaAvisaAPrimeiraESai) {
    Ambiente amb;
    Processo primeira = amb.iniciar();
    ASSERT_TRUE(primeira.esperar_linha(INICIADO));
    // The second copy shares both folders with the first, so it finds the running instance. It is
    // started with --autostart.
    Processo segunda = amb.iniciar({"--autostart"});
    // Sob o vigia (--tocador), o fim de propósito tem o código próprio.
    EXPECT_EQ(segunda.esperar(), plataforma::CODIGO_FIM_PEDIDO);
    // The second copy exits before printing any start line.
    EXPECT_EQ(segunda.saida_lida().find("iniciado"), std::string::npos);
    // A primeira continua de pé e não abriu um segundo registro de início.
    EXPECT_EQ(::kill(primeira.pid(), 0), 0);
}

// `--encerrar` pede o fim pelo canal da instância única e espera o player e
// o vigia acabarem; sem ninguém rodando, sai com 0 na hora.
TEST(Inicio, EncerrarAcabaComACopiaQueRodaEComOVigia) {
    // The exit code differs by case: the bare player ends with CODIGO_FIM_PEDIDO, while the run
    // with the watcher (no --tocador) reports 0 to its caller.
    struct Caso {
        const char* nome;
        std::vector<std::string> argv;
        int codigo_esperado;
    };
    const std::vector<Caso> casos = {
        {"player direto",
         {ZAFO_EXECUTAVEL, "--sem-janela", "--tocador"},
         plataforma::CODIGO_FIM_PEDIDO},
        {"com o vigia", {ZAFO_EXECUTAVEL, "--sem-janela"}, 0},
    };
    // Each case gets fresh folders, so the first case's socket and log cannot affect the second.
    for (const auto& caso : casos) {
        Ambiente amb;
        Processo rodando(caso.argv, amb.variaveis());
        ASSERT_TRUE(rodando.esperar_linha(INICIADO)) << caso.nome << ": " << rodando.saida_lida();
        // The request runs with the same environment, which is how it reaches the running copy's
        // channel.
        Processo pedido({ZAFO_EXECUTAVEL, "--encerrar"}, amb.variaveis());
        // Standard error is printed only when the exit code is not 0.
        ASSERT_EQ(pedido.esperar(), 0) << caso.nome << ": " << pedido.erro_padrao();
        EXPECT_EQ(pedido.saida_lida(), "Zafo Player encerrado\n") << caso.nome;
        // Quando o pedido volta, o processo já acabou (o esperar não trava).
        EXPECT_EQ(rodando.esperar(), caso.codigo_esperado) << caso.nome;
        // The running copy writes to its own log that another copy asked it to stop.
        EXPECT_NE(teste::ler_texto(amb.dados / "logs/zafo-player.log")
                      .find("[INFO] outra cópia pediu o fim do programa"),
                  std::string::npos)
            << caso.nome;

        // A second request, once nothing runs, still exits with 0 but prints a different message.
        Processo de_novo({ZAFO_EXECUTAVEL, "--encerrar"}, amb.variaveis());
        EXPECT_EQ(de_novo.esperar(), 0) << caso.nome << ": " << de_novo.erro_padrao();
        EXPECT_EQ(de_novo.saida_lida(), "o Zafo Player não estava rodando\n") << caso.nome;
    }
}

// Um cliente que conecta no soquete e não escreve nada não segura os avisos
// seguintes (antes, a leitura dele não tinha prazo).
TEST(Inicio, ClienteCaladoNoSoqueteNaoSeguraOsAvisos) {
    Ambiente amb;
    Processo player = amb.iniciar();
    ASSERT_TRUE(player.esperar_linha(INICIADO)) << player.saida_lida();
    std::filesystem::path soquete;
    // The socket is found by scanning the data folder for a .sock extension. If there were
    // several, the last one listed would be used.
    for (const auto& entrada : std::filesystem::directory_iterator(amb.dados.caminho())) {
        if (entrada.path().extension() == ".sock") {
            soquete = entrada.path();
        }
    }
    ASSERT_FALSE(soquete.empty()) << "o soquete fica na pasta de execução (XDG_RUNTIME_DIR)";
    // SOCK_CLOEXEC keeps this descriptor out of the --encerrar process started below, so only the
    // test holds the silent connection.
    int calado = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(calado, 0);
    sockaddr_un endereco{};
    endereco.sun_family = AF_UNIX;
    // The path is copied with its terminating NUL, bounded by the size of sun_path.
    std::snprintf(endereco.sun_path, sizeof endereco.sun_path, "%s", soquete.c_str());
    // The connection stays open and sends nothing until it is closed at the end of the test,
    // covering the whole shutdown request.
    ASSERT_EQ(::connect(calado, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco), 0);

    // The stop request must get through while the silent client is still connected. The player
    // must then exit with the stop code, not hang.
    Processo pedido({ZAFO_EXECUTAVEL, "--encerrar"}, amb.variaveis());
    ASSERT_EQ(pedido.esperar(), 0) << pedido.erro_padrao();
    EXPECT_EQ(player.esperar(), plataforma::CODIGO_FIM_PEDIDO);
    ::close(calado);
}

TEST(Inicio, APontaVoltaNaMesmaPortaParaAPaginaManterSeusDados) {
    Ambiente amb;
    std::string primeira;
    {
        // This Processo ends with the block, before the second run is started on the same folders.
        Processo p = amb.iniciar();
        ASSERT_TRUE(p.esperar_linha("http://127.0.0.1:", &primeira));
    }
    Processo p = amb.iniciar();
    std::string segunda;
    ASSERT_TRUE(p.esperar_linha("http://127.0.0.1:", &segunda));
    auto porta = [](const std::string& url) { return url.substr(0, url.find('/', 8)); };
    EXPECT_EQ(porta(primeira), porta(segunda));
    EXPECT_NE(primeira, segunda) << "o código é novo a cada execução";
    // The second run's access code must still be accepted and yield a 64-character token.
    auto acesso = teste::trocar_codigo_do_endereco(segunda);
    ASSERT_TRUE(acesso);
    EXPECT_EQ(acesso->token.size(), 64u);
}

TEST(Inicio, AutostartNaoMudaNada) {
    Ambiente amb;
    // A start through autostart runs the same preparation; the key is still created.
    Processo p = amb.iniciar({"--autostart"});
    EXPECT_TRUE(p.esperar_linha(INICIADO));
    // The key is checked only after the start line, which is printed once preparation is done.
    EXPECT_TRUE(std::filesystem::is_regular_file(amb.dados / "cofre/chave.bin"));
}

TEST(Inicio, PreferenciaDesligadaTiraAEntradaDeInicio) {
    Ambiente amb;
    // The parent folder is created first so the entry file can be written there.
    std::filesystem::create_directories(amb.entrada_inicio().parent_path());
    teste::gravar_texto(amb.entrada_inicio(), "[Desktop Entry]\n");
    // A stored preference with comecar_ao_ligar false must make startup delete an entry that
    // already exists.
    teste::gravar_texto(amb.dados / "preferencias.json", R"({"comecar_ao_ligar":false})");
    Processo p = amb.iniciar();
    ASSERT_TRUE(p.esperar_linha(INICIADO));
    EXPECT_FALSE(std::filesystem::exists(amb.entrada_inicio()));
}

TEST(Inicio, FalhaNoCofreAbandonaOInicio) {
    // Each case breaks the vault in a different way before launch. erro is the expected beginning
    // of standard error.
    struct Caso {
        const char* nome;
        std::function<void(const Ambiente&)> preparar;
        std::string erro;
    };
    // The cases are: a plain file where the vault folder should be; a key of the wrong length
    // wrapped by the system protection; and a blob the protection cannot open, whose message ends
    // with the operating-system error.
    const std::vector<Caso> casos = {
        {"pasta do cofre ocupada por arquivo",
         [](const Ambiente& a) { teste::gravar_texto(a.dados / "cofre", "x"); },
         "erro ao iniciar o Zafo Player: erro de arquivo no cofre: "},
        {"chave de 16 bytes",
         [](const Ambiente& a) {
             std::filesystem::create_directories(a.dados / "cofre");
             // A key of the wrong length protected the same way the program does, so only the
             // length check can reject it after unprotecting.
             auto blob = plataforma::protecao_do_sistema()->proteger(std::string(16, 'k'));
             teste::gravar_texto(a.dados / "cofre/chave.bin", blob.valor());
         },
         "erro ao iniciar o Zafo Player: arquivo do cofre com formato inválido\n"},
        {"chave de outra máquina",
         [](const Ambiente& a) {
             std::filesystem::create_directories(a.dados / "cofre");
             teste::gravar_texto(a.dados / "cofre/chave.bin", "ZKP1" + std::string(60, 'z'));
         },
         "erro ao iniciar o Zafo Player: falha ao proteger a chave do aparelho: Bad message (os "
         "error 74)\n"},
    };
    for (const auto& caso : casos) {
        Ambiente amb;
        caso.preparar(amb);
        Processo p = amb.iniciar();
        // Every case must end with a nonzero exit and never reach the start line.
        EXPECT_NE(p.esperar(), 0) << caso.nome;
        std::string erro = p.erro_padrao();
        // rfind with position 0 is a prefix test. The first case checks only the prefix because
        // the message goes on with the file error.
        EXPECT_EQ(erro.rfind(caso.erro, 0), 0u) << caso.nome << ": " << erro;
        EXPECT_EQ(p.saida_lida().find("iniciado"), std::string::npos) << caso.nome;
        // A mesma linha fica no registro (no Windows, sem console, é o rastro).
        const std::string linha = erro.substr(0, erro.find('\n'));
        EXPECT_NE(teste::ler_texto(amb.dados / "logs/zafo-player.log").find("[ERROR] " + linha),
                  std::string::npos)
            << caso.nome;
    }
}

// Antes o programa não subia mais com um arquivo de chave assim; agora a loja
// vê a tela de entrada.
TEST(Inicio, ChaveVaziaOuZeradaNaoParaOInicio) {
    // The two contents are an empty file and 64 zero bytes.
    const std::vector<std::pair<const char*, std::string>> casos = {
        {"vazia", ""},
        {"zerada", std::string(64, '\0')},
    };
    for (const auto& [nome, conteudo] : casos) {
        Ambiente amb;
        std::filesystem::create_directories(amb.dados / "cofre");
        teste::gravar_texto(amb.dados / "cofre/chave.bin", conteudo);
        Processo p = amb.iniciar();
        ASSERT_TRUE(p.esperar_linha(INICIADO)) << nome << ": " << p.erro_padrao();
        // The damaged content is moved, byte for byte, to chave.bin.estragada instead of being
        // deleted.
        EXPECT_EQ(teste::ler_texto(amb.dados / "cofre/chave.bin.estragada"), conteudo) << nome;
        // A new non-empty key takes its place, so startup goes on normally.
        EXPECT_GT(teste::ler_texto(amb.dados / "cofre/chave.bin").size(), 0u) << nome;
        auto registro = teste::ler_texto(amb.dados / "logs/zafo-player.log");
        // The last [ERROR] line in the log must be the damaged-key line, so no other error is
        // logged after it.
        EXPECT_EQ(registro.find("[ERROR] chave do aparelho estragada"), registro.rfind("[ERROR]"))
            << nome << ": " << registro;
    }
}

TEST(Inicio, TemporariosQueSobraramSaoApagados) {
    Ambiente amb;
    std::filesystem::create_directories(amb.dados / "cofre");
    std::filesystem::create_directories(amb.dados / "icones");
    // Six leftover temporary files: three in the data root and three in the vault, including one
    // with an id-like name.
    const std::vector<std::string> apagados = {
        "preferencias.tmp", "fila-logs.tmp",      "ponte.tmp",
        "cofre/chave.tmp",  "cofre/ativacao.tmp", "cofre/3f1c2a9e-0000-4000-8000-000000000001.tmp"};
    for (const auto& nome : apagados) {
        teste::gravar_texto(amb.dados / nome, "troca interrompida");
    }
    // Só arquivos, e só nas duas pastas: o resto fica.
    const std::vector<std::string> ficam = {"pasta.tmp/", "icones/icone.tmp", "notas.txt"};
    // A folder named with .tmp, a .tmp file in the icons folder and a non-.tmp file must all
    // survive.
    std::filesystem::create_directories(amb.dados / "pasta.tmp");
    teste::gravar_texto(amb.dados / "icones/icone.tmp", "x");
    teste::gravar_texto(amb.dados / "notas.txt", "x");
    Processo p = amb.iniciar();
    ASSERT_TRUE(p.esperar_linha(INICIADO)) << p.erro_padrao();
    for (const auto& nome : apagados) {
        EXPECT_FALSE(std::filesystem::exists(amb.dados / nome)) << nome;
    }
    for (const auto& nome : ficam) {
        EXPECT_TRUE(std::filesystem::exists(amb.dados / nome)) << nome;
    }
    std::string log = teste::ler_texto(amb.dados / "logs/zafo-player.log");
    // The removals are counted and logged once per folder: 3 in the data root (preferences, queue
    // and bridge).
    EXPECT_NE(log.find("[INFO] apaguei 3 temporários de gravações interrompidas em " +
                       amb.dados.caminho().string() + "\n"),
              std::string::npos)
        << log;
    // The other 3 are in the vault (key, activation and the id-named file), reported with the
    // vault path.
    EXPECT_NE(log.find("[INFO] apaguei 3 temporários de gravações interrompidas em " +
                       (amb.dados / "cofre").string() + "\n"),
              std::string::npos)
        << log;
}

TEST(Inicio, ArquivosEPastasSoDoUsuario) {
    Ambiente amb;
    // Uma pasta de dados de antes, aberta a todos.
    ::chmod(amb.dados.caminho().c_str(), 0755);
    // The data folder was set to 0755 beforehand; the check below expects 0700, so startup
    // tightens an existing folder.
    Processo p = amb.iniciar();
    ASSERT_TRUE(p.esperar_linha("http://127.0.0.1:")) << p.erro_padrao();
    // O que a execução cria; preferências e fila pelas mesmas funções que os comandos usam.
    ASSERT_TRUE(gravar_arquivo_preferencias(amb.dados / "preferencias.json", Preferencias{}).ok());
    // A sample record for the queue file; only the file's permissions are checked.
    historico::Registro registro{
        "id", "faixa", std::nullopt, "musica", "2026-12-01T10:00:00Z", std::nullopt, false};
    ASSERT_TRUE(historico::acrescentar_linha(amb.dados / "fila-logs.jsonl",
                                             historico::para_linha(registro).valor())
                    .ok());
    struct Caso {
        const char* nome;
        unsigned modo;
    };
    // The rule checked is folders 0700 and files 0600. An empty name means the data folder itself.
    for (auto caso :
         {Caso{"", 0700}, Caso{"cofre", 0700}, Caso{"logs", 0700}, Caso{"cofre/chave.bin", 0600},
          Caso{"logs/zafo-player.log", 0600}, Caso{"ponte.porta", 0600},
          Caso{"preferencias.json", 0600}, Caso{"fila-logs.jsonl", 0600}}) {
        struct stat info {};
        ASSERT_EQ(::stat((amb.dados / caso.nome).c_str(), &info), 0) << caso.nome;
        // The 07777 mask keeps the permission bits plus setuid, setgid and sticky, and drops the
        // file-type bits.
        EXPECT_EQ(info.st_mode & 07777, caso.modo) << caso.nome;
    }
}

} // namespace
} // namespace zafo

namespace zafo {
namespace {

// `--versao` só imprime a versão e sai: nem a pasta de dados é criada, nem a
// instância única é tomada (roda ao lado de outra cópia aberta).
TEST(Inicio, ModoVersaoSoImprimeEMaisNada) {
    Ambiente amb;
    // A path inside the temporary folder that does not exist yet. The test passes only if it is
    // never created.
    const auto dados = amb.dados.caminho() / "nao-criada";
    auto variaveis = amb.variaveis();
    // Only the data-folder entry is redirected; the config folder stays the test's own.
    variaveis[0].second = dados.string();
    // Version mode must behave the same with and without --sem-janela.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{ZAFO_EXECUTAVEL, "--versao"},
          std::vector<std::string>{ZAFO_EXECUTAVEL, "--sem-janela", "--versao"}}) {
        Processo p(argv, variaveis);
        EXPECT_EQ(p.esperar(), 0);
        // Standard output is exactly the version and one newline, and standard error is empty.
        EXPECT_EQ(p.saida_lida(), std::string(VERSAO_APP) + "\n");
        EXPECT_EQ(p.erro_padrao(), "");
    }
    // Neither the redirected data folder nor any autostart entry in the config folder appears.
    EXPECT_FALSE(std::filesystem::exists(dados));
    EXPECT_TRUE(std::filesystem::is_empty(amb.config.caminho()));
}

// No player de teste, a linha marcada no fim do executável é a versão dele:
// é assim que os testes fazem uma "versão nova" do mesmo programa.
TEST(Inicio, VersaoMarcadaNoFimDoExecutavel) {
    // This test needs the test build of the player; otherwise the appended marker would not be
    // read.
    ASSERT_TRUE(ATUALIZACAO_DE_TESTE) << "os testes pedem o player de teste (ZAFO_TESTES)";
    PastaTemporaria pasta;
    const auto executavel = pasta.caminho() / "zafo-player";
    // The executable is copied so appending to it leaves the build output untouched.
    std::filesystem::copy_file(ZAFO_EXECUTAVEL, executavel);
    {
        // Binary append mode adds the marker line after the executable's last byte. The block
        // closes the file before it runs.
        std::ofstream fim(executavel, std::ios::binary | std::ios::app);
        fim << "\nZAFO_VERSAO_DE_TESTE=9.1.0\n";
    }
    // An empty environment is enough because version mode touches no folder.
    Processo p({executavel.string(), "--versao"}, {});
    EXPECT_EQ(p.esperar(), 0);
    EXPECT_EQ(p.saida_lida(), "9.1.0\n");
    struct Caso {
        std::string fim;
        std::optional<std::string> versao;
    };
    // The marker is accepted only as the final line of the file, ending with a newline and with a
    // non-empty value. A missing newline, an empty value, a following line or an empty file all
    // give nullopt.
    for (const Caso& c :
         {Caso{"x\nZAFO_VERSAO_DE_TESTE=2.0.0\n", "2.0.0"},
          Caso{"x\nZAFO_VERSAO_DE_TESTE=2.0.0", std::nullopt},
          Caso{"x\nZAFO_VERSAO_DE_TESTE=\n", std::nullopt},
          Caso{"ZAFO_VERSAO_DE_TESTE=2.0.0\nfim\n", std::nullopt}, Caso{"", std::nullopt}}) {
        teste::gravar_texto(pasta.caminho() / "arquivo", c.fim);
        EXPECT_EQ(versao_marcada(pasta.caminho() / "arquivo"), c.versao) << c.fim;
    }
}

TEST(Inicio, TravaDaSincronizacaoParaATroca) {
    std::atomic<bool> sincronizando{false};
    {
        // With a zero timeout on a free flag, the hold succeeds at once and sets the flag.
        auto livre = segurar_sync(sincronizando, std::chrono::milliseconds(0));
        ASSERT_TRUE(livre);
        EXPECT_TRUE(sincronizando.load()) << "nenhuma sincronização começa durante a troca";
        // While the first hold is alive, a second attempt with a zero timeout fails immediately.
        EXPECT_FALSE(segurar_sync(sincronizando, std::chrono::milliseconds(0)))
            << "uma sincronização em curso, o limite passa";
    }
    // Once the hold leaves the block, the flag is cleared again.
    EXPECT_FALSE(sincronizando.load());
}

} // namespace
} // namespace zafo
