#include "plataforma/instalador.hpp"

#include "plataforma/erro_sistema.hpp"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zafo::plataforma {
namespace {

Resultado<void, std::string> sincronizar(const std::filesystem::path& caminho, int flags) {
    int fd = ::open(caminho.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        return falha(caminho.string() + ": " + texto_ultimo_erro());
    }
    int r = ::fsync(fd);
    int erro = errno;
    ::close(fd);
    if (r != 0) {
        return falha(caminho.string() + ": " + texto_erro_sistema(erro));
    }
    return {};
}

// Nada aberto aqui passa para o programa novo: a ponte, a trava da instância
// e os arquivos de registro ficam livres para ele tomar de novo.
void fechar_ao_executar() {
    DIR* pasta = ::opendir("/proc/self/fd");
    if (!pasta) {
        return;
    }
    const int proprio = ::dirfd(pasta);
    while (dirent* item = ::readdir(pasta)) {
        int fd = std::atoi(item->d_name);
        if (fd > 2 && fd != proprio) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    ::closedir(pasta);
}

} // namespace

bool atualiza_sozinho(const std::filesystem::path& executavel) {
    const std::string texto = executavel.lexically_normal().string();
    const bool do_sistema = texto.rfind("/usr/", 0) == 0 && texto.rfind("/usr/local/", 0) != 0;
    return !do_sistema && ::access(executavel.parent_path().c_str(), W_OK) == 0;
}

std::string alvo_atualizacao() {
    return "linux-x86_64";
}

std::filesystem::path caminho_pacote_novo(const std::filesystem::path& executavel) {
    auto novo = executavel;
    novo += ".novo";
    return novo;
}

Resultado<void, std::string> instalar_pacote(const std::filesystem::path& pacote,
                                             const std::filesystem::path& executavel) {
    if (::chmod(pacote.c_str(), 0755) != 0) {
        return falha(pacote.string() + ": " + texto_ultimo_erro());
    }
    if (auto r = sincronizar(pacote, O_RDONLY); !r) {
        return r;
    }
    if (::rename(pacote.c_str(), executavel.c_str()) != 0) {
        return falha(executavel.string() + ": " + texto_ultimo_erro());
    }
    return sincronizar(executavel.parent_path(), O_RDONLY | O_DIRECTORY);
}

Resultado<void, std::string> recomecar(const std::filesystem::path& executavel,
                                       const std::vector<std::string>& argumentos) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executavel.c_str()));
    for (const auto& a : argumentos) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    fechar_ao_executar();
    ::execv(executavel.c_str(), argv.data());
    return falha("não consegui recomeçar em " + executavel.string() + ": " + texto_ultimo_erro());
}

} // namespace zafo::plataforma
