#include "plataforma/instancia_unica.hpp"

#include "base/guarda.hpp"
#include "base/log.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/erro_sistema.hpp"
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

constexpr char AVISO[] = "abrir\n";

// Nome estável do soquete para uma pasta de dados (FNV-1a de 64 bits).
std::filesystem::path caminho_soquete(const std::filesystem::path& dados) {
    std::error_code erro;
    auto absoluto = std::filesystem::weakly_canonical(dados, erro);
    std::string texto = (erro ? dados : absoluto).string();
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : texto) {
        h = (h ^ c) * 1099511628211ull;
    }
    char nome[64];
    std::snprintf(nome, sizeof nome, "zafo-player-%016llx.sock",
                  static_cast<unsigned long long>(h));
    return pasta_execucao(dados) / nome;
}

bool preencher_endereco(const std::filesystem::path& caminho, sockaddr_un& endereco) {
    std::memset(&endereco, 0, sizeof endereco);
    endereco.sun_family = AF_UNIX;
    const std::string texto = caminho.string();
    if (texto.size() >= sizeof endereco.sun_path) {
        return false;
    }
    std::memcpy(endereco.sun_path, texto.c_str(), texto.size() + 1);
    return true;
}

bool avisar_primeira(const std::filesystem::path& caminho) {
    sockaddr_un endereco{};
    if (!preencher_endereco(caminho, endereco)) {
        return false;
    }
    // A primeira cópia pode estar ainda subindo o soquete: algumas tentativas.
    for (int tentativa = 0; tentativa < 50; ++tentativa) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) == 0) {
            bool ok =
                ::write(fd, AVISO, sizeof AVISO - 1) == static_cast<ssize_t>(sizeof AVISO - 1);
            ::close(fd);
            return ok;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

class InstanciaLinux final : public InstanciaUnica {
public:
    InstanciaLinux(int trava, int soquete, std::filesystem::path caminho)
        : trava_(trava), soquete_(soquete), caminho_(std::move(caminho)) {}

    ~InstanciaLinux() override {
        ::shutdown(soquete_, SHUT_RDWR);
        if (atendente_.joinable()) {
            atendente_.join();
        }
        ::close(soquete_);
        ::unlink(caminho_.c_str());
        ::close(trava_);
    }

    void atender(std::function<void()> ao_chamar) override {
        atendente_ = std::thread([this, ao_chamar = std::move(ao_chamar)] {
            for (;;) {
                int cliente = ::accept4(soquete_, nullptr, nullptr, SOCK_CLOEXEC);
                if (cliente < 0) {
                    if (errno == EINTR || errno == ECONNABORTED) {
                        continue;
                    }
                    return;
                }
                char buffer[16];
                ssize_t n = ::read(cliente, buffer, sizeof buffer);
                ::close(cliente);
                if (n > 0) {
                    guardar(log::ALVO_LIB, "aviso da segunda cópia", ao_chamar);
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

} // namespace

Resultado<TomadaInstancia, std::string>
tomar_instancia_unica(const std::filesystem::path& pasta_dados) {
    if (auto r = criar_pastas(pasta_dados, true); !r) {
        return falha(r.erro().texto);
    }
    auto caminho_trava = pasta_dados / "zafo-player.lock";
    int trava = ::open(caminho_trava.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (trava < 0) {
        return falha(texto_ultimo_erro());
    }
    auto soquete = caminho_soquete(pasta_dados);
    if (::flock(trava, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(trava);
        if (e != EWOULDBLOCK) {
            return falha(texto_erro_sistema(e));
        }
        if (!avisar_primeira(soquete)) {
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
    return TomadaInstancia(std::unique_ptr<InstanciaUnica>(new InstanciaLinux(trava, fd, soquete)));
}

} // namespace zafo::plataforma
