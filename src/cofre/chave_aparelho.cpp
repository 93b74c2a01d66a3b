// Abertura do cofre: a pasta e a chave do aparelho, embrulhada pela plataforma.
#include "base/acaso.hpp"
#include "base/log.hpp"
#include "cofre/cofre.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/protecao_chave.hpp"

#include <algorithm>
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

Resultado<Cifra, ErroCofre> abrir_chave(const std::string& blob,
                                        const plataforma::ProtecaoChave& protecao) {
    auto aberta = protecao.desproteger(blob);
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

// Um arquivo de chave que não guarda chave nenhuma: menor que qualquer blob da
// proteção (vazio, cortado) ou só zeros, o que sobra de uma gravação que não
// chegou ao disco. Um blob inteiro que não abre (outro usuário, outra máquina)
// não é isso: pode voltar a abrir no lugar certo, e segue parando o início.
bool chave_estragada(const std::string& blob, const plataforma::ProtecaoChave& protecao) {
    return blob.size() < protecao.menor_blob() ||
           std::all_of(blob.begin(), blob.end(), [](char c) { return c == '\0'; });
}

// As entradas do cofre, que só a chave perdida abria.
std::size_t apagar_entradas(const std::filesystem::path& pasta) {
    auto nomes = listar_arquivos(pasta);
    if (!nomes) {
        log::alvo(log::ALVO_LIB)->warn("não consegui listar o cofre: {}", nomes.erro());
        return 0;
    }
    std::size_t apagadas = 0;
    for (const auto& nome : nomes.valor()) {
        if (!nome_valido(nome)) {
            continue;
        }
        if (auto r = plataforma::apagar_arquivo(pasta / nome); !r) {
            log::alvo(log::ALVO_LIB)
                ->warn("não consegui apagar a entrada {} do cofre: {}", nome, r.erro().texto);
        } else {
            ++apagadas;
        }
    }
    return apagadas;
}

// Chave perdida, como sem o arquivo: uma chave nova. O arquivo estragado fica
// de lado; as entradas saem antes da chave nova, e uma queda no meio só repete
// isto no próximo início. Sem a ativação o computador sai da conta, e sem as
// faixas e o manifesto a rádio é baixada de novo depois da entrada.
Resultado<Cifra, ErroCofre> trocar_chave_perdida(const std::filesystem::path& pasta,
                                                 const std::string& blob,
                                                 const plataforma::ProtecaoChave& protecao) {
    const auto de_lado = pasta / std::string(NOME_CHAVE_ESTRAGADA);
    if (auto r = plataforma::substituir_arquivo(de_lado, blob, true); !r) {
        return falha(ErroCofre::io(r.erro()));
    }
    std::size_t apagadas = apagar_entradas(pasta);
    log::alvo(log::ALVO_LIB)
        ->error("chave do aparelho estragada ({} bytes), guardada em {}: chave nova; {} entradas "
                "do cofre apagadas, o computador sai da conta e a rádio é baixada de novo",
                blob.size(), NOME_CHAVE_ESTRAGADA, apagadas);
    return criar_chave(pasta, protecao);
}

Resultado<Cifra, ErroCofre> abrir_ou_trocar(const std::filesystem::path& pasta,
                                            const std::filesystem::path& arquivo,
                                            const plataforma::ProtecaoChave& protecao) {
    auto blob = plataforma::ler_arquivo(arquivo);
    if (!blob) {
        return falha(ErroCofre::io(blob.erro()));
    }
    if (chave_estragada(blob.valor(), protecao)) {
        return trocar_chave_perdida(pasta, blob.valor(), protecao);
    }
    return abrir_chave(blob.valor(), protecao);
}

} // namespace

Resultado<CofreAberto, ErroCofre> abrir(const std::filesystem::path& pasta_dados,
                                        const plataforma::ProtecaoChave& protecao) {
    auto pasta = pasta_dados / std::string(NOME_PASTA);
    if (auto r = plataforma::criar_pastas(pasta, true); !r) {
        return falha(ErroCofre::io(r.erro()));
    }
    auto arquivo = pasta / std::string(NOME_CHAVE);
    auto cifra = plataforma::e_arquivo_regular(arquivo) ? abrir_ou_trocar(pasta, arquivo, protecao)
                                                        : criar_chave(pasta, protecao);
    if (!cifra) {
        return falha(cifra.erro());
    }
    return CofreAberto{std::move(pasta), std::move(cifra.valor())};
}

} // namespace zafo::cofre
