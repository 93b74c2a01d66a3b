/*
 * Wraps OpenSSL for the backend's primitives: random bytes, lowercase hex, SHA-256 of text or
 * files, HMAC-SHA256, unpadded base64url, version-4 UUIDs, prefixed random tokens and
 * PBKDF2-SHA256 password hashing. hash_senha writes a password string that confere_senha parses
 * back, reusing the iteration count and salt stored in it. A failing random generator is reported
 * by exception; malformed input comes back through Resultado.
 */
#include "cripto.hpp"

#include <array>
#include <charconv>
#include <fstream>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace zafo::backend::cripto {

namespace {

// Used only for new hashes; confere_senha reads the count from the stored string, so changing this
// leaves existing hashes verifiable.
constexpr int iteracoes_pbkdf2 = 100000;
constexpr std::size_t tamanho_sal = 16;
// 32 bytes, the SHA-256 output size, which gives a 64-character hex hash.
constexpr std::size_t tamanho_hash_senha = 32;

// Deleter that lets unique_ptr free the digest context on every return path.
struct LiberaMd {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::vector<unsigned char> pbkdf2(std::string_view senha, const std::vector<unsigned char>& sal,
                                  int iteracoes) {
    std::vector<unsigned char> saida(tamanho_hash_senha);
    PKCS5_PBKDF2_HMAC(senha.data(), static_cast<int>(senha.size()), sal.data(),
                      static_cast<int>(sal.size()), iteracoes, EVP_sha256(),
                      static_cast<int>(saida.size()), saida.data());
    return saida;
}

// Decodes pairs of hex digits, in either case, into bytes. Example: "0aFF" → {0x0a, 0xff}; "0g" or
// a 3-character input is an error.
Resultado<std::vector<unsigned char>> de_hex(std::string_view texto) {
    if (texto.size() % 2 != 0) {
        return Erro{"texto hexadecimal de tamanho ímpar"};
    }
    std::vector<unsigned char> saida(texto.size() / 2);
    for (std::size_t i = 0; i < saida.size(); ++i) {
        auto [fim, ec] =
            std::from_chars(texto.data() + 2 * i, texto.data() + 2 * i + 2, saida[i], 16);
        // The end-pointer test rejects a pair where from_chars stopped after one digit.
        if (ec != std::errc{} || fim != texto.data() + 2 * i + 2) {
            return Erro{"texto hexadecimal inválido"};
        }
    }
    return saida;
}

} // namespace

std::vector<unsigned char> bytes_aleatorios(std::size_t quantidade) {
    std::vector<unsigned char> saida(quantidade);
    if (RAND_bytes(saida.data(), static_cast<int>(saida.size())) != 1) {
        throw std::runtime_error("o gerador aleatório do OpenSSL falhou");
    }
    return saida;
}

// Writes the high nibble first, in lowercase. Example: 0x3c → "3c".
std::string hex(const unsigned char* dados, std::size_t tamanho) {
    static constexpr char digitos[] = "0123456789abcdef";
    std::string saida;
    saida.reserve(tamanho * 2);
    for (std::size_t i = 0; i < tamanho; ++i) {
        saida.push_back(digitos[dados[i] >> 4]);
        saida.push_back(digitos[dados[i] & 0x0f]);
    }
    return saida;
}

std::string sha256_hex(std::string_view dados) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int tamanho = 0;
    EVP_Digest(dados.data(), dados.size(), md.data(), &tamanho, EVP_sha256(), nullptr);
    return hex(md.data(), tamanho);
}

