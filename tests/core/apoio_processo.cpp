// Processos filhos dos testes (POSIX).
#include "apoio.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace zafo::teste {

// Starts the child and returns at once. In the child, stdout goes to a pipe and stderr goes to a
// temporary file. The given variables are set in the child only, just before execv. Because execv
// does not search PATH, argumentos[0] must be a path to the program. In the parent, a reader
// thread starts collecting stdout.
Processo::Processo(const std::vector<std::string>& argumentos,
                   const std::vector<std::pair<std::string, std::string>>& ambiente) {
    int saida[2];
    // O_CLOEXEC keeps the pipe's ends from leaking into the program. dup2 gives fd 1 a copy
    // without that flag, so the program still inherits its stdout.
    if (::pipe2(saida, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe falhou");
    }
    // mkstemp fills in the XXXXXX part of modelo in place. So modelo holds the real file name
    // afterwards, and that name is what the destructor unlinks.
    std::string modelo = (std::filesystem::temp_directory_path() / "zafo-erro-XXXXXX").string();
    int erro = ::mkstemp(modelo.data());
    arquivo_erro_ = modelo;
    pid_ = ::fork();
    // This is the child branch. If execv returns, the program could not be started, and the child
    // exits with code 127.
    if (pid_ == 0) {
        ::dup2(saida[1], 1);
        ::dup2(erro, 2);
        for (const auto& [nome, valor] : ambiente) {
            ::setenv(nome.c_str(), valor.c_str(), 1);
        }
        std::vector<char*> argv;
        for (const auto& a : argumentos) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(saida[1]);
    ::close(erro);
    // The parent closed its copy of the write end above. Because of that, read returns 0 once the
    // child side closes stdout, and the reader thread can finish.
    saida_fd_ = saida[0];
    // Each chunk is appended under trava_ and waiters are woken. A read of 0 or an error marks the
    // end of output with fim_saida_, and the thread ends.
    leitor_ = std::thread([this] {
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(saida_fd_, buffer, sizeof buffer);
            std::lock_guard guarda(trava_);
            if (n <= 0) {
                fim_saida_ = true;
                aviso_.notify_all();
                return;
            }
            saida_.append(buffer, static_cast<std::size_t>(n));
            aviso_.notify_all();
        }
    });
}

// terminar must run before join. The reader only finishes at end of output, which comes when the
// child exits.
Processo::~Processo() {
    terminar();
    if (leitor_.joinable()) {
        leitor_.join();
    }
    ::close(saida_fd_);
    ::unlink(arquivo_erro_.c_str());
}

// consumido_ moves past every complete line that is checked, whether it matches or not, so a line
// is seen by only one call. A last piece without '\n' waits for more output. Example: with
// "a\nbx\nc" and trecho "x", "a" is skipped, "bx" matches, consumido_ becomes 5, and "c" stays
// unread.
bool Processo::esperar_linha(const std::string& trecho, std::string* linha,
                             std::chrono::milliseconds prazo) {
    std::unique_lock guarda(trava_);
    auto limite = std::chrono::steady_clock::now() + prazo;
    for (;;) {
        auto fim = saida_.find('\n', consumido_);
        while (fim != std::string::npos) {
            std::string atual = saida_.substr(consumido_, fim - consumido_);
            consumido_ = fim + 1;
            if (atual.find(trecho) != std::string::npos) {
                if (linha) {
                    *linha = atual;
                }
                return true;
            }
            fim = saida_.find('\n', consumido_);
        }
        // Gives up when output has ended with no match, or when the deadline passes while waiting
        // for more.
        if (fim_saida_ || aviso_.wait_until(guarda, limite) == std::cv_status::timeout) {
            return false;
        }
    }
}

std::string Processo::saida_lida() const {
    std::lock_guard guarda(trava_);
    return saida_;
}

// The exit code is computed once and cached. A death by signal becomes 128 plus the signal number;
// for example, SIGTERM (15) gives 143.
int Processo::esperar() {
    if (!terminou_) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        terminou_ = true;
        codigo_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Tudo o que o filho escreveu já está lido quando esperar() volta.
        std::unique_lock guarda(trava_);
        // Waits up to 5 s for the reader to see the end of output, so saida_lida reflects
        // everything the child wrote.
        aviso_.wait_for(guarda, std::chrono::seconds(5), [this] { return fim_saida_; });
    }
    return codigo_;
}

void Processo::terminar() {
    // pid_ is negative when fork failed, so there is no child to kill in that case.
    if (!terminou_ && pid_ > 0) {
        ::kill(pid_, SIGTERM);
        esperar();
    }
}

std::string Processo::erro_padrao() const {
    return ler_texto(arquivo_erro_);
}

} // namespace zafo::teste
