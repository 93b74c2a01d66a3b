/*
 * Implements a small server-side HTTP/1.1 codec: it parses and checks the request head, decides
 * how the body is framed, decodes chunked bodies piece by piece, and writes response heads and
 * chunks. analisar_cabeca produces a Pedido with lowercased header names, and enquadramento reads
 * that Pedido to choose no body, a fixed length or chunks. LeitorBlocos keeps its phase, remaining
 * byte count and trailer total between calls, so input may arrive in parts. Responses use
 * cabeca_resposta for a sized body, or cabeca_fluxo followed by bloco for a streamed one.
 */
#include "ponte/http.hpp"

#include <algorithm>
#include <charconv>

namespace zafo::ponte::http {
namespace {

// These cap the chunk-size line and the total trailer bytes, so a peer cannot make the reader wait
// on unbounded input.
constexpr std::size_t LIMITE_LINHA_BLOCO = 1024;
constexpr std::size_t LIMITE_TRAILER = 8 * 1024;

// Lowercases ASCII only; bytes outside A-Z, UTF-8 included, are left unchanged whatever the
// locale.
std::string minusculas(std::string_view s) {
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    });
    return r;
}

bool iguais_sem_caixa(std::string_view a, std::string_view b) {
    return a.size() == b.size() && minusculas(a) == minusculas(b);
}

std::string_view aparar(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// The HTTP token characters: letters, digits and the listed symbols. Method names and header names
// must consist of these.
bool caractere_de_token(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

int valor_hex(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Percent-decodes the path. A truncated escape, a non-hex digit or %00 is refused, and so is any
// raw control byte, space or DEL. Escaped slashes are decoded as well, so /a%2Fb becomes /a/b.
std::optional<std::string> decodificar_caminho(std::string_view alvo) {
    std::string r;
    r.reserve(alvo.size());
    for (std::size_t i = 0; i < alvo.size(); ++i) {
        char c = alvo[i];
        if (c == '%') {
            // Both hex digits must lie inside alvo: for "/%4" with i at 1, 1+2 = 3 is not below
            // the size 3, so the escape is refused.
            if (i + 2 >= alvo.size()) {
                return std::nullopt;
            }
            int a = valor_hex(alvo[i + 1]);
            int b = valor_hex(alvo[i + 2]);
            if (a < 0 || b < 0 || (a == 0 && b == 0)) {
                return std::nullopt;
            }
            r.push_back(static_cast<char>(a * 16 + b));
            i += 2;
        } else if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
            return std::nullopt;
        } else {
            r.push_back(c);
        }
    }
    return r;
}

// The reason phrase for the status line; a code not listed here gives an empty phrase, leaving
// just the code and a space.
const char* razao(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Entity";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "";
    }
}

std::string linha_status(const RespostaHttp& r) {
    std::string s = "HTTP/1.1 " + std::to_string(r.status) + " " + razao(r.status) + "\r\n";
    for (const auto& [nome, valor] : r.cabecalhos) {
        s.append(nome).append(": ").append(valor).append("\r\n");
    }
    return s;
}

} // namespace

// Names are compared exactly, so callers pass lowercase names to match what analisar_cabeca
// stores.
std::size_t Pedido::quantos(std::string_view nome) const {
    return static_cast<std::size_t>(std::count_if(cabecalhos.begin(), cabecalhos.end(),
                                                  [&](const auto& c) { return c.first == nome; }));
}

// Returns nothing both when the header is absent and when it appears more than once.
std::optional<std::string_view> Pedido::unico(std::string_view nome) const {
    std::optional<std::string_view> achado;
    for (const auto& [n, v] : cabecalhos) {
        if (n == nome) {
            if (achado) {
                return std::nullopt;
            }
            achado = v;
        }
    }
    return achado;
}

// Any close token wins. Otherwise HTTP/1.1 keeps the connection by default, and HTTP/1.0 keeps it
// only with keep-alive. Both tokens are found by substring search in the lowercased value.
bool Pedido::manter_conexao() const {
    bool fechar = false;
    bool manter = false;
    for (const auto& [n, v] : cabecalhos) {
        if (n == "connection") {
            std::string valor = minusculas(v);
            fechar = fechar || valor.find("close") != std::string::npos;
            manter = manter || valor.find("keep-alive") != std::string::npos;
        }
    }
    return !fechar && (!http10 || manter);
}

RespostaHttp RespostaHttp::texto(int status, std::string texto) {
    RespostaHttp r;
    r.status = status;
    r.cabecalhos.emplace_back("Content-Type", "text/plain; charset=utf-8");
    r.corpo = std::move(texto);
    return r;
}

