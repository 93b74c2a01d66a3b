// Abertura do cofre: a pasta e a chave do aparelho, embrulhada pela plataforma.
#include "base/acaso.hpp"
#include "cofre/cofre.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/protecao_chave.hpp"

#include <openssl/crypto.h>

namespace zafo::cofre {
namespace {

// Apaga o texto antes de liberá-lo.
struct Segredo {
    std::string bytes;
    ~Segredo() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

Resultado<Cifra, ErroCofre> cifra_da_chave(std::string& chave) {
    if (chave.size() != TAMANHO_CHAVE) {
        OPENSSL_cleanse(chave.data(), chave.size());
        return falha(ErroCofre::formato());
    }
    auto cifra = Cifra::criar(std::span<std::uint8_t, TAMANHO_CHAVE>(
        reinterpret_cast<std::uint8_t*>(chave.data()), TAMANHO_CHAVE));
    if (!cifra) {
        return falha(ErroCofre::cifra());
    }
    return std::move(cifra.valor());
}

Resultado<Cifra, ErroCofre> abrir_chave(const std::filesystem::path& arquivo,
                                        const plataforma::ProtecaoChave& protecao) {
    auto blob = plataforma::ler_arquivo(arquivo);
    if (!blob) {
        return falha(ErroCofre::io(blob.erro()));
    }
    auto aberta = protecao.desproteger(blob.valor());
    if (!aberta) {
        return falha(ErroCofre::dpapi(aberta.erro()));
    }
    Segredo chave{std::move(aberta.valor())};
    return cifra_da_chave(chave.bytes);
}

Resultado<Cifra, ErroCofre> criar_chave(const std::filesystem::path& pasta,
                                        const plataforma::ProtecaoChave& protecao) {
    Segredo chave{std::string(TAMANHO_CHAVE, '\0')};
    if (!bytes_aleatorios(reinterpret_cast<std::uint8_t*>(chave.bytes.data()), TAMANHO_CHAVE)) {
        return falha(ErroCofre::cifra());
    }
    auto blob = protecao.proteger(chave.bytes);
    if (!blob) {
        return falha(ErroCofre::dpapi(blob.erro()));
    }
    // Pelo temporário chave.tmp: a chave só existe inteira e no disco, ou não existe.
    if (auto r =
            plataforma::substituir_arquivo(pasta / std::string(NOME_CHAVE), blob.valor(), true);
        !r) {
        return falha(ErroCofre::io(r.erro()));
    }
    return cifra_da_chave(chave.bytes);
}

} // namespace

Resultado<CofreAberto, ErroCofre> abrir(const std::filesystem::path& pasta_dados,
                                        const plataforma::ProtecaoChave& protecao) {
    auto pasta = pasta_dados / std::string(NOME_PASTA);
    if (auto r = plataforma::criar_pastas(pasta, true); !r) {
        return falha(ErroCofre::io(r.erro()));
    }
    auto arquivo = pasta / std::string(NOME_CHAVE);
    auto cifra = plataforma::e_arquivo_regular(arquivo) ? abrir_chave(arquivo, protecao)
                                                        : criar_chave(pasta, protecao);
    if (!cifra) {
        return falha(cifra.erro());
    }
    return CofreAberto{std::move(pasta), std::move(cifra.valor())};
}

} // namespace zafo::cofre
