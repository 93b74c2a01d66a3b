#include "plataforma/arquivos.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zafo::plataforma {
namespace {

class Descritor {
public:
    explicit Descritor(int fd) : fd_(fd) {}
    ~Descritor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
    int get() const { return fd_; }
    // Fecha e devolve o erro do fechamento (0 se nenhum).
    int fechar() {
        int r = ::close(fd_);
        fd_ = -1;
        return r == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Lê exatamente `n` bytes, ou menos se o arquivo acabar antes. Devolve o erro ou 0.
int ler_tudo(int fd, char* destino, std::size_t n, std::size_t& lidos) {
    lidos = 0;
    while (lidos < n) {
        ssize_t r = ::read(fd, destino + lidos, n - lidos);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (r == 0) {
            break;
        }
        lidos += static_cast<std::size_t>(r);
    }
    return 0;
}

int escrever_tudo(int fd, std::string_view dados) {
    std::size_t escritos = 0;
    while (escritos < dados.size()) {
        ssize_t r = ::write(fd, dados.data() + escritos, dados.size() - escritos);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        escritos += static_cast<std::size_t>(r);
    }
    return 0;
}

Resultado<void, ErroSistema> gravar_com_flags(const std::filesystem::path& caminho,
                                              std::string_view dados, int flags, mode_t modo) {
    Descritor fd(::open(caminho.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, modo));
    if (fd.get() < 0) {
        return falha(ErroSistema::de(errno));
    }
    if (int e = escrever_tudo(fd.get(), dados); e != 0) {
        return falha(ErroSistema::de(e));
    }
    if (int e = fd.fechar(); e != 0) {
        return falha(ErroSistema::de(e));
    }
    return {};
}

} // namespace

Resultado<Leitura, ErroSistema> ler_arquivo(const std::filesystem::path& caminho,
                                            std::span<std::uint8_t> cabecalho) {
    Descritor fd(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return falha(ErroSistema::de(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return falha(ErroSistema::de(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        return falha(ErroSistema::de(EISDIR));
    }
    std::size_t lidos_cab = 0;
    if (int e = ler_tudo(fd.get(), reinterpret_cast<char*>(cabecalho.data()), cabecalho.size(),
                         lidos_cab);
        e != 0) {
        return falha(ErroSistema::de(e));
    }
    Leitura leitura{{}, lidos_cab};
    if (lidos_cab < cabecalho.size()) {
        return leitura;
    }
    std::size_t esperado = static_cast<std::size_t>(info.st_size) > cabecalho.size()
                               ? static_cast<std::size_t>(info.st_size) - cabecalho.size()
                               : 0;
    leitura.resto.resize(esperado);
    std::size_t lidos = 0;
    if (int e = ler_tudo(fd.get(), leitura.resto.data(), esperado, lidos); e != 0) {
        return falha(ErroSistema::de(e));
    }
    leitura.resto.resize(lidos);
    // O arquivo pode ter crescido depois do fstat.
    char extra[4096];
    for (;;) {
        std::size_t mais = 0;
        if (int e = ler_tudo(fd.get(), extra, sizeof extra, mais); e != 0) {
            return falha(ErroSistema::de(e));
        }
        leitura.resto.append(extra, mais);
        if (mais < sizeof extra) {
            break;
        }
    }
    leitura.tamanho_total = lidos_cab + leitura.resto.size();
    return leitura;
}

Resultado<std::string, ErroSistema> ler_arquivo(const std::filesystem::path& caminho) {
    auto lido = ler_arquivo(caminho, std::span<std::uint8_t>());
    if (!lido) {
        return falha(lido.erro());
    }
    return std::move(lido.valor().resto);
}

Resultado<void, ErroSistema> ler_em_pedacos(const std::filesystem::path& caminho,
                                            const std::function<void(std::string_view)>& pedaco) {
    Descritor fd(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return falha(ErroSistema::de(errno));
    }
    std::string buffer(1 << 16, '\0');
    for (;;) {
        std::size_t lidos = 0;
        if (int e = ler_tudo(fd.get(), buffer.data(), buffer.size(), lidos); e != 0) {
            return falha(ErroSistema::de(e));
        }
        if (lidos > 0) {
            pedaco(std::string_view(buffer.data(), lidos));
        }
        if (lidos < buffer.size()) {
            return {};
        }
    }
}

Resultado<void, ErroSistema> gravar_arquivo(const std::filesystem::path& caminho,
                                            std::string_view dados, bool privado) {
    return gravar_com_flags(caminho, dados, O_TRUNC, privado ? 0600 : 0644);
}

Resultado<void, ErroSistema> acrescentar_arquivo(const std::filesystem::path& caminho,
                                                 std::string_view dados) {
    return gravar_com_flags(caminho, dados, O_APPEND, 0644);
}

Resultado<void, ErroSistema> renomear(const std::filesystem::path& de,
                                      const std::filesystem::path& para) {
    if (::rename(de.c_str(), para.c_str()) != 0) {
        return falha(ErroSistema::de(errno));
    }
    return {};
}

Resultado<void, ErroSistema> apagar_arquivo(const std::filesystem::path& caminho) {
    if (::unlink(caminho.c_str()) != 0) {
        return falha(ErroSistema::de(errno));
    }
    return {};
}

Resultado<void, ErroSistema> criar_pastas(const std::filesystem::path& caminho) {
    std::error_code erro;
    std::filesystem::create_directories(caminho, erro);
    if (erro) {
        return falha(ErroSistema::de(erro.value()));
    }
    if (!std::filesystem::is_directory(caminho, erro)) {
        return falha(ErroSistema::de(ENOTDIR));
    }
    return {};
}

bool e_arquivo_regular(const std::filesystem::path& caminho) {
    struct stat info {};
    return ::stat(caminho.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace zafo::plataforma
