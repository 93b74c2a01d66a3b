/*
 * Keeps a single running copy for each data folder on Linux. tomar_instancia_unica takes an
 * exclusive flock on a lock file in the folder. The winner listens on a Unix socket whose name
 * hashes the folder path; a loser connects to send a one-line notice and reports the other copy as
 * running. InstanciaLinux owns the lock, the socket and the listener thread and tears them down in
 * order. marcar_vigia holds a shared lock on a second file for as long as its MarcaLinux lives.
 */
#include "plataforma/instancia_unica.hpp"

#include "base/guarda.hpp"
#include "base/log.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/erro_sistema.hpp"
#include "plataforma/instancia_unica_sistema.hpp"
#include "plataforma/pastas.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace zafo::plataforma {
namespace {

// Nome estável do soquete para uma pasta de dados (FNV-1a de 64 bits).
std::filesystem::path caminho_soquete(const std::filesystem::path& dados) {
    std::error_code erro;
    // weakly_canonical makes different spellings of the same folder hash alike; on error the path
    // is hashed as given.
    auto absoluto = std::filesystem::weakly_canonical(dados, erro);
    std::string texto = (erro ? dados : absoluto).string();
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : texto) {
        h = (h ^ c) * 1099511628211ull;
    }
    char nome[64];
    std::snprintf(nome, sizeof nome, "zafo-player-%016llx.sock",
                  static_cast<unsigned long long>(h));
    // The socket lives in pasta_execucao for the folder, not in the data folder itself.
    return pasta_execucao(dados) / nome;
}

bool preencher_endereco(const std::filesystem::path& caminho, sockaddr_un& endereco) {
    std::memset(&endereco, 0, sizeof endereco);
    endereco.sun_family = AF_UNIX;
    const std::string texto = caminho.string();
    // sun_path needs room for the trailing null, so a path exactly as long as the array is
    // rejected.
    if (texto.size() >= sizeof endereco.sun_path) {
        return false;
    }
    std::memcpy(endereco.sun_path, texto.c_str(), texto.size() + 1);
    return true;
}

// A linha de quem conectou, até o "\n"; quem não escreve a tempo fica sem.
std::optional<AvisoInstancia> ler_aviso(int cliente) {
    timeval limite{};
    limite.tv_sec = LIMITE_LEITURA_AVISO.count() / 1000;
    limite.tv_usec = static_cast<suseconds_t>(LIMITE_LEITURA_AVISO.count() % 1000 * 1000);
    ::setsockopt(cliente, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
    std::string linha;
    char buffer[16];
    // The line is capped at 16 bytes: each read asks only for what still fits, and reading stops
    // at a newline, end of file, the timeout or an error.
    while (linha.size() < sizeof buffer && !linha.ends_with('\n')) {
        ssize_t n = ::read(cliente, buffer, sizeof buffer - linha.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        linha.append(buffer, static_cast<std::size_t>(n));
    }
    // Whatever was read, even partial or empty, is handed to aviso_da_linha.
    return aviso_da_linha(linha);
}

class InstanciaLinux final : public InstanciaUnica {
public:
    InstanciaLinux(int trava, int soquete, std::filesystem::path caminho)
        : trava_(trava), soquete_(soquete), caminho_(std::move(caminho)) {}

    // shutdown wakes the thread blocked in accept so join can return; the socket is closed only
    // after that, then its file is removed, and the lock is released last so a new copy cannot
    // take the path while this one still uses it.
    ~InstanciaLinux() override {
        ::shutdown(soquete_, SHUT_RDWR);
        if (atendente_.joinable()) {
            atendente_.join();
        }
        ::close(soquete_);
        ::unlink(caminho_.c_str());
        ::close(trava_);
    }

    void atender(std::function<void(AvisoInstancia)> ao_avisar) override {
        // The thread captures this, so the object must outlive it; the destructor joins it.
        atendente_ = std::thread([this, ao_avisar = std::move(ao_avisar)] {
            for (;;) {
                int cliente = ::accept4(soquete_, nullptr, nullptr, SOCK_CLOEXEC);
                if (cliente < 0) {
                    // Signals and clients that hang up before accept are retried; any other error,
                    // such as the socket being shut down by the destructor, ends the thread.
                    if (errno == EINTR || errno == ECONNABORTED) {
                        continue;
                    }
                    return;
                }
                auto aviso = ler_aviso(cliente);
                ::close(cliente);
                if (aviso) {
                    // The callback runs on the listener thread, wrapped by guardar.
                    guardar(log::ALVO_LIB, "aviso de outra cópia", [&] { ao_avisar(*aviso); });
                }
            }
        });
    }

private:
    int trava_;
    int soquete_;
    std::filesystem::path caminho_;
    std::thread atendente_;
};

class MarcaLinux final : public MarcaDoVigia {
public:
    explicit MarcaLinux(int fd) : fd_(fd) {}
    ~MarcaLinux() override { ::close(fd_); }
    MarcaLinux(const MarcaLinux&) = delete;
    MarcaLinux& operator=(const MarcaLinux&) = delete;

private:
    int fd_;
};

} // namespace

namespace instancia {

// Checks whether some process holds the lock: a missing file means free, and a non-blocking lock
// that succeeds is dropped again on close.
Resultado<bool, std::string> trava_ocupada(const std::filesystem::path& arquivo) {
    int fd = ::open(arquivo.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return false;
        }
        return falha(texto_ultimo_erro());
    }
    bool ocupada = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    int e = errno;
    ::close(fd);
    // Only EWOULDBLOCK means another holder; other flock errors are reported.
    if (ocupada && e != EWOULDBLOCK) {
        return falha(texto_erro_sistema(e));
    }
    return ocupada;
}

bool avisar_instancia(const std::filesystem::path& pasta_dados, AvisoInstancia aviso) {
    sockaddr_un endereco{};
    if (!preencher_endereco(caminho_soquete(pasta_dados), endereco)) {
        return false;
    }
    const std::string_view linha = linha_do_aviso(aviso);
    // A primeira cópia pode estar ainda subindo o soquete: algumas tentativas.
    for (int tentativa = 0; tentativa < 50; ++tentativa) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) == 0) {
            // Success needs the whole line written by a single write call.
            bool ok = ::write(fd, linha.data(), linha.size()) == static_cast<ssize_t>(linha.size());
            ::close(fd);
            return ok;
        }
        ::close(fd);
        // With 100 ms between tries, the 50 tries span about five seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace instancia

