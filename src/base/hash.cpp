/*
 * Computes SHA-256 through an OpenSSL EVP digest context and writes digests as lowercase hex.
 * sha256_hex is the one-shot form of Sha256, which takes data through somar and ends with hex.
 */
#include "base/hash.hpp"

#include <openssl/evp.h>

namespace zafo {

// Each byte gives two digits, high nibble first: 0x3c becomes "3c".
std::string hex_minusculo(const std::uint8_t* bytes, std::size_t n) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string saida;
    saida.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        saida += HEX[bytes[i] >> 4];
        saida += HEX[bytes[i] & 15];
    }
    return saida;
}

std::string sha256_hex(std::string_view dados) {
    Sha256 h;
    h.somar(dados.data(), dados.size());
    return h.hex();
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
}

void Sha256::somar(const char* dados, std::size_t n) {
    EVP_DigestUpdate(ctx_.get(), dados, n);
}

// Finalizing consumes the digest state, so hex is the last call on the object.
std::string Sha256::hex() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_.get(), d, &n);
    return hex_minusculo(d, n);
}

} // namespace zafo