// Reads the file in 64 KiB blocks, so it is never loaded whole.
Resultado<std::string> sha256_arquivo(const std::string& caminho) {
    std::ifstream arquivo(caminho, std::ios::binary);
    if (!arquivo) {
        return Erro{"não consegui abrir " + caminho};
    }
    std::unique_ptr<EVP_MD_CTX, LiberaMd> ctx(EVP_MD_CTX_new());
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::array<char, 65536> bloco{};
    // The last short read sets failbit but still reports its bytes through gcount, so they are
    // hashed before the loop ends; an empty file hashes zero bytes.
    while (arquivo) {
        arquivo.read(bloco.data(), bloco.size());
        EVP_DigestUpdate(ctx.get(), bloco.data(), static_cast<std::size_t>(arquivo.gcount()));
    }
    // bad() tells a real read error apart from the normal stop at end of file.
    if (arquivo.bad()) {
        return Erro{"não consegui ler " + caminho};
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int tamanho = 0;
    EVP_DigestFinal_ex(ctx.get(), md.data(), &tamanho);
    return hex(md.data(), tamanho);
}

std::vector<unsigned char> hmac_sha256(std::string_view chave, std::string_view dados) {
    // Sized for any digest, then shrunk to the length HMAC reports, which is 32 for SHA-256.
    std::vector<unsigned char> saida(EVP_MAX_MD_SIZE);
    unsigned int tamanho = 0;
    HMAC(EVP_sha256(), chave.data(), static_cast<int>(chave.size()),
         reinterpret_cast<const unsigned char*>(dados.data()), dados.size(), saida.data(),
         &tamanho);
    saida.resize(tamanho);
    return saida;
}

std::string base64url(std::string_view dados) {
    // Four output characters per three input bytes, rounded up, plus one for the NUL that
    // EVP_EncodeBlock writes; the resize then drops it.
    std::string saida(4 * ((dados.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(saida.data()),
                            reinterpret_cast<const unsigned char*>(dados.data()),
                            static_cast<int>(dados.size()));
    saida.resize(static_cast<std::size_t>(n));
    // Drops '=' padding, then maps '+' and '/' to '-' and '_'. Example: 2 input bytes encode to 4
    // characters with one '=' and end as 3.
    while (!saida.empty() && saida.back() == '=') {
        saida.pop_back();
    }
    for (char& c : saida) {
        c = c == '+' ? '-' : (c == '/' ? '_' : c);
    }
    return saida;
}

Resultado<std::string> de_base64url(std::string_view texto) {
    std::string padrao(texto);
    for (char& c : padrao) {
        if (c == '-' || c == '_') {
            c = c == '-' ? '+' : '/';
        } else if (c == '+' || c == '/' || c == '=') {
            return Erro{"base64url inválido"};
        }
    }
    // Restores the padding: length 6 needs 2 and length 7 needs 1; a remainder of 1 (pad 3) cannot
    // come from any byte count.
    std::size_t preenchimento = (4 - padrao.size() % 4) % 4;
    if (preenchimento == 3) {
        return Erro{"base64url inválido"};
    }
    padrao.append(preenchimento, '=');
    std::string saida(padrao.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(saida.data()),
                            reinterpret_cast<const unsigned char*>(padrao.data()),
                            static_cast<int>(padrao.size()));
    if (n < 0) {
        return Erro{"base64url inválido"};
    }
    // EVP_DecodeBlock counts each padded group as a full 3 bytes, so the pad count is subtracted.
    // Example: 6 characters → 8 padded → 6 decoded → 4 real bytes.
    saida.resize(static_cast<std::size_t>(n) - preenchimento);
    return saida;
}

bool iguais_tempo_constante(std::string_view a, std::string_view b) {
    // Lengths are compared directly; only the contents go through CRYPTO_memcmp, whose running
    // time does not depend on where the bytes differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string uuid_v4() {
    auto b = bytes_aleatorios(16);
    // Forces version 4 into the high nibble of byte 6 and the variant bits 10 into byte 8, then
    // formats the hex as 8-4-4-4-12.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    std::string h = hex(b.data(), b.size());
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20);
}

// Checks only the shape: 36 characters, '-' at 8, 13, 18 and 23, and hex digits of either case
// elsewhere; the version bits are not checked.
bool parece_uuid(std::string_view texto) {
    if (texto.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < texto.size(); ++i) {
        char c = texto[i];
        bool hifen = i == 8 || i == 13 || i == 18 || i == 23;
        bool hexa = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (hifen ? c != '-' : !hexa) {
            return false;
        }
    }
    return true;
}

// Example: 32 random bytes encode to 43 base64url characters after the prefix.
std::string token_aleatorio(std::string_view prefixo, std::size_t bytes) {
    auto b = bytes_aleatorios(bytes);
    return std::string(prefixo) +
           base64url(std::string_view(reinterpret_cast<char*>(b.data()), b.size()));
}

std::string hash_senha(std::string_view senha) {
    // A fresh salt on each call, so the same password hashes to a different string each time.
    auto sal = bytes_aleatorios(tamanho_sal);
    auto h = pbkdf2(senha, sal, iteracoes_pbkdf2);
    return "pbkdf2-sha256$" + std::to_string(iteracoes_pbkdf2) + "$" + hex(sal.data(), sal.size()) +
           "$" + hex(h.data(), h.size());
}

bool confere_senha(std::string_view senha, std::string_view guardado) {
    auto p1 = guardado.find('$');
    // When an earlier '$' is missing, the search starts at npos and stays npos, so the single test
    // on p3 covers all three.
    auto p2 = guardado.find('$', p1 == std::string_view::npos ? p1 : p1 + 1);
    auto p3 = guardado.find('$', p2 == std::string_view::npos ? p2 : p2 + 1);
    if (p3 == std::string_view::npos || guardado.substr(0, p1) != "pbkdf2-sha256") {
        return false;
    }
    int iteracoes = 0;
    auto campo = guardado.substr(p1 + 1, p2 - p1 - 1);
    auto [fim, ec] = std::from_chars(campo.data(), campo.data() + campo.size(), iteracoes);
    auto sal = de_hex(guardado.substr(p2 + 1, p3 - p2 - 1));
    // Rejects a non-numeric count or one with trailing characters, a count below 1, and invalid
    // salt hex.
    if (ec != std::errc{} || fim != campo.data() + campo.size() || iteracoes < 1 || !sal) {
        return false;
    }
    auto h = pbkdf2(senha, sal.valor(), iteracoes);
    // The new hash is compared as lowercase hex text with the stored field, so a stored hash in
    // uppercase would not match.
    return iguais_tempo_constante(hex(h.data(), h.size()), guardado.substr(p3 + 1));
}

} // namespace zafo::backend::cripto
