/*
 * Replaces the running executable with a downloaded update on Linux. A PacoteBaixado is created
 * exclusively and filled by escrever. gravar_e_ler then syncs it, makes it executable, records its
 * device and inode and returns its bytes for checking. instalar_pacote closes it and checks the
 * inode, runs it with --versao, and checks the inode again. It then hard-links the current
 * executable as .anterior, renames the package over the executable and syncs the folder;
 * voltar_para_anterior renames .anterior back.
 */
#include "plataforma/instalador.hpp"

#include "plataforma/erro_sistema.hpp"
#include "plataforma/processo.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zafo::plataforma {
namespace {

std::string erro_de(const std::filesystem::path& caminho, int codigo) {
    return caminho.string() + ": " + texto_erro_sistema(codigo);
}

Resultado<void, std::string> sincronizar(const std::filesystem::path& caminho, int flags) {
    int fd = ::open(caminho.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        return falha(caminho.string() + ": " + texto_ultimo_erro());
    }
    int r = ::fsync(fd);
    // errno is saved before close, which may overwrite it.
    int erro = errno;
    ::close(fd);
    if (r != 0) {
        return falha(erro_de(caminho, erro));
    }
    return {};
}

Resultado<void, std::string> sincronizar_pasta(const std::filesystem::path& arquivo) {
    return sincronizar(arquivo.parent_path(), O_RDONLY | O_DIRECTORY);
}

// Outro usuário escreve na pasta: a escrita para o grupo ou para todos (sem
// o bit que só deixa cada um apagar o que é seu não adianta: ele põe
// arquivos novos), ou a pasta é de outro dono.
bool pasta_de_outros(const std::filesystem::path& pasta) {
    struct stat info {};
    if (::stat(pasta.c_str(), &info) != 0) {
        return true;
    }
    return info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

int esperar_filho(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Roda `programa` com `argumentos` (num grupo de processos próprio) e devolve
// o que ele imprimiu, se terminar com status 0 dentro do `limite`; passado
// o limite, o grupo todo é morto.
Resultado<std::string, std::string> rodar_e_ler(const std::filesystem::path& programa,
                                                const std::vector<std::string>& argumentos,
                                                std::chrono::milliseconds limite) {
    int canos[2];
    // Both ends are close-on-exec, but the dup2 action still hands the write end to the child as
    // stdout, because dup2 clears that flag on the new descriptor.
    if (::pipe2(canos, O_CLOEXEC) != 0) {
        return falha("pipe: " + texto_ultimo_erro());
    }
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, canos[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&acoes, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t atributos;
    posix_spawnattr_init(&atributos);
    // Process group 0 makes the child lead a new group whose id is its pid, so kill(-pid) later
    // reaches it and anything it spawned.
    posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&atributos, 0);
    std::vector<char*> argv{const_cast<char*>(programa.c_str())};
    for (const auto& a : argumentos) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    int r = ::posix_spawn(&pid, programa.c_str(), &acoes, &atributos, argv.data(), environ);
    posix_spawn_file_actions_destroy(&acoes);
    posix_spawnattr_destroy(&atributos);
    ::close(canos[1]);
    if (r != 0) {
        ::close(canos[0]);
        return falha("não consegui rodar " + programa.string() + ": " + texto_erro_sistema(r));
    }
    // Because the parent closed its write end above, read returns end of file once the child and
    // its descendants close stdout.
    std::string saida;
    const auto fim = std::chrono::steady_clock::now() + limite;
    bool estourou = false;
    for (;;) {
        auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(
            fim - std::chrono::steady_clock::now());
        // The deadline is fixed once, and each poll waits only for the time left, so a string of
        // short reads cannot stretch the total past limite.
        if (resta.count() <= 0) {
            estourou = true;
            break;
        }
        pollfd p{canos[0], POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(resta.count()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A poll error other than EINTR stops reading without marking a timeout and goes on to
            // the exit-status checks.
            estourou = n == 0;
            break;
        }
        char buffer[256];
        ssize_t lidos = ::read(canos[0], buffer, sizeof buffer);
        if (lidos < 0 && errno == EINTR) {
            continue;
        }
        if (lidos <= 0) {
            break; // o programa fechou a saída
        }
        // Past 4096 bytes, reading continues to drain the pipe but nothing more is kept; one read
        // can still add up to 255 bytes beyond that.
        if (saida.size() < 4096) {
            saida.append(buffer, static_cast<std::size_t>(lidos));
        }
    }
    ::close(canos[0]);
    if (estourou) {
        ::kill(-pid, SIGKILL);
        esperar_filho(pid);
        return falha(programa.string() + " não respondeu em " + std::to_string(limite.count()) +
                     " ms");
    }
    // A saída fechou: o programa acaba já; um que fecha e segue vivo é morto.
    ::kill(-pid, SIGKILL);
    int status = esperar_filho(pid);
    // Death by SIGKILL is expected, since it was sent just above; any other signal is reported as
    // a failure.
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL) {
        return falha(programa.string() + " terminou pelo sinal " +
                     std::to_string(WTERMSIG(status)));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        return falha(programa.string() + " terminou com status " +
                     std::to_string(WEXITSTATUS(status)));
    }
    return saida;
}

std::string aparado(std::string texto) {
    // Only trailing newline, carriage return and space are stripped, so "1.2.3\n" matches "1.2.3",
    // while tabs or leading spaces remain.
    while (!texto.empty() &&
           (texto.back() == '\n' || texto.back() == '\r' || texto.back() == ' ')) {
        texto.pop_back();
    }
    return texto;
}

// O arquivo no caminho ainda é o que foi baixado e conferido.
Resultado<void, std::string> mesmo_arquivo(const PacoteBaixado& pacote) {
    struct stat info {};
    // lstat does not follow a symlink, so a link placed at the path fails the regular-file test.
    if (::lstat(pacote.caminho().c_str(), &info) != 0) {
        return falha(pacote.caminho().string() + ": " + texto_ultimo_erro());
    }
    // Device and inode are recorded by gravar_e_ler, so this check must run after that call.
    if (!S_ISREG(info.st_mode) || info.st_dev != pacote.alca().dispositivo ||
        info.st_ino != pacote.alca().no) {
        return falha(pacote.caminho().string() + " foi trocado depois de conferido");
    }
    return {};
}

// A versão nova roda uma vez em modo de conferência e diz quem é.
Resultado<void, std::string> conferir_versao(const PacoteBaixado& pacote,
                                             const std::string& versao) {
    // This runs the downloaded file itself, which is why it is closed first and checked as the
    // same inode before and after.
    auto saida = rodar_e_ler(pacote.caminho(), {"--versao"}, LIMITE_CONFERIR_VERSAO);
    if (!saida) {
        return falha("a versão nova não passou na conferência: " + saida.erro());
    }
    std::string dita = aparado(saida.valor());
    if (dita != versao) {
        return falha("a versão nova diz ser \"" + dita + "\", e o manifesto diz \"" + versao +
                     "\"");
    }
    return {};
}

// O executável em uso fica também como `anterior`, trocado de uma vez (um
// link novo renomeado por cima do antigo).
Resultado<void, std::string> guardar_anterior(const std::filesystem::path& executavel) {
    auto anterior = caminho_anterior(executavel);
    // The link is made under a .tmp name and then renamed over .anterior, replacing it in one
    // step; a leftover .tmp is removed first because link fails on an existing name.
    auto temporario = anterior;
    temporario += ".tmp";
    ::unlink(temporario.c_str());
    // A hard link keeps the running file's inode without copying it; both names must be on the
    // same filesystem.
    if (::link(executavel.c_str(), temporario.c_str()) != 0) {
        return falha("não consegui guardar o anterior: " + erro_de(temporario, errno));
    }
    if (::rename(temporario.c_str(), anterior.c_str()) != 0) {
        int e = errno;
        ::unlink(temporario.c_str());
        return falha("não consegui guardar o anterior: " + erro_de(anterior, e));
    }
    return sincronizar_pasta(anterior);
}

} // namespace

bool atualiza_sozinho(const std::filesystem::path& executavel) {
    const std::string texto = executavel.lexically_normal().string();
    // Paths under /usr/ but not /usr/local/ count as system-installed and are never self-updated:
    // /usr/bin/zafo is system, /usr/local/bin/zafo is not.
    const bool do_sistema = texto.rfind("/usr/", 0) == 0 && texto.rfind("/usr/local/", 0) != 0;
    const auto pasta = executavel.parent_path();
    // Self-update also needs write access to the executable's folder, and no other user may be
    // able to write there.
    return !do_sistema && ::access(pasta.c_str(), W_OK) == 0 && !pasta_de_outros(pasta);
}

std::string alvo_atualizacao() {
    return "linux-x86_64";
}

std::filesystem::path caminho_pacote_novo(const std::filesystem::path& executavel) {
    auto novo = executavel;
    novo += ".novo";
    return novo;
}

std::filesystem::path caminho_anterior(const std::filesystem::path& executavel) {
    auto anterior = executavel;
    anterior += ".anterior";
    return anterior;
}

Resultado<PacoteBaixado, std::string> PacoteBaixado::criar(const std::filesystem::path& caminho) {
    // Any existing file at the path is removed so that O_EXCL creates a fresh one; O_NOFOLLOW
    // refuses a symlink in its place, and 0600 keeps it private until fchmod.
    if (::unlink(caminho.c_str()) != 0 && errno != ENOENT) {
        return falha("não consegui criar " + erro_de(caminho, errno));
    }
    int fd = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return falha("não consegui criar " + erro_de(caminho, errno));
    }
    return PacoteBaixado(caminho, Alca{fd, 0, 0});
}

PacoteBaixado::PacoteBaixado(PacoteBaixado&& outro) noexcept
    : caminho_(std::move(outro.caminho_)), alca_(outro.alca_) {
    // The moved-from package gets -1 so its destructor does not close the descriptor now owned
    // here.
    outro.alca_.valor = -1;
}

PacoteBaixado::~PacoteBaixado() {
    fechar();
}

void PacoteBaixado::fechar() {
    if (alca_.valor >= 0) {
        ::close(static_cast<int>(alca_.valor));
        alca_.valor = -1;
    }
}

Resultado<void, std::string> PacoteBaixado::escrever(std::string_view dados) {
    const int fd = static_cast<int>(alca_.valor);
    while (!dados.empty()) {
        ssize_t r = ::write(fd, dados.data(), dados.size());
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return falha("não consegui gravar " + erro_de(caminho_, errno));
        }
        dados.remove_prefix(static_cast<std::size_t>(r));
    }
    return {};
}

