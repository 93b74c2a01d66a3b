/*
 * Thin Linux wrappers over TCP sockets and epoll: a listener bound only to loopback, plus accept,
 * send and receive with their results folded into Transferencia. A Sondador waits on many sockets
 * and can be woken from another thread through an eventfd registered in its epoll set under the id
 * given to novo_sondador. Sockets are non-blocking and close-on-exec from the start.
 * bloqueante_com_prazo switches one socket to blocking with a send timeout, which is the mode
 * enviar_tudo relies on.
 */
#include "plataforma/soquetes.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zafo::plataforma::soquete {
namespace {

int fd(Soquete s) {
    return static_cast<int>(s);
}

// Positive is a byte count and zero is end of stream. A negative result with EAGAIN or EWOULDBLOCK
// means try later; any other errno is an error.
Transferencia de_retorno(ssize_t n) {
    if (n > 0) {
        return {static_cast<std::size_t>(n), Transferencia::Tipo::Bytes};
    }
    if (n == 0) {
        return {0, Transferencia::Tipo::Fim};
    }
    return {0, errno == EAGAIN || errno == EWOULDBLOCK ? Transferencia::Tipo::Esperar
                                                       : Transferencia::Tipo::Erro};
}

std::uint32_t para_epoll(std::uint32_t eventos) {
    return ((eventos & LER) ? EPOLLIN : 0u) | ((eventos & ESCREVER) ? EPOLLOUT : 0u);
}

class SondadorEpoll final : public Sondador {
public:
    SondadorEpoll(int ep, int aviso) : ep_(ep), aviso_(aviso) {}
    ~SondadorEpoll() override {
        ::close(ep_);
        ::close(aviso_);
    }

    bool incluir(Soquete s, std::uint64_t id, std::uint32_t eventos) override {
        epoll_event ev{};
        ev.events = para_epoll(eventos);
        ev.data.u64 = id;
        return ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd(s), &ev) == 0;
    }
    void mudar(Soquete s, std::uint64_t id, std::uint32_t eventos) override {
        epoll_event ev{};
        ev.events = para_epoll(eventos);
        ev.data.u64 = id;
        ::epoll_ctl(ep_, EPOLL_CTL_MOD, fd(s), &ev);
    }
    void retirar(Soquete s) override { ::epoll_ctl(ep_, EPOLL_CTL_DEL, fd(s), nullptr); }

    // Returns at most 64 events per call, so saida must hold min(maximo, 64) entries. EPOLLERR and
    // EPOLLHUP both map to ERRO. The wake-up event reaches the caller like any other, but its
    // counter is read first so the eventfd stops being readable. A failed wait, EINTR included,
    // returns 0.
    int esperar(Evento* saida, int maximo, std::chrono::milliseconds prazo) override {
        epoll_event eventos[64];
        int n = ::epoll_wait(ep_, eventos, std::min(maximo, 64), static_cast<int>(prazo.count()));
        for (int i = 0; i < n; ++i) {
            const std::uint32_t e = eventos[i].events;
            saida[i].id = eventos[i].data.u64;
            saida[i].eventos = ((e & EPOLLIN) ? LER : 0u) | ((e & EPOLLOUT) ? ESCREVER : 0u) |
                               ((e & (EPOLLERR | EPOLLHUP)) ? ERRO : 0u);
            if (eventos[i].data.u64 == id_aviso_) {
                std::uint64_t contagem = 0;
                [[maybe_unused]] auto lidos = ::read(aviso_, &contagem, sizeof contagem);
            }
        }
        return n < 0 ? 0 : n;
    }
    // Adds 1 to the eventfd counter; several calls before the next esperar merge into a single
    // event.
    void acordar() override {
        std::uint64_t um = 1;
        [[maybe_unused]] auto n = ::write(aviso_, &um, sizeof um);
    }

    // Set by novo_sondador after construction; esperar compares each event's id against it.
    std::uint64_t id_aviso_ = 0;

private:
    int ep_;
    int aviso_;
};

} // namespace

// Binds only to 127.0.0.1. A preferred port outside 1..65535, or one that fails to bind, falls
// back to port 0 and the kernel picks a free port. getsockname then reports the port actually
// bound.
Resultado<Escuta, std::string> escutar_local(int porta_preferida) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return falha("socket: " + std::string(std::strerror(errno)));
    }
    int um = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    auto ligar = [&](int porta) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(porta));
        return ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    };
    bool ligado = porta_preferida > 0 && porta_preferida < 65536 && ligar(porta_preferida);
    if (!ligado && !ligar(0)) {
        std::string texto = "bind: " + std::string(std::strerror(errno));
        ::close(s);
        return falha(texto);
    }
    if (::listen(s, SOMAXCONN) != 0) {
        std::string texto = "listen: " + std::string(std::strerror(errno));
        ::close(s);
        return falha(texto);
    }
    sockaddr_in a{};
    socklen_t tam = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &tam);
    return Escuta{s, ntohs(a.sin_port)};
}