Resultado<TomadaInstancia, std::string>
tomar_instancia_unica(const std::filesystem::path& pasta_dados) {
    if (auto r = criar_pastas(pasta_dados, true); !r) {
        return falha(r.erro().texto);
    }
    auto caminho_trava = pasta_dados / instancia::NOME_TRAVA;
    int trava = ::open(caminho_trava.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (trava < 0) {
        return falha(texto_ultimo_erro());
    }
    auto soquete = caminho_soquete(pasta_dados);
    // Losing the lock means another copy is running: it is asked to open and JaRodando is
    // returned, or the call fails if that copy never answers.
    if (::flock(trava, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(trava);
        if (e != EWOULDBLOCK) {
            return falha(texto_erro_sistema(e));
        }
        if (!instancia::avisar_instancia(pasta_dados, AvisoInstancia::abrir)) {
            return falha(std::string("outra cópia está rodando e não respondeu"));
        }
        return TomadaInstancia(JaRodando{});
    }
    sockaddr_un endereco{};
    if (!preencher_endereco(soquete, endereco)) {
        ::close(trava);
        return falha(std::string("caminho do soquete longo demais: ") + soquete.string());
    }
    // Com a trava na mão, um soquete que sobrou é de uma cópia que já morreu.
    ::unlink(soquete.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0 ||
        ::listen(fd, 8) != 0) {
        std::string texto = texto_ultimo_erro();
        if (fd >= 0) {
            ::close(fd);
        }
        ::close(trava);
        return falha(texto);
    }
    ::chmod(soquete.c_str(), 0600);
    // The socket file was set to 0600 just above so only the owner can connect; the returned
    // object now owns the lock, the socket and its path.
    return TomadaInstancia(std::unique_ptr<InstanciaUnica>(new InstanciaLinux(trava, fd, soquete)));
}

Resultado<std::unique_ptr<MarcaDoVigia>, std::string>
marcar_vigia(const std::filesystem::path& pasta_dados) {
    if (auto r = criar_pastas(pasta_dados, true); !r) {
        return falha(r.erro().texto);
    }
    auto caminho = pasta_dados / instancia::NOME_TRAVA_VIGIA;
    int fd = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return falha(texto_ultimo_erro());
    }
    // Espera só se um pedido de fim está conferindo a trava neste instante.
    while (::flock(fd, LOCK_SH) != 0) {
        if (errno != EINTR) {
            std::string texto = texto_ultimo_erro();
            ::close(fd);
            return falha(texto);
        }
    }
    // The shared lock lasts as long as the MarcaLinux, whose destructor closes the descriptor and
    // so releases it.
    return std::unique_ptr<MarcaDoVigia>(new MarcaLinux(fd));
}

} // namespace zafo::plataforma
