/*
 * Wraps Winsock for IPv4 TCP on loopback only: a listener on a preferred or system-chosen port,
 * accept, send and receive mapped to Transferencia, and a Sondador built on WSAPoll. Sockets
 * handed out are non-blocking until bloqueante_com_prazo makes one blocking with a send timeout.
 * The Sondador keeps a UDP socket connected to itself; acordar writes a datagram to it so a
 * pending esperar returns, and esperar drains it and reports it under id_aviso. Each socket is
 * created or marked non-inheritable.
 */
#include "plataforma/soquetes.hpp"

#include "plataforma/erro_sistema.hpp"
#include "plataforma/windows/windows_incluir.hpp"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace zafo::plataforma::soquete {
namespace {

SOCKET sk(Soquete s) {
    return static_cast<SOCKET>(s);
}

// WSAStartup conta as chamadas; uma por processo basta.
bool iniciar_winsock() {
    // A function-local static, so WSAStartup runs once per process on first use, even across
    // threads; a failure is remembered and never retried.
    static const bool pronto = [] {
        WSADATA dados{};
        return WSAStartup(MAKEWORD(2, 2), &dados) == 0;
    }();
    return pronto;
}

std::string erro_wsa(const char* chamada) {
    return std::string(chamada) + ": " + texto_erro_sistema(WSAGetLastError());
}

// Nenhum soquete passa para processos filhos (o navegador da janela).
SOCKET novo(int tipo, int protocolo) {
    // IPv4 only, matching the loopback addresses built by local.
    return WSASocketW(AF_INET, tipo, protocolo, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

void nao_bloqueante(SOCKET s, bool sim) {
    u_long modo = sim ? 1 : 0;
    ioctlsocket(s, FIONBIO, &modo);
}

// Positive is a byte count, 0 is the peer's orderly end, and negative is Esperar for
// WSAEWOULDBLOCK and Erro otherwise. It must run right after the failing call, before anything
// resets WSAGetLastError.
Transferencia de_retorno(int n) {
    if (n > 0) {
        return {static_cast<std::size_t>(n), Transferencia::Tipo::Bytes};
    }
    if (n == 0) {
        return {0, Transferencia::Tipo::Fim};
    }
    return {0, WSAGetLastError() == WSAEWOULDBLOCK ? Transferencia::Tipo::Esperar
                                                   : Transferencia::Tipo::Erro};
}

class SondadorWsa final : public Sondador {
public:
    SondadorWsa(SOCKET aviso, std::uint64_t id_aviso) : aviso_(aviso), id_aviso_(id_aviso) {}
    ~SondadorWsa() override { closesocket(aviso_); }

    bool incluir(Soquete s, std::uint64_t id, std::uint32_t eventos) override {
        // A socket already registered is left as it was and false is returned; mudar inserts or
        // overwrites instead.
        return registros_.emplace(s, Registro{id, eventos}).second;
    }
    void mudar(Soquete s, std::uint64_t id, std::uint32_t eventos) override {
        registros_[s] = Registro{id, eventos};
    }
    void retirar(Soquete s) override { registros_.erase(s); }

    int esperar(Evento* saida, int maximo, std::chrono::milliseconds prazo) override {
        // The poll list is rebuilt on every call from registros_, with the wake-up socket at index
        // 0; lista_ and ids_ stay parallel, so index i maps back to its id.
        lista_.clear();
        ids_.clear();
        lista_.push_back({aviso_, POLLRDNORM, 0});
        ids_.push_back(id_aviso_);
        for (const auto& [s, r] : registros_) {
            // Registered sockets with no events stay registered but are not polled.
            if (r.eventos == 0) {
                continue;
            }
            SHORT e = static_cast<SHORT>(((r.eventos & LER) ? POLLRDNORM : 0) |
                                         ((r.eventos & ESCREVER) ? POLLWRNORM : 0));
            lista_.push_back({sk(s), e, 0});
            ids_.push_back(r.id);
        }
        // prazo is in milliseconds; a negative value makes WSAPoll wait without limit.
        int n = WSAPoll(lista_.data(), static_cast<ULONG>(lista_.size()),
                        static_cast<INT>(prazo.count()));
        // A timeout and an error both report zero events.
        if (n <= 0) {
            return 0;
        }
        int escritos = 0;
        // At most maximo events are written; sockets past that are still ready and show up again
        // on the next call.
        for (std::size_t i = 0; i < lista_.size() && escritos < maximo; ++i) {
            SHORT r = lista_[i].revents;
            if (r == 0) {
                continue;
            }
            if (i == 0) {
                // Drained as soon as it is reported, or its pending datagrams would wake every
                // later call.
                esvaziar_aviso();
            }
            saida[escritos].id = ids_[i];
            // Hang-up, error and invalid-socket flags all become ERRO, alongside any read or write
            // readiness.
            saida[escritos].eventos = ((r & POLLRDNORM) ? LER : 0u) |
                                      ((r & POLLWRNORM) ? ESCREVER : 0u) |
                                      ((r & (POLLERR | POLLHUP | POLLNVAL)) ? ERRO : 0u);
            ++escritos;
        }
        return escritos;
    }

    // Um datagrama para si mesmo: o aviso fica legível.
    void acordar() override {
        char um = 1;
        send(aviso_, &um, 1, 0);
    }

private:
    struct Registro {
        std::uint64_t id;
        std::uint32_t eventos;
    };

    // Reads datagrams until the non-blocking recv fails, so several acordar calls collapse into
    // one wake-up.
    void esvaziar_aviso() {
        char lixo[64];
        while (recv(aviso_, lixo, sizeof lixo, 0) > 0) {
        }
    }

    SOCKET aviso_;
    std::uint64_t id_aviso_;
    std::unordered_map<Soquete, Registro> registros_;
    std::vector<WSAPOLLFD> lista_;
    std::vector<std::uint64_t> ids_;
};

sockaddr_in local(int porta) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Loopback only: nothing outside this machine can reach these sockets.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(porta));
    return a;
}

} // namespace

