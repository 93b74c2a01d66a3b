/*
 * Sends one raw HTTP/1.1 request over a blocking loopback TCP socket. A reader thread starts
 * before anything is written, so the reply is collected even if the server answers and closes
 * mid-body. completa stops reading once the headers and the Content-Length body have arrived.
 * After sending, the write side is shut, the reader is joined, and the status line and headers are
 * split off.
 */
#include "apoio_http_cru.hpp"

#include "plataforma/soquetes.hpp"

#include <algorithm>
#include <cctype>
#include <thread>

#ifdef _WIN32
#include "plataforma/windows/windows_incluir.hpp"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace zafo::teste {
namespace {

namespace sq = plataforma::soquete;

std::string minusculas(std::string_view s) {
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return r;
}

// Bloqueante, com 5 s de prazo em cada leitura e escrita.
sq::Soquete conectar(int porta) {
#ifdef _WIN32
    WSADATA dados;
    // WSAStartup is called for every connection.
    if (WSAStartup(MAKEWORD(2, 2), &dados) != 0) {
        return sq::INVALIDO;
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        return sq::INVALIDO;
    }
    DWORD prazo = 5000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&prazo), sizeof prazo);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&prazo), sizeof prazo);
    auto soquete = static_cast<sq::Soquete>(s);
#else
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return sq::INVALIDO;
    }
    // With 5 s on receive and send, a silent server ends a read with an error instead of blocking
    // the reader forever.
    timeval prazo{5, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &prazo, sizeof prazo);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &prazo, sizeof prazo);
    auto soquete = static_cast<sq::Soquete>(s);
#endif
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<unsigned short>(porta));
    // On a failed connect the socket is closed and INVALIDO returned, the same value as a failed
    // socket call.
    if (::connect(static_cast<decltype(s)>(soquete), reinterpret_cast<sockaddr*>(&a), sizeof a) !=
        0) {
        sq::fechar(soquete);
        return sq::INVALIDO;
    }
    return soquete;
}

// A resposta inteira já chegou: a cabeça e o corpo que o Content-Length diz.
bool completa(const std::string& lido) {
    auto fim = lido.find("\r\n\r\n");
    if (fim == std::string::npos) {
        return false;
    }
    // The header is lowercased so Content-Length matches regardless of case. Searching with the
    // leading \r\n matches only a header name at the start of a line. 17 is the length of
    // "\r\ncontent-length:". Example: with the blank line at fim 100 and length 20, at least 124
    // bytes are needed.
    auto cabeca = minusculas(std::string_view(lido).substr(0, fim));
    auto pos = cabeca.find("\r\ncontent-length:");
    if (pos == std::string::npos) {
        return false; // sem tamanho: até a ponte fechar
    }
    auto tamanho = std::stoul(cabeca.substr(pos + 17));
    return lido.size() >= fim + 4 + tamanho;
}

} // namespace

bool RespostaHttp::tem_cabecalho(std::string_view nome) const {
    return minusculas(cabeca).find("\r\n" + minusculas(nome) + ":") != std::string::npos;
}

std::optional<RespostaHttp> pedido_http(int porta, std::string_view metodo,
                                        std::string_view caminho, const Cabecalhos& cabecalhos,
                                        std::string_view corpo) {
    auto s = conectar(porta);
    if (s == sq::INVALIDO) {
        return std::nullopt;
    }
    std::string pedido = std::string(metodo) + " " + std::string(caminho) + " HTTP/1.1\r\n";
    bool com_host = false;
    for (const auto& [nome, valor] : cabecalhos) {
        // A Host given by the caller is kept, and the default one is then not added.
        com_host = com_host || minusculas(nome) == "host";
        pedido += nome + ": " + valor + "\r\n";
    }
    if (!com_host) {
        pedido += "Host: 127.0.0.1:" + std::to_string(porta) + "\r\n";
    }
    // Content-Length, the JSON Content-Type and Connection: close are always appended after the
    // caller's headers.
    pedido += "Content-Length: " + std::to_string(corpo.size()) + "\r\n";
    pedido += "Content-Type: application/json\r\nConnection: close\r\n\r\n";

    std::string lido;
    std::thread leitor([&] {
        char buffer[4096];
        // The loop also ends on a receive error, a timeout or a closed connection (0 bytes),
        // leaving whatever arrived in lido.
        while (!completa(lido)) {
            auto t = sq::receber(s, buffer, sizeof buffer);
            if (t.tipo != sq::Transferencia::Tipo::Bytes || t.bytes == 0) {
                return;
            }
            lido.append(buffer, t.bytes);
        }
    });
    // The body is sent only if the whole head went out.
    if (sq::enviar_tudo(s, pedido)) {
        sq::enviar_tudo(s, corpo);
    }
    // Half-closing tells the server the request is over. The join must come before fechar because
    // the thread still reads from s and writes to lido.
    sq::fechar_escrita(s);
    leitor.join();
    sq::fechar(s);

    auto fim = lido.find("\r\n\r\n");
    // A reply that does not begin with "HTTP/1.1 " or has no blank line yields nothing, which
    // covers timeouts and early closes.
    if (lido.rfind("HTTP/1.1 ", 0) != 0 || fim == std::string::npos) {
        return std::nullopt;
    }
    RespostaHttp r;
    // The three status digits sit at offsets 9 to 11, as in "HTTP/1.1 200 OK".
    r.status = std::stoi(lido.substr(9, 3));
    // cabeca keeps the \r\n ending the last header, so tem_cabecalho's "\r\nname:" search also
    // finds the last one.
    r.cabeca = lido.substr(0, fim + 2);
    r.corpo = lido.substr(fim + 4);
    return r;
}

} // namespace zafo::teste
