/*
 * Wraps a secret so that it opens only on the same machine and for the same user. A key for Cifra
 * is derived with HKDF-SHA256 from the trimmed machine identity and the user id. Each blob holds
 * MAGICO, a random nonce, the ciphertext and the tag, in that order. cifra_da_maquina derives the
 * key again on every proteger and desproteger call, reading the identity through the injected
 * reader each time.
 */
#include "plataforma/linux/protecao_chave_linux.hpp"

#include "base/acaso.hpp"
#include "base/cifra.hpp"
#include "plataforma/erro_sistema.hpp"
#include "plataforma/identidade_sistema.hpp"

#include <array>
#include <cerrno>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <unistd.h>

namespace zafo::plataforma {
namespace {

constexpr std::string_view MAGICO = "ZKP1";
constexpr std::string_view SAL = "zafo-player/chave-do-aparelho";
// Bytes a blob has beyond the secret: a 10-byte secret gives SOBRECARGA + 10 bytes, and an empty
// one exactly SOBRECARGA.
constexpr std::size_t SOBRECARGA = MAGICO.size() + TAMANHO_NONCE + TAMANHO_TAG;

std::string aparar(const std::string& texto) {
    const char* espacos = " \t\r\n\v\f";
    auto inicio = texto.find_first_not_of(espacos);
    if (inicio == std::string::npos) {
        return {};
    }
    auto fim = texto.find_last_not_of(espacos);
    return texto.substr(inicio, fim - inicio + 1);
}

// The machine identity is the HKDF input key, SAL is the salt and "usuario:<uid>" is the info, so
// uid 1000 uses "usuario:1000" and two users of one machine get different keys. Returns false if
// HKDF cannot be fetched or the derivation fails.
bool derivar(const std::string& maquina, unsigned usuario,
             std::array<std::uint8_t, TAMANHO_CHAVE>& chave) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf) {
        return false;
    }
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    if (!ctx) {
        return false;
    }
    std::string info = "usuario:" + std::to_string(usuario);
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(maquina.data()),
                                          maquina.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(SAL.data()),
                                          SAL.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end()};
    bool ok = EVP_KDF_derive(ctx, chave.data(), chave.size(), params) == 1;
    EVP_KDF_CTX_free(ctx);
    return ok;
}

} // namespace

// Failures become system error texts: the reader's own error code, EINVAL for an unusable
// identity, and EIO when derivation or Cifra creation fails.
Resultado<Cifra, std::string> ProtecaoMaquinaUsuario::cifra_da_maquina() const {
    auto maquina = ler_maquina_();
    if (!maquina) {
        return falha(texto_erro_sistema(maquina.erro()));
    }
    // Vazia ou o marcador de primeira partida: várias máquinas teriam a mesma chave.
    const std::string identidade = aparar(maquina.valor());
    if (identidade.empty() || identidade == "uninitialized") {
        return falha(texto_erro_sistema(EINVAL));
    }
    std::array<std::uint8_t, TAMANHO_CHAVE> chave{};
    if (!derivar(identidade, usuario_, chave)) {
        return falha(texto_erro_sistema(EIO));
    }
    auto cifra = Cifra::criar(chave);
    if (!cifra) {
        return falha(texto_erro_sistema(EIO));
    }
    return std::move(cifra.valor());
}

Resultado<std::string, std::string>
ProtecaoMaquinaUsuario::proteger(const std::string& segredo) const {
    auto cifra = cifra_da_maquina();
    if (!cifra) {
        return falha(cifra.erro());
    }
    std::string blob(SOBRECARGA + segredo.size(), '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(blob.data());
    std::copy(MAGICO.begin(), MAGICO.end(), blob.begin());
    std::uint8_t* nonce = bytes + MAGICO.size();
    std::uint8_t* corpo = nonce + TAMANHO_NONCE;
    // A new random nonce on each call. The ciphertext is written at corpo and the tag right after
    // it, ending at the blob's last byte.
    if (!bytes_aleatorios(nonce, TAMANHO_NONCE) ||
        !cifra->cifrar(nonce, reinterpret_cast<const std::uint8_t*>(segredo.data()), segredo.size(),
                       corpo, corpo + segredo.size())) {
        return falha(texto_erro_sistema(EIO));
    }
    return blob;
}

Resultado<std::string, std::string>
ProtecaoMaquinaUsuario::desproteger(const std::string& blob) const {
    // Size and header are checked before any key is derived, so short or foreign input fails with
    // EBADMSG without reading the identity.
    if (blob.size() < SOBRECARGA || std::string_view(blob).substr(0, MAGICO.size()) != MAGICO) {
        return falha(texto_erro_sistema(EBADMSG));
    }
    auto cifra = cifra_da_maquina();
    if (!cifra) {
        return falha(cifra.erro());
    }
    std::size_t n = blob.size() - SOBRECARGA;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(blob.data());
    const std::uint8_t* nonce = bytes + MAGICO.size();
    // The ciphertext is copied out and decrypted in place; the tag starts right after it in the
    // blob.
    std::string segredo(blob.data() + MAGICO.size() + TAMANHO_NONCE, n);
    if (!cifra->decifrar(nonce, reinterpret_cast<std::uint8_t*>(segredo.data()), n,
                         nonce + TAMANHO_NONCE + n)) {
        // Outra máquina, outro usuário ou arquivo estragado.
        return falha(texto_erro_sistema(EBADMSG));
    }
    return segredo;
}

std::size_t ProtecaoMaquinaUsuario::menor_blob() const {
    return SOBRECARGA;
}

// The user id is fixed when the object is created, while the identity is read again on each use.
std::unique_ptr<ProtecaoChave> protecao_do_sistema() {
    return std::make_unique<ProtecaoMaquinaUsuario>([] { return identidade_para_chave(); },
                                                    ::getuid());
}

} // namespace zafo::plataforma
