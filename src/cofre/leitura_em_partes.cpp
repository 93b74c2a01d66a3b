/*
 * Streaming decryption of a vault entry. abrir_em_partes checks the size and magic, reads the
 * nonce and starts a piecewise decryptor. It keeps the file, the decryptor and the remaining count
 * in a heap Estado, so LeituraEmPartes moves cheaply. Each ler reads exactly the amount asked for,
 * capped at what remains, decrypts it in place, and after the last content byte reads and verifies
 * the tag. Any error wipes the current piece and zeroes the remaining count, so later calls return
 * 0.
 */
#include "cofre/leitura_em_partes.hpp"

#include "cofre/cofre.hpp"
#include "cofre/leitura_em_partes_estado.hpp"

#include <algorithm>
#include <array>
#include <openssl/crypto.h>

namespace zafo::cofre {
namespace {

// Lê exatamente `destino.size()` bytes; um arquivo mais curto que o
// prometido foi cortado (ou trocado por outro) no meio.
Resultado<void, ErroCofre> ler_exato(plataforma::ArquivoAberto& arquivo, std::span<char> destino) {
    auto lidos = arquivo.ler(destino);
    if (!lidos) {
        return falha(ErroCofre::io(lidos.erro()));
    }
    // A short read means the file shrank or changed after its size was taken. It is reported as
    // Formato, not Io.
    if (lidos.valor() != destino.size()) {
        return falha(ErroCofre::formato());
    }
    return {};
}

// Reads the tag bytes that follow the content and has the decryptor verify them against everything
// fed to it so far.
Resultado<void, ErroCofre> conferir_tag(LeituraEmPartes::Estado& e) {
    std::array<char, TAMANHO_TAG> tag{};
    if (auto r = ler_exato(e.arquivo, tag); !r) {
        return r;
    }
    if (!e.decifra.conferir(reinterpret_cast<const std::uint8_t*>(tag.data()))) {
        return falha(ErroCofre::cifra());
    }
    return {};
}

} // namespace

Resultado<LeituraEmPartes, ErroCofre> abrir_em_partes(plataforma::ArquivoAberto arquivo,
                                                      const Cifra& cifra) {
    // Anything smaller than header plus tag can't be an entry. This check also keeps the conteudo
    // subtraction from wrapping.
    if (arquivo.tamanho() < SOBRECARGA) {
        return falha(ErroCofre::formato());
    }
    std::array<char, CABECALHO> cabecalho{};
    if (auto r = ler_exato(arquivo, cabecalho); !r) {
        return falha(r.erro());
    }
    if (!std::equal(MAGICO.begin(), MAGICO.end(), cabecalho.begin())) {
        return falha(ErroCofre::formato());
    }
    auto decifra = cifra.decifrar_em_partes(
        reinterpret_cast<const std::uint8_t*>(cabecalho.data()) + MAGICO.size());
    if (!decifra) {
        return falha(ErroCofre::cifra());
    }
    // E.g. a 1000-byte file holds 1000 - 32 = 968 content bytes; tamanho and restante both start
    // at that value.
    const std::uint64_t conteudo = arquivo.tamanho() - SOBRECARGA;
    auto estado = std::make_unique<LeituraEmPartes::Estado>(
        LeituraEmPartes::Estado{std::move(arquivo), std::move(*decifra), conteudo, conteudo});
    // Vazia: não haverá última parte para esperar a tag.
    if (conteudo == 0) {
        if (auto r = conferir_tag(*estado); !r) {
            return falha(r.erro());
        }
    }
    return LeituraEmPartes(std::move(estado));
}

LeituraEmPartes::LeituraEmPartes(std::unique_ptr<Estado> estado) : estado_(std::move(estado)) {}
LeituraEmPartes::LeituraEmPartes(LeituraEmPartes&&) noexcept = default;
LeituraEmPartes& LeituraEmPartes::operator=(LeituraEmPartes&&) noexcept = default;
LeituraEmPartes::~LeituraEmPartes() = default;

std::uint64_t LeituraEmPartes::tamanho() const {
    return estado_->tamanho;
}

Resultado<std::size_t, ErroCofre> LeituraEmPartes::ler(std::span<char> destino) {
    Estado& e = *estado_;
    // Reads never reach into the tag. E.g. with 968 bytes remaining and a 4096-byte destino, n =
    // 968.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(destino.size(), e.restante));
    // An empty destino also returns 0, the same result as the end.
    if (n == 0) {
        return std::size_t{0};
    }
    auto parte = destino.first(n);
    auto r = ler_exato(e.arquivo, parte);
    if (r && !e.decifra.parte(reinterpret_cast<std::uint8_t*>(parte.data()), n)) {
        r = falha(ErroCofre::cifra());
    }
    // Decremented even on failure; the error path then sets it to 0 anyway.
    e.restante -= n;
    if (r && e.restante == 0) {
        r = conferir_tag(e);
    }
    if (!r) {
        // Wipes the plaintext already written to the caller's buffer, because it was never
        // verified.
        OPENSSL_cleanse(parte.data(), n);
        e.restante = 0; // depois de um erro, nada mais sai
        return falha(r.erro());
    }
    return n;
}

} // namespace zafo::cofre