Resultado<Pedido, RecusaHttp> analisar_cabeca(std::string_view cabeca) {
    auto malformado = [](std::string texto) { return falha(RecusaHttp{400, std::move(texto)}); };
    if (cabeca.size() < 4 || cabeca.substr(cabeca.size() - 4) != "\r\n\r\n") {
        return malformado("pedido sem fim de cabeçalho");
    }
    // Cutting 2 of the 4 final bytes leaves every line, the last header included, ending in CRLF,
    // so each find below always succeeds.
    cabeca.remove_suffix(2);
    auto fim = cabeca.find("\r\n");
    std::string_view linha = cabeca.substr(0, fim);
    cabeca.remove_prefix(fim + 2);

    Pedido p;
    auto esp1 = linha.find(' ');
    // The request line needs exactly two spaces, separating method, target and version; a missing
    // space or a third one is malformed.
    auto esp2 = esp1 == std::string_view::npos ? esp1 : linha.find(' ', esp1 + 1);
    if (esp2 == std::string_view::npos || linha.find(' ', esp2 + 1) != std::string_view::npos) {
        return malformado("linha de pedido malformada");
    }
    p.metodo = std::string(linha.substr(0, esp1));
    std::string_view alvo = linha.substr(esp1 + 1, esp2 - esp1 - 1);
    std::string_view versao = linha.substr(esp2 + 1);
    if (p.metodo.empty() || !std::all_of(p.metodo.begin(), p.metodo.end(), [](char c) {
            return caractere_de_token(static_cast<unsigned char>(c));
        })) {
        return malformado("método malformado");
    }
    if (versao == "HTTP/1.0") {
        p.http10 = true;
    } else if (versao != "HTTP/1.1") {
        return malformado("versão de HTTP não aceita");
    }
    if (alvo.empty() || alvo.front() != '/') {
        return malformado("alvo do pedido malformado");
    }
    // The query after '?' is neither decoded nor stored in caminho.
    auto caminho = decodificar_caminho(alvo.substr(0, alvo.find('?')));
    if (!caminho) {
        return malformado("caminho malformado");
    }
    p.caminho = std::move(*caminho);

    while (!cabeca.empty()) {
        fim = cabeca.find("\r\n");
        std::string_view campo = cabeca.substr(0, fim);
        cabeca.remove_prefix(fim + 2);
        auto dois_pontos = campo.find(':');
        // A colon at position 0 means an empty header name.
        if (dois_pontos == 0 || dois_pontos == std::string_view::npos) {
            return malformado("cabeçalho malformado");
        }
        std::string_view nome = campo.substr(0, dois_pontos);
        if (!std::all_of(nome.begin(), nome.end(), [](char c) {
                return caractere_de_token(static_cast<unsigned char>(c));
            })) {
            // Também barra a dobra de linha antiga (começa com espaço).
            return malformado("nome de cabeçalho malformado");
        }
        std::string_view valor = aparar(campo.substr(dois_pontos + 1));
        if (std::any_of(valor.begin(), valor.end(),
                        [](char c) { return c == '\0' || c == '\r' || c == '\n'; })) {
            return malformado("valor de cabeçalho malformado");
        }
        // One header past LIMITE_CABECALHOS gives 431 rather than 400.
        if (p.cabecalhos.size() == LIMITE_CABECALHOS) {
            return falha(RecusaHttp{431, "cabeçalhos demais"});
        }
        // Only the name is lowercased; the value keeps its case, with surrounding spaces and tabs
        // trimmed.
        p.cabecalhos.emplace_back(minusculas(nome), std::string(valor));
    }
    return p;
}

// Any content-encoding other than identity is refused with 415 before framing is even considered.
Resultado<Enquadramento, RecusaHttp> enquadramento(const Pedido& pedido, std::size_t limite) {
    for (const auto& [nome, valor] : pedido.cabecalhos) {
        if (nome == "content-encoding" && !iguais_sem_caixa(valor, "identity")) {
            return falha(RecusaHttp{415, "corpo comprimido não é aceito"});
        }
    }
    std::size_t transferencias = pedido.quantos("transfer-encoding");
    std::size_t tamanhos = pedido.quantos("content-length");
    // Transfer-Encoding together with Content-Length, or Transfer-Encoding given twice, is
    // ambiguous and refused. Only a lone chunked value is accepted, and any other coding gets 501.
    if (transferencias > 0) {
        auto te = pedido.unico("transfer-encoding");
        if (tamanhos > 0 || !te) {
            return falha(RecusaHttp{400, "enquadramento do corpo ambíguo"});
        }
        if (!iguais_sem_caixa(*te, "chunked")) {
            return falha(RecusaHttp{501, "codificação de transferência não aceita"});
        }
        return Enquadramento{Enquadramento::Tipo::Blocos, 0};
    }
    if (tamanhos == 0) {
        return Enquadramento{};
    }
    auto cl = pedido.unico("content-length");
    std::uint64_t n = 0;
    // Digits only, at most 19 of them, so the value fits in 64 bits; from_chars must consume the
    // whole value, so a sign, a space or a list like 12,12 fails.
    if (!cl || cl->empty() || cl->size() > 19 ||
        std::from_chars(cl->data(), cl->data() + cl->size(), n).ptr != cl->data() + cl->size()) {
        return falha(RecusaHttp{400, "Content-Length malformado"});
    }
    if (n > limite) {
        return falha(RecusaHttp{413, "corpo grande demais"});
    }
    // A zero length is treated the same as no body.
    if (n == 0) {
        return Enquadramento{};
    }
    return Enquadramento{Enquadramento::Tipo::Tamanho, static_cast<std::size_t>(n)};
}

