#pragma once

// AES-256-GCM (OpenSSL EVP escolhe as instruções AES/CLMUL do processador).
// A chave só existe dentro dos contextos modelo; cada operação copia um deles.
#include "base/resultado.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace zafo {

inline constexpr std::size_t TAMANHO_CHAVE = 32;
inline constexpr std::size_t TAMANHO_NONCE = 12;
inline constexpr std::size_t TAMANHO_TAG = 16;

// Uma mensagem decifrada aos pedaços, em ordem, e a tag conferida no fim. O
// que sai das partes ainda não foi conferido: quem o usa só entrega a última
// parte depois de `conferir`.
class DecifraEmPartes {
public:
    explicit DecifraEmPartes(EVP_CIPHER_CTX* ctx) : ctx_(ctx) {}
    DecifraEmPartes(DecifraEmPartes&& outra) noexcept;
    DecifraEmPartes& operator=(DecifraEmPartes&& outra) noexcept;
    DecifraEmPartes(const DecifraEmPartes&) = delete;
    DecifraEmPartes& operator=(const DecifraEmPartes&) = delete;
    ~DecifraEmPartes();

    // Decifra no lugar os próximos `n` bytes.
    bool parte(std::uint8_t* dados, std::size_t n);
    // Confere a tag (tempo constante) do que passou pelas partes.
    bool conferir(const std::uint8_t* tag);

private:
    EVP_CIPHER_CTX* ctx_ = nullptr;
};

class Cifra {
public:
    // Prepara a cifra e apaga `chave` (zeros) em qualquer caso.
    static Resultado<Cifra, std::string> criar(std::span<std::uint8_t, TAMANHO_CHAVE> chave);

    Cifra(Cifra&& outra) noexcept;
    Cifra& operator=(Cifra&& outra) noexcept;
    Cifra(const Cifra&) = delete;
    Cifra& operator=(const Cifra&) = delete;
    ~Cifra();

    // Cifra `n` bytes de `entrada` em `saida` (pode ser o mesmo endereço).
    bool cifrar(const std::uint8_t* nonce, const std::uint8_t* entrada, std::size_t n,
                std::uint8_t* saida, std::uint8_t* tag) const;
    // Confere a tag (tempo constante) e decifra no lugar. Se a tag não bate,
    // devolve false e o buffer é zerado: nada decifrado sai daqui.
    bool decifrar(const std::uint8_t* nonce, std::uint8_t* dados, std::size_t n,
                  const std::uint8_t* tag) const;
    // Para mensagens grandes demais para esperar inteiras; nada se a
    // biblioteca não der um contexto.
    std::optional<DecifraEmPartes> decifrar_em_partes(const std::uint8_t* nonce) const;

private:
    Cifra(EVP_CIPHER_CTX* cifrar, EVP_CIPHER_CTX* decifrar)
        : cifrar_(cifrar), decifrar_(decifrar) {}
    EVP_CIPHER_CTX* cifrar_ = nullptr;
    EVP_CIPHER_CTX* decifrar_ = nullptr;
};

} // namespace zafo
