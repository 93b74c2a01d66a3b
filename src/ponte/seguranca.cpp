#include "ponte/seguranca.hpp"

#include "base/acaso.hpp"
#include "base/hash.hpp"

#include <array>
#include <openssl/crypto.h>

namespace zafo::ponte {

Resultado<std::string, std::string> novo_token() {
    std::array<std::uint8_t, 32> bytes{};
    if (!bytes_aleatorios(bytes.data(), bytes.size())) {
        return falha(std::string("o gerador seguro do sistema falhou"));
    }
    std::string token = hex_minusculo(bytes.data(), bytes.size());
    // The raw bytes are wiped once they are encoded, so only the 64-character hex copy remains.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return token;
}

bool iguais_tempo_constante(std::string_view a, std::string_view b) {
    // A length mismatch returns early, so only the content comparison takes constant time.
    if (a.size() != b.size()) {
        return false;
    }
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool autorizacao_valida(std::string_view cabecalho, std::string_view token) {
    constexpr std::string_view PREFIXO = "Bearer ";
    // An empty token never authorizes. The prefix is case-sensitive with exactly one space, and
    // the rest must equal the whole token: "Bearer abc " fails for token "abc".
    if (token.empty() || cabecalho.substr(0, PREFIXO.size()) != PREFIXO) {
        return false;
    }
    return iguais_tempo_constante(cabecalho.substr(PREFIXO.size()), token);
}

bool host_valido(std::string_view host, int porta) {
    return host == "127.0.0.1:" + std::to_string(porta);
}

std::string origem_da_ponte(int porta) {
    return "http://127.0.0.1:" + std::to_string(porta);
}

bool origem_valida(std::optional<std::string_view> origem, int porta) {
    return !origem || *origem == origem_da_ponte(porta);
}

namespace {

// Imagens públicas do backend: HTTPS em qualquer subdomínio do domínio dele;
// um backend local (http) entra pela própria origem.
std::string origem_imagens(std::string_view url) {
    constexpr std::string_view HTTPS = "https://";
    // The host ends at the first '/' after "://", or at the first '/' in the whole string if there
    // is no scheme.
    auto fim_host =
        url.find('/', url.find("://") == std::string_view::npos ? 0 : url.find("://") + 3);
    std::string_view origem = url.substr(0, fim_host);
    if (origem.substr(0, HTTPS.size()) != HTTPS) {
        return std::string(origem);
    }
    std::string_view host = origem.substr(HTTPS.size());
    if (auto porta = host.rfind(':'); porta != std::string_view::npos) {
        host = host.substr(0, porta);
    }
    // projeto.supabase.co → *.supabase.co
    auto ponto = host.find('.');
    std::string_view dominio =
        ponto != std::string_view::npos && host.find('.', ponto + 1) != std::string_view::npos
            ? host.substr(ponto + 1)
            : host;
    return "https://*." + std::string(dominio);
}

} // namespace

std::string politica_conteudo(int porta, std::string_view backend_url) {
    return "default-src 'self'; media-src 'self' blob:; img-src 'self' data: blob: " +
           origem_imagens(backend_url) +
           "; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: " + origem_da_ponte(porta);
}

} // namespace zafo::ponte