Resultado<std::string, std::string> PacoteBaixado::gravar_e_ler() {
    const int fd = static_cast<int>(alca_.valor);
    struct stat info {};
    // fsync runs before the identity is recorded, so the data is on disk; 0700 makes the file
    // executable by its owner only, and fstat supplies size, device and inode.
    if (::fsync(fd) != 0 || ::fchmod(fd, 0700) != 0 || ::fstat(fd, &info) != 0) {
        return falha("não consegui gravar " + erro_de(caminho_, errno));
    }
    alca_.dispositivo = info.st_dev;
    alca_.no = info.st_ino;
    // The whole file is read back with pread from offset 0, whatever the write position; a
    // zero-byte read before the expected size is reported as EIO.
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t lidos = 0;
    while (lidos < bytes.size()) {
        ssize_t r =
            ::pread(fd, bytes.data() + lidos, bytes.size() - lidos, static_cast<off_t>(lidos));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return falha("não consegui ler " + erro_de(caminho_, r < 0 ? errno : EIO));
        }
        lidos += static_cast<std::size_t>(r);
    }
    return bytes;
}

// O recomeço no executável novo é do vigia, com os argumentos dele.
Resultado<void, std::string> instalar_pacote(PacoteBaixado& pacote,
                                             const std::filesystem::path& executavel,
                                             const std::string& versao, bool /*sem_janela*/) {
    // Um arquivo aberto para escrita não roda (ETXTBSY): fecha antes.
    pacote.fechar();
    if (auto r = mesmo_arquivo(pacote); !r) {
        return r;
    }
    if (auto r = conferir_versao(pacote, versao); !r) {
        return r;
    }
    // The inode is checked again after the run, since the file could have been swapped while
    // --versao ran.
    if (auto r = mesmo_arquivo(pacote); !r) {
        return r;
    }
    // The current executable is kept as .anterior before it is replaced, so voltar_para_anterior
    // can restore it.
    if (auto r = guardar_anterior(executavel); !r) {
        return r;
    }
    if (::rename(pacote.caminho().c_str(), executavel.c_str()) != 0) {
        return falha(erro_de(executavel, errno));
    }
    return sincronizar_pasta(executavel);
}

Resultado<void, std::string> recomecar(const std::filesystem::path& executavel,
                                       const std::vector<std::string>& argumentos) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executavel.c_str()));
    for (const auto& a : argumentos) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // Nada aberto aqui passa para o programa novo: a ponte, a trava da
    // instância e os arquivos de registro ficam livres para ele tomar de novo.
    nao_herdar_nenhum();
    ::execv(executavel.c_str(), argv.data());
    // execv only returns on failure, so reaching this line means the restart failed and errno
    // holds the cause.
    return falha("não consegui recomeçar em " + executavel.string() + ": " + texto_ultimo_erro());
}

Resultado<void, std::string> voltar_para_anterior(const std::filesystem::path& executavel) {
    const auto anterior = caminho_anterior(executavel);
    // Moves .anterior back over the executable, so no .anterior remains after a rollback.
    if (::rename(anterior.c_str(), executavel.c_str()) != 0) {
        return falha(anterior.string() + ": " + texto_ultimo_erro());
    }
    return sincronizar(executavel.parent_path(), O_RDONLY | O_DIRECTORY);
}

} // namespace zafo::plataforma