Resultado<Escuta, std::string> escutar_local(int porta_preferida) {
    if (!iniciar_winsock()) {
        return falha(erro_wsa("WSAStartup"));
    }
    SOCKET s = novo(SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        return falha(erro_wsa("socket"));
    }
    // Sem SO_REUSEADDR: no Windows ele deixaria outro processo tomar a porta.
    BOOL exclusivo = TRUE;
    // Exclusive use stops another socket from binding the same address and port while this one
    // holds it.
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusivo),
               sizeof exclusivo);
    auto ligar = [&](int porta) {
        sockaddr_in a = local(porta);
        return bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    };
    // Ports outside 1..65535 go straight to port 0. Example: 0 or 70000 binds an ephemeral port,
    // and 8080 already in use falls back to an ephemeral one on the same socket.
    bool ligado = porta_preferida > 0 && porta_preferida < 65536 && ligar(porta_preferida);
    if (!ligado && !ligar(0)) {
        // The error text is taken before closesocket, which may change the last error.
        std::string texto = erro_wsa("bind");
        closesocket(s);
        return falha(texto);
    }
    if (listen(s, SOMAXCONN) != 0) {
        std::string texto = erro_wsa("listen");
        closesocket(s);
        return falha(texto);
    }
    nao_bloqueante(s, true);
    sockaddr_in a{};
    int tam = sizeof a;
    // getsockname gives the port actually bound, the only way to learn it after binding port 0.
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &tam);
    return Escuta{static_cast<Soquete>(s), ntohs(a.sin_port)};
}

Resultado<Aceita, FalhaAceitar> aceitar(Soquete escuta) {
    for (;;) {
        sockaddr_in de{};
        int tam = sizeof de;
        SOCKET s = accept(sk(escuta), reinterpret_cast<sockaddr*>(&de), &tam);
        if (s != INVALID_SOCKET) {
            SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
            nao_bloqueante(s, true);
            // The peer address is returned as s_addr, still in network byte order.
            return Aceita{static_cast<Soquete>(s), de.sin_addr.s_addr};
        }
        int e = WSAGetLastError();
        // An interrupted call or a connection reset before accept is skipped, and the next pending
        // one is tried.
        if (e == WSAEINTR || e == WSAECONNRESET) {
            continue;
        }
        if (e == WSAEMFILE || e == WSAENOBUFS) {
            return falha(FalhaAceitar::SemRecursos);
        }
        // WSAEWOULDBLOCK means nothing is waiting on the non-blocking listener.
        return falha(e == WSAEWOULDBLOCK ? FalhaAceitar::NadaPendente : FalhaAceitar::Outra);
    }
}

