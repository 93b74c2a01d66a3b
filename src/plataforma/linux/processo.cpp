/*
 * Starts a child program under a watching process on Linux and passes termination requests on to
 * it. preparar_vigia blocks SIGTERM, SIGINT, SIGHUP and SIGCHLD, so esperar and
 * pedido_de_fim_durante take them through sigtimedwait instead of the watcher being killed.
 * iniciar_vigiado forks, ties the child's life to the watcher and unblocks those signals before
 * exec. VigiadoLinux reaps the child once, caches the outcome in fim_, and kills and reaps the
 * child on destruction if it has not ended.
 */
#include "plataforma/processo.hpp"

#include "plataforma/erro_sistema.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zafo::plataforma {
namespace {

// Os pedidos de fim que o vigia passa ao filho.
sigset_t sinais_de_fim() {
    sigset_t conjunto;
    sigemptyset(&conjunto);
    sigaddset(&conjunto, SIGTERM);
    sigaddset(&conjunto, SIGINT);
    sigaddset(&conjunto, SIGHUP);
    return conjunto;
}

sigset_t sinais_do_vigia() {
    sigset_t conjunto = sinais_de_fim();
    // SIGCHLD is in the set only to wake sigtimedwait when the child ends; colher then reaps it.
    sigaddset(&conjunto, SIGCHLD);
    return conjunto;
}

// Negative durations become zero; 1500 ms gives {1 s, 500000000 ns}.
timespec para_timespec(std::chrono::milliseconds tempo) {
    auto ms = std::max<long long>(tempo.count(), 0);
    return {static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
}

// Só no filho, entre o fork e o exec: nada do vigia passa adiante.
void fechar_descritores_do_vigia() {
    // close_range from 3 to the top closes every descriptor except stdin, stdout and stderr. If
    // that call fails, descriptors 3 to 1023 are closed one by one.
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0) {
        return;
    }
    for (int fd = 3; fd < 1024; ++fd) {
        ::close(fd);
    }
}

FimProcesso de_status(int status) {
    if (WIFSIGNALED(status)) {
        return {true, WTERMSIG(status), false};
    }
    return {false, WEXITSTATUS(status), false};
}

class VigiadoLinux final : public ProcessoVigiado {
public:
    explicit VigiadoLinux(pid_t pid) : pid_(pid) {}
    // A child that was never reaped is killed and waited for here, so no zombie is left.
    ~VigiadoLinux() override {
        if (!fim_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    VigiadoLinux(const VigiadoLinux&) = delete;
    VigiadoLinux& operator=(const VigiadoLinux&) = delete;

    // Each pass reaps first, then sleeps in sigtimedwait for the time left. A SIGCHLD, a timeout
    // or an interruption just leads back to colher. A termination request is recorded in pedido_
    // and forwarded as SIGTERM, and the loop keeps waiting.
    std::optional<FimProcesso> esperar(std::chrono::milliseconds limite) override {
        using relogio = std::chrono::steady_clock;
        const auto ate = relogio::now() + limite;
        const sigset_t conjunto = sinais_do_vigia();
        for (;;) {
            if (auto fim = colher()) {
                return fim;
            }
            auto resta =
                std::chrono::duration_cast<std::chrono::milliseconds>(ate - relogio::now());
            if (resta.count() <= 0) {
                return std::nullopt;
            }
            timespec prazo = para_timespec(resta);
            siginfo_t info{};
            int sinal = ::sigtimedwait(&conjunto, &info, &prazo);
            if (sinal == SIGTERM || sinal == SIGINT || sinal == SIGHUP) {
                pedido_ = true;
                ::kill(pid_, SIGTERM);
            }
        }
    }

    // SIGTERM is skipped if the child has already ended. After prazo the child gets SIGKILL and is
    // waited for without limit, in 60-second slices.
    FimProcesso encerrar(std::chrono::milliseconds prazo) override {
        if (!fim_) {
            ::kill(pid_, SIGTERM);
        }
        if (auto fim = esperar(prazo)) {
            return *fim;
        }
        ::kill(pid_, SIGKILL);
        for (;;) {
            if (auto fim = esperar(std::chrono::seconds(60))) {
                return *fim;
            }
        }
    }

    long numero() const override { return pid_; }

private:
    std::optional<FimProcesso> colher() {
        if (fim_) {
            return fim_;
        }
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            fim_ = de_status(status);
            fim_->pedido_de_fim = pedido_;
        } else if (r < 0 && errno == ECHILD) {
            fim_ = FimProcesso{true, SIGKILL, pedido_};
        }
        return fim_;
    }

    pid_t pid_;
    bool pedido_ = false;
    std::optional<FimProcesso> fim_;
};

} // namespace

std::string descrever(const FimProcesso& fim) {
    if (fim.por_sinal) {
        const char* nome = ::strsignal(fim.codigo);
        return "sinal " + std::to_string(fim.codigo) + (nome ? std::string(" (") + nome + ")" : "");
    }
    return "código " + std::to_string(fim.codigo);
}

void preparar_vigia() {
    sigset_t conjunto = sinais_do_vigia();
    ::pthread_sigmask(SIG_BLOCK, &conjunto, nullptr);
}

Resultado<std::unique_ptr<ProcessoVigiado>, std::string>
iniciar_vigiado(const std::filesystem::path& executavel,
                const std::vector<std::string>& argumentos) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executavel.c_str()));
    for (const auto& a : argumentos) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // Taken before fork. If the watcher dies before prctl takes effect, getppid in the child no
    // longer matches and the child exits with 127.
    const pid_t pai = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        return falha("não consegui iniciar " + executavel.string() + ": " + texto_ultimo_erro());
    }
    if (pid == 0) {
        // Sem o vigia, o player morre junto: nunca fica um sem vigia.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != pai) {
            ::_exit(127);
        }
        // The signal mask survives exec, so it is undone here and the player receives these
        // signals normally.
        sigset_t conjunto = sinais_do_vigia();
        ::pthread_sigmask(SIG_UNBLOCK, &conjunto, nullptr);
        fechar_descritores_do_vigia();
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return std::unique_ptr<ProcessoVigiado>(std::make_unique<VigiadoLinux>(pid));
}

bool pedido_de_fim_durante(std::chrono::milliseconds tempo) {
    const sigset_t conjunto = sinais_de_fim();
    using relogio = std::chrono::steady_clock;
    const auto ate = relogio::now() + tempo;
    for (;;) {
        auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(ate - relogio::now());
        if (resta.count() <= 0) {
            return false;
        }
        timespec prazo = para_timespec(resta);
        // An EINTR from another signal repeats the wait with the time left; EAGAIN means the time
        // ran out.
        int sinal = ::sigtimedwait(&conjunto, nullptr, &prazo);
        if (sinal > 0) {
            return true;
        }
        if (errno == EAGAIN) {
            return false;
        }
    }
}

void nao_herdar(std::FILE* arquivo) {
    if (arquivo != nullptr) {
        ::fcntl(::fileno(arquivo), F_SETFD, FD_CLOEXEC);
    }
}

void nao_herdar_nenhum() {
    DIR* pasta = ::opendir("/proc/self/fd");
    if (!pasta) {
        return;
    }
    const int proprio = ::dirfd(pasta);
    while (dirent* item = ::readdir(pasta)) {
        // The entries "." and ".." parse to 0, so they are skipped along with 0 to 2, as is the
        // descriptor of the listing itself.
        int fd = std::atoi(item->d_name);
        if (fd > 2 && fd != proprio) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    ::closedir(pasta);
}

} // namespace zafo::plataforma
