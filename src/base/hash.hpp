#pragma once

// SHA-256 (OpenSSL) e a escrita em hexadecimal minúsculo.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace zafo {

std::string hex_minusculo(const std::uint8_t* bytes, std::size_t n);

// SHA-256 de um conteúdo inteiro, em 64 dígitos hexadecimais minúsculos.
std::string sha256_hex(std::string_view dados);

// SHA-256 calculado por pedaços, enquanto os dados chegam.
class Sha256 {
public:
    Sha256();
    void somar(const char* dados, std::size_t n);
    std::string hex();

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

} // namespace zafo