Transferencia receber(Soquete s, char* destino, std::size_t n) {
    // Capped at 2^30 so the length fits recv's int; the caller may get fewer bytes than asked.
    int pedir = static_cast<int>(std::min<std::size_t>(n, 1 << 30));
    return de_retorno(recv(sk(s), destino, pedir, 0));
}

Transferencia enviar(Soquete s, std::string_view a, std::string_view b) {
    WSABUF partes[2];
    DWORD n_partes = 0;
    // Up to two buffers go out in one call, and empty ones are left out, so n_partes is 0, 1 or 2;
    // the count sent may be less than both sizes together.
    for (auto parte : {a, b}) {
        if (!parte.empty()) {
            partes[n_partes++] = {static_cast<ULONG>(std::min<std::size_t>(parte.size(), 1 << 30)),
                                  const_cast<char*>(parte.data())};
        }
    }
    DWORD enviados = 0;
    if (WSASend(sk(s), partes, n_partes, &enviados, 0, nullptr, nullptr) != 0) {
        return de_retorno(-1);
    }
    return enviados > 0 ? Transferencia{enviados, Transferencia::Tipo::Bytes}
                        : Transferencia{0, Transferencia::Tipo::Fim};
}

bool esperar_escrita(Soquete s, std::chrono::milliseconds prazo) {
    WSAPOLLFD p{sk(s), POLLWRNORM, 0};
    return WSAPoll(&p, 1, static_cast<INT>(prazo.count())) >= 0;
}

// Loops until every byte is sent; any failed send, including WSAEWOULDBLOCK on a non-blocking
// socket, returns false.
bool enviar_tudo(Soquete s, std::string_view dados) {
    while (!dados.empty()) {
        int n = send(sk(s), dados.data(),
                     static_cast<int>(std::min<std::size_t>(dados.size(), 1 << 30)), 0);
        if (n <= 0) {
            return false;
        }
        dados.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void bloqueante_com_prazo(Soquete s, std::chrono::seconds prazo_envio) {
    nao_bloqueante(sk(s), false);
    // SO_SNDTIMEO takes milliseconds as a DWORD; 5 seconds becomes 5000.
    DWORD ms = static_cast<DWORD>(std::chrono::milliseconds(prazo_envio).count());
    setsockopt(sk(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

// Checks without waiting: no readiness means open, hang-up or error flags mean closed, and
// readable data is peeked to tell a close from bytes.
bool outra_ponta_fechou(Soquete s) {
    WSAPOLLFD p{};
    p.fd = sk(s);
    p.events = POLLRDNORM;
    int n = WSAPoll(&p, 1, 0);
    if (n == SOCKET_ERROR) {
        return true;
    }
    if (n == 0) {
        return false;
    }
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return true;
    }
    // Há o que ler: o soquete bloqueante não espera num MSG_PEEK.
    char c;
    int lido = recv(sk(s), &c, 1, MSG_PEEK);
    // A recv of 0 is the peer's orderly close; a peeked byte or WSAEWOULDBLOCK means still open.
    return lido == 0 || (lido == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK);
}

void fechar_escrita(Soquete s) {
    // Sends the end of the stream while the socket can still receive.
    shutdown(sk(s), SD_SEND);
}

void interromper(Soquete s) {
    shutdown(sk(s), SD_BOTH);
}

void fechar(Soquete s) {
    if (s != INVALIDO) {
        closesocket(sk(s));
    }
}

Resultado<std::unique_ptr<Sondador>, std::string> novo_sondador(std::uint64_t id_aviso) {
    if (!iniciar_winsock()) {
        return falha(erro_wsa("WSAStartup"));
    }
    SOCKET aviso = novo(SOCK_DGRAM, IPPROTO_UDP);
    if (aviso == INVALID_SOCKET) {
        return falha(erro_wsa("socket"));
    }
    // Binds an ephemeral loopback port, reads it back and connects the socket to itself, so send
    // and recv need no address and only its own datagrams arrive.
    sockaddr_in a = local(0);
    int tam = sizeof a;
    if (bind(aviso, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(aviso, reinterpret_cast<sockaddr*>(&a), &tam) != 0 ||
        connect(aviso, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::string texto = erro_wsa("aviso do sondador");
        closesocket(aviso);
        return falha(texto);
    }
    // Non-blocking, so esvaziar_aviso stops once nothing is left.
    nao_bloqueante(aviso, true);
    return std::unique_ptr<Sondador>(std::make_unique<SondadorWsa>(aviso, id_aviso));
}

} // namespace zafo::plataforma::soquete