// Decodes as much chunked input from pos as is available, appending the data to corpo and moving
// pos past what was used. When input ends in the middle of a piece, it returns Continua with pos
// at the first unused byte and the progress kept in fase_, faltam_ and trailer_.
LeitorBlocos::Estado LeitorBlocos::consumir(std::string_view entrada, std::size_t& pos,
                                            std::string& corpo, std::size_t limite) {
    while (true) {
        switch (fase_) {
        case Fase::Tamanho: {
            auto fim = entrada.find("\r\n", pos);
            if (fim == std::string_view::npos) {
                // When no CRLF has arrived yet, a size line already longer than 1024 bytes is
                // refused instead of waited for.
                return entrada.size() - pos > LIMITE_LINHA_BLOCO ? Estado::Invalido
                                                                 : Estado::Continua;
            }
            std::string_view linha = entrada.substr(pos, fim - pos);
            if (linha.size() > LIMITE_LINHA_BLOCO) {
                return Estado::Invalido;
            }
            std::size_t digitos = 0;
            std::size_t tamanho = 0;
            while (digitos < linha.size() && valor_hex(linha[digitos]) >= 0) {
                // At most 15 hex digits are accepted, keeping the size below 16^15, so the
                // multiply-and-add never overflows; a 16th digit gives Grande.
                if (digitos == 15) {
                    return Estado::Grande;
                }
                tamanho = tamanho * 16 + static_cast<std::size_t>(valor_hex(linha[digitos]));
                ++digitos;
            }
            // After the digits only a chunk extension (';') or whitespace may follow: 1A;x=y gives
            // 26, while 1Z is Invalido.
            if (digitos == 0 || (digitos < linha.size() && linha[digitos] != ';' &&
                                 linha[digitos] != ' ' && linha[digitos] != '\t')) {
                return Estado::Invalido;
            }
            pos = fim + 2;
            if (tamanho == 0) {
                fase_ = Fase::Trailer;
            } else if (tamanho > limite - std::min(limite, corpo.size())) {
                return Estado::Grande;
            } else {
                faltam_ = tamanho;
                fase_ = Fase::Dados;
            }
            break;
        }
        case Fase::Dados: {
            // Takes whatever is present, up to faltam_, so one chunk's data may be split across
            // calls.
            std::size_t n = std::min(faltam_, entrada.size() - pos);
            corpo.append(entrada.substr(pos, n));
            pos += n;
            faltam_ -= n;
            if (faltam_ > 0) {
                return Estado::Continua;
            }
            fase_ = Fase::FimDados;
            break;
        }
        case Fase::FimDados:
            // The CRLF after a chunk's data may only arrive in a later call.
            if (entrada.size() - pos < 2) {
                return Estado::Continua;
            }
            if (entrada.substr(pos, 2) != "\r\n") {
                return Estado::Invalido;
            }
            pos += 2;
            fase_ = Fase::Tamanho;
            break;
        case Fase::Trailer: {
            auto fim = entrada.find("\r\n", pos);
            if (fim == std::string_view::npos) {
                return trailer_ + (entrada.size() - pos) > LIMITE_TRAILER ? Estado::Invalido
                                                                          : Estado::Continua;
            }
            // trailer_ adds up trailer bytes, CRLFs included, across calls; trailer fields are
            // skipped, not stored.
            trailer_ += fim - pos + 2;
            bool vazia = fim == pos;
            pos = fim + 2;
            if (vazia) {
                return Estado::Fim;
            }
            if (trailer_ > LIMITE_TRAILER) {
                return Estado::Invalido;
            }
            break;
        }
        }
    }
}

// Content-Length comes from tamanho_corpo and is written after the response's own headers; fechar
// adds Connection: close.
std::string cabeca_resposta(const RespostaHttp& resposta, std::size_t tamanho_corpo, bool fechar) {
    std::string s = linha_status(resposta);
    s += "Content-Length: " + std::to_string(tamanho_corpo) + "\r\n";
    if (fechar) {
        s += "Connection: close\r\n";
    }
    return s + "\r\n";
}

// A streamed response is always chunked and always closes the connection.
std::string cabeca_fluxo(const RespostaHttp& resposta) {
    return linha_status(resposta) + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
}

// The chunk size is written in lowercase hex without leading zeros, so 255 bytes start with ff and
// CRLF. An empty view gives 0, CRLF, CRLF, which is the terminating chunk.
std::string bloco(std::string_view dados) {
    char tamanho[24];
    auto fim = std::to_chars(std::begin(tamanho), std::end(tamanho), dados.size(), 16).ptr;
    std::string s(tamanho, fim);
    s += "\r\n";
    s += dados;
    s += "\r\n";
    return s;
}

} // namespace zafo::ponte::http