Resultado<Aceita, FalhaAceitar> aceitar(Soquete escuta) {
    for (;;) {
        sockaddr_in de{};
        socklen_t tam = sizeof de;
        int s = ::accept4(fd(escuta), reinterpret_cast<sockaddr*>(&de), &tam,
                          SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (s >= 0) {
            return Aceita{s, de.sin_addr.s_addr};
        }
        // An interrupted call or a connection dropped while queued is retried. Running out of
        // descriptors is reported separately from an empty queue.
        if (errno == EINTR || errno == ECONNABORTED) {
            continue;
        }
        if (errno == EMFILE || errno == ENFILE) {
            return falha(FalhaAceitar::SemRecursos);
        }
        return falha(errno == EAGAIN || errno == EWOULDBLOCK ? FalhaAceitar::NadaPendente
                                                             : FalhaAceitar::Outra);
    }
}

Transferencia receber(Soquete s, char* destino, std::size_t n) {
    for (;;) {
        ssize_t r = ::recv(fd(s), destino, n, 0);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        return de_retorno(r);
    }
}

// Sends both views in one sendmsg, leaving empty ones out. MSG_NOSIGNAL turns a closed peer into
// an error instead of SIGPIPE, and the count may cover only part of the data.
Transferencia enviar(Soquete s, std::string_view a, std::string_view b) {
    iovec partes[2];
    std::size_t n_partes = 0;
    for (auto parte : {a, b}) {
        if (!parte.empty()) {
            partes[n_partes++] = {const_cast<char*>(parte.data()), parte.size()};
        }
    }
    msghdr msg{};
    msg.msg_iov = partes;
    msg.msg_iovlen = n_partes;
    for (;;) {
        ssize_t r = ::sendmsg(fd(s), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        return de_retorno(r);
    }
}

bool esperar_escrita(Soquete s, std::chrono::milliseconds prazo) {
    pollfd p{fd(s), POLLOUT, 0};
    // True both when the socket becomes writable and when the time runs out; false only if poll
    // itself fails.
    return ::poll(&p, 1, static_cast<int>(prazo.count())) >= 0;
}

bool enviar_tudo(Soquete s, std::string_view dados) {
    while (!dados.empty()) {
        // Loops over partial sends. A zero or failing send, including one that hits the timeout
        // set by bloqueante_com_prazo, gives false after an unknown amount has gone out.
        ssize_t n = ::send(fd(s), dados.data(), dados.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        dados.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Afterwards each send blocks for at most prazo_envio seconds; failures of fcntl and setsockopt
// are ignored.
void bloqueante_com_prazo(Soquete s, std::chrono::seconds prazo_envio) {
    int flags = ::fcntl(fd(s), F_GETFL);
    ::fcntl(fd(s), F_SETFL, flags & ~O_NONBLOCK);
    timeval prazo{};
    prazo.tv_sec = prazo_envio.count();
    ::setsockopt(fd(s), SOL_SOCKET, SO_SNDTIMEO, &prazo, sizeof prazo);
}

// Checks without waiting. A hang-up, error or invalid flag means closed. Otherwise one byte is
// peeked: 0 means the peer shut down, and pending data means the socket is still open. A poll
// failure other than EINTR also counts as closed.
bool outra_ponta_fechou(Soquete s) {
    pollfd p{fd(s), POLLIN | POLLRDHUP, 0};
    int n = ::poll(&p, 1, 0);
    if (n < 0) {
        return errno != EINTR;
    }
    if (n == 0) {
        return false;
    }
    if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return true;
    }
    char c;
    ssize_t lido = ::recv(fd(s), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return lido == 0 || (lido < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void fechar_escrita(Soquete s) {
    ::shutdown(fd(s), SHUT_WR);
}

void interromper(Soquete s) {
    ::shutdown(fd(s), SHUT_RDWR);
}

void fechar(Soquete s) {
    if (s >= 0) {
        ::close(fd(s));
    }
}

Resultado<std::unique_ptr<Sondador>, std::string> novo_sondador(std::uint64_t id_aviso) {
    int ep = ::epoll_create1(EPOLL_CLOEXEC);
    int aviso = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // If either call fails, whichever of the two was created is closed before returning.
    if (ep < 0 || aviso < 0) {
        std::string texto = "epoll: " + std::string(std::strerror(errno));
        if (ep >= 0) {
            ::close(ep);
        }
        if (aviso >= 0) {
            ::close(aviso);
        }
        return falha(texto);
    }
    auto s = std::make_unique<SondadorEpoll>(ep, aviso);
    s->id_aviso_ = id_aviso;
    // esperar drains the counter of any event that carries this id.
    s->incluir(aviso, id_aviso, LER);
    return std::unique_ptr<Sondador>(std::move(s));
}

} // namespace zafo::plataforma::soquete
