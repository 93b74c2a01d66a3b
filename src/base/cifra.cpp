/*
 * Encrypts and decrypts with AES-256-GCM through OpenSSL EVP. Creation builds two template
 * contexts, one per direction, that hold only the key. Each operation copies a template into a
 * fresh context, sets that call's nonce, streams the data through in int-sized pieces, and
 * finalizes against the tag. Cifra owns the templates, and DecifraEmPartes owns one copied
 * decryption context until conferir frees it.
 */
#include "base/cifra.hpp"

#include <climits>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace zafo {
namespace {

// EVP trabalha com int; pedaços grandes passam em partes.
constexpr std::size_t PEDACO = static_cast<std::size_t>(INT_MAX) & ~static_cast<std::size_t>(15);

// Cipher and nonce length are set first, and then the key with a null IV, so each operation can
// supply its own nonce later. On any failure the context is freed and nullptr is returned.
EVP_CIPHER_CTX* contexto_modelo(const std::uint8_t* chave, bool cifrar) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) {
        return nullptr;
    }
    int ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, cifrar ? 1 : 0);
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, TAMANHO_NONCE, nullptr);
    ok = ok && EVP_CipherInit_ex(ctx, nullptr, nullptr, chave, nullptr, cifrar ? 1 : 0);
    if (!ok) {
        EVP_CIPHER_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

// Frees the per-call context on every exit from cifrar. ctx may be null if allocation failed, and
// cifrar tests it before any other step.
struct Contexto {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~Contexto() { EVP_CIPHER_CTX_free(ctx); }
};

// GCM writes as many bytes as it reads, so saida advances by parte and escrito is not used. PEDACO
// is the largest multiple of 16 at or below INT_MAX (2147483632). For example, n = 3 GiB goes in
// one piece of 2147483632 bytes and one of 1073741840 bytes.
bool processar(EVP_CIPHER_CTX* ctx, const std::uint8_t* entrada, std::size_t n,
               std::uint8_t* saida) {
    while (n > 0) {
        std::size_t parte = n < PEDACO ? n : PEDACO;
        int escrito = 0;
        if (!EVP_CipherUpdate(ctx, saida, &escrito, entrada, static_cast<int>(parte))) {
            return false;
        }
        entrada += parte;
        saida += parte;
        n -= parte;
    }
    return true;
}

} // namespace

// The key is cleansed after both contexts are built, whether or not they succeeded. On failure,
// whichever context was made is freed; EVP_CIPHER_CTX_free ignores null.
Resultado<Cifra, std::string> Cifra::criar(std::span<std::uint8_t, TAMANHO_CHAVE> chave) {
    EVP_CIPHER_CTX* c = contexto_modelo(chave.data(), true);
    EVP_CIPHER_CTX* d = contexto_modelo(chave.data(), false);
    OPENSSL_cleanse(chave.data(), chave.size());
    if (!c || !d) {
        EVP_CIPHER_CTX_free(c);
        EVP_CIPHER_CTX_free(d);
        return falha(std::string("não consegui preparar AES-256-GCM"));
    }
    return Cifra(c, d);
}

// The source is left with null contexts, so its destructor frees nothing.
Cifra::Cifra(Cifra&& outra) noexcept : cifrar_(outra.cifrar_), decifrar_(outra.decifrar_) {
    outra.cifrar_ = nullptr;
    outra.decifrar_ = nullptr;
}

Cifra& Cifra::operator=(Cifra&& outra) noexcept {
    if (this != &outra) {
        EVP_CIPHER_CTX_free(cifrar_);
        EVP_CIPHER_CTX_free(decifrar_);
        cifrar_ = outra.cifrar_;
        decifrar_ = outra.decifrar_;
        outra.cifrar_ = nullptr;
        outra.decifrar_ = nullptr;
    }
    return *this;
}

Cifra::~Cifra() {
    EVP_CIPHER_CTX_free(cifrar_);
    EVP_CIPHER_CTX_free(decifrar_);
}

// The chain stops at the first failing step. GCM's final step writes no bytes, so saida + n is
// only a position. The tag can be read only after finalizing.
bool Cifra::cifrar(const std::uint8_t* nonce, const std::uint8_t* entrada, std::size_t n,
                   std::uint8_t* saida, std::uint8_t* tag) const {
    Contexto c;
    int fim = 0;
    return c.ctx && EVP_CIPHER_CTX_copy(c.ctx, cifrar_) &&
           EVP_CipherInit_ex(c.ctx, nullptr, nullptr, nullptr, nonce, 1) &&
           processar(c.ctx, entrada, n, saida) && EVP_CipherFinal_ex(c.ctx, saida + n, &fim) &&
           EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, TAMANHO_TAG, tag);
}

// The whole buffer goes through as one part, and then the tag is checked. Any failure, including a
// wrong tag, wipes the n bytes already decrypted in place.
bool Cifra::decifrar(const std::uint8_t* nonce, std::uint8_t* dados, std::size_t n,
                     const std::uint8_t* tag) const {
    auto partes = decifrar_em_partes(nonce);
    bool ok = partes && partes->parte(dados, n) && partes->conferir(tag);
    if (!ok) {
        OPENSSL_cleanse(dados, n);
    }
    return ok;
}

// The wrapper is built before the checks, so its destructor frees ctx on the nullopt paths. On
// success it is moved into the optional, which takes ownership.
std::optional<DecifraEmPartes> Cifra::decifrar_em_partes(const std::uint8_t* nonce) const {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    DecifraEmPartes partes(ctx); // libera o contexto em qualquer saída
    if (!ctx || !EVP_CIPHER_CTX_copy(ctx, decifrar_) ||
        !EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, 0)) {
        return std::nullopt;
    }
    return partes;
}

DecifraEmPartes::DecifraEmPartes(DecifraEmPartes&& outra) noexcept : ctx_(outra.ctx_) {
    outra.ctx_ = nullptr;
}

DecifraEmPartes& DecifraEmPartes::operator=(DecifraEmPartes&& outra) noexcept {
    if (this != &outra) {
        EVP_CIPHER_CTX_free(ctx_);
        ctx_ = outra.ctx_;
        outra.ctx_ = nullptr;
    }
    return *this;
}

DecifraEmPartes::~DecifraEmPartes() {
    EVP_CIPHER_CTX_free(ctx_);
}

// Returns false once conferir has freed the context.
bool DecifraEmPartes::parte(std::uint8_t* dados, std::size_t n) {
    return ctx_ && processar(ctx_, dados, n, dados);
}

// The tag is copied locally because the ctrl call takes a non-const pointer. nada only receives
// GCM's empty final output. The context is freed whether or not the tag matched, so any later
// parte or conferir call returns false.
bool DecifraEmPartes::conferir(const std::uint8_t* tag) {
    std::uint8_t copia_tag[TAMANHO_TAG];
    std::copy(tag, tag + TAMANHO_TAG, copia_tag);
    std::uint8_t nada[16];
    int fim = 0;
    // EVP_DecryptFinal confere a tag com CRYPTO_memcmp (tempo constante).
    bool ok = ctx_ && EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, TAMANHO_TAG, copia_tag) &&
              EVP_CipherFinal_ex(ctx_, nada, &fim) > 0;
    // Depois do fim o contexto não serve para mais nada.
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = nullptr;
    return ok;
}

} // namespace zafo
