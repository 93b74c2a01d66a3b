/*
 * Reads minisign public keys and signatures, given either as raw file text or as that text in
 * base64, and verifies a package with them through OpenSSL. Both readers go through
 * texto_do_arquivo and linhas. They then decode the base64 lines with the strict
 * decodificar_base64 and copy fixed-size fields out by offset. conferir first checks the key id,
 * then the Ed25519 signature over the package or its BLAKE2b-512 digest, and last the global
 * signature that ties the trusted comment to that signature.
 */
#include "atualizacao/minisign.hpp"

#include <algorithm>
#include <memory>
#include <openssl/evp.h>
#include <vector>

namespace zafo::atualizacao {
namespace {

constexpr std::string_view COMENTARIO = "untrusted comment:";
constexpr std::string_view CONFIAVEL = "trusted comment: ";

// Splits on LF, trims one trailing CR per line and drops trailing empty lines, so a final newline
// adds no line; empty lines in between are kept.
std::vector<std::string_view> linhas(std::string_view texto) {
    std::vector<std::string_view> v;
    while (!texto.empty()) {
        auto fim = texto.find('\n');
        auto linha = texto.substr(0, fim);
        if (!linha.empty() && linha.back() == '\r') {
            linha.remove_suffix(1);
        }
        v.push_back(linha);
        if (fim == std::string_view::npos) {
            break;
        }
        texto.remove_prefix(fim + 1);
    }
    while (!v.empty() && v.back().empty()) {
        v.pop_back();
    }
    return v;
}

// O texto em si, ou o texto que o base64 esconde (as configurações e alguns
// manifestos trazem o arquivo inteiro em base64).
Resultado<std::string, std::string> texto_do_arquivo(std::string_view texto) {
    // Text starting with the untrusted comment marker is taken as is; anything else must decode
    // from base64 into text that starts with that marker.
    if (texto.substr(0, COMENTARIO.size()) == COMENTARIO) {
        return std::string(texto);
    }
    auto decodificado = decodificar_base64(texto);
    if (!decodificado) {
        return falha("não é texto minisign nem base64: " + decodificado.erro());
    }
    if (decodificado.valor().substr(0, COMENTARIO.size()) != COMENTARIO) {
        return falha(std::string("falta a linha de comentário do minisign"));
    }
    return std::move(decodificado.valor());
}

// Copies exactly N bytes; callers pass slices of buffers whose length was already checked.
template <std::size_t N>
void copiar(std::array<std::uint8_t, N>& destino, std::string_view origem) {
    std::copy_n(reinterpret_cast<const std::uint8_t*>(origem.data()), N, destino.begin());
}

// Ed25519 is verified in one shot, with no digest, over the whole message, using a raw 32-byte key
// and a 64-byte signature.
bool ed25519_confere(const std::array<std::uint8_t, 32>& chave, const std::uint8_t* assinatura,
                     std::string_view mensagem) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, chave.data(), chave.size()),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!pkey || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(ctx.get(), assinatura, 64,
                            reinterpret_cast<const unsigned char*>(mensagem.data()),
                            mensagem.size()) == 1;
}

Resultado<std::string, std::string> blake2b_512(std::string_view dados) {
    std::string resumo(64, '\0');
    unsigned int tamanho = 0;
    // Fails unless OpenSSL reports exactly 64 bytes of digest.
    if (EVP_Digest(dados.data(), dados.size(), reinterpret_cast<unsigned char*>(resumo.data()),
                   &tamanho, EVP_blake2b512(), nullptr) != 1 ||
        tamanho != 64) {
        return falha(std::string("não consegui calcular o BLAKE2b-512 do pacote"));
    }
    return resumo;
}

} // namespace

std::string codificar_base64(std::string_view bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes; 5 bytes give 9, and the returned 8 drops the NUL.
    std::string saida(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(saida.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    saida.resize(static_cast<std::size_t>(n));
    return saida;
}

Resultado<std::string, std::string> decodificar_base64(std::string_view texto) {
    // Empty text, or a length that is not a multiple of 4, is refused before decoding.
    if (texto.empty() || texto.size() % 4 != 0) {
        return falha(std::string("tamanho inválido para base64"));
    }
    auto valido = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/';
    };
    std::size_t enchimento = 0;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        char c = texto[i];
        // '=' is accepted only in the last two positions, and nothing but another '=' may follow
        // the first one.
        if (c == '=' && i >= texto.size() - 2) {
            ++enchimento;
        } else if (!valido(c) || enchimento > 0) {
            return falha(std::string("caractere inválido em base64"));
        }
    }
    std::string saida(texto.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(saida.data()),
                            reinterpret_cast<const unsigned char*>(texto.data()),
                            static_cast<int>(texto.size()));
    if (n < 0) {
        return falha(std::string("base64 inválido"));
    }
    // EVP_DecodeBlock counts padding as zero bytes ("QQ==" gives 3), so each '=' is taken off: 3 -
    // 2 = 1 byte.
    saida.resize(static_cast<std::size_t>(n) - enchimento);
    // Bits sobrando no último caractere fazem outro texto dar os mesmos
    // bytes; o minisign recusa essa forma, e aqui também.
    if (codificar_base64(saida) != texto) {
        return falha(std::string("base64 fora da forma canônica"));
    }
    return saida;
}

Resultado<ChavePublica, std::string> ler_chave_publica(std::string_view texto) {
    auto arquivo = texto_do_arquivo(texto);
    if (!arquivo) {
        return falha(arquivo.erro());
    }
    auto l = linhas(arquivo.valor());
    // The key text must be exactly one comment line and one key line.
    if (l.size() != 2) {
        return falha(std::string("a chave pública deve ter duas linhas"));
    }
    auto bytes = decodificar_base64(l[1]);
    // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key.
    if (!bytes || bytes.valor().size() != 42 || bytes.valor().substr(0, 2) != "Ed") {
        return falha(std::string("linha da chave pública inválida"));
    }
    ChavePublica chave;
    copiar(chave.id, std::string_view(bytes.valor()).substr(2, 8));
    copiar(chave.chave, std::string_view(bytes.valor()).substr(10, 32));
    return chave;
}

Resultado<Assinatura, std::string> ler_assinatura(std::string_view texto) {
    auto arquivo = texto_do_arquivo(texto);
    if (!arquivo) {
        return falha(arquivo.erro());
    }
    auto l = linhas(arquivo.valor());
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature.
    if (l.size() != 4 || l[2].substr(0, CONFIAVEL.size()) != CONFIAVEL) {
        return falha(std::string("a assinatura deve ter quatro linhas, a terceira confiável"));
    }
    auto bytes = decodificar_base64(l[1]);
    // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature.
    if (!bytes || bytes.valor().size() != 74) {
        return falha(std::string("linha da assinatura inválida"));
    }
    auto algoritmo = std::string_view(bytes.valor()).substr(0, 2);
    if (algoritmo != "ED" && algoritmo != "Ed") {
        return falha("algoritmo de assinatura desconhecido: " + std::string(algoritmo));
    }
    auto global = decodificar_base64(l[3]);
    if (!global || global.valor().size() != 64) {
        return falha(std::string("assinatura global inválida"));
    }
    Assinatura a;
    a.pre_hash = algoritmo == "ED";
    copiar(a.id, std::string_view(bytes.valor()).substr(2, 8));
    copiar(a.assinatura, std::string_view(bytes.valor()).substr(10, 64));
    // The trusted comment is kept without its prefix, which is the form conferir appends to the
    // signature for the global check.
    a.comentario_confiavel = std::string(l[2].substr(CONFIAVEL.size()));
    copiar(a.global, global.valor());
    return a;
}

Resultado<void, std::string> conferir(const ChavePublica& chave, const Assinatura& assinatura,
                                      std::string_view pacote) {
    // A different key id fails before any cryptography runs.
    if (assinatura.id != chave.id) {
        return falha(std::string("a assinatura é de outra chave"));
    }
    std::string resumo;
    std::string_view assinado = pacote;
    if (assinatura.pre_hash) {
        auto r = blake2b_512(pacote);
        if (!r) {
            return falha(r.erro());
        }
        resumo = std::move(r.valor());
        // assinado now views resumo, which lives to the end of the function, so the view stays
        // valid for the check below.
        assinado = resumo;
    }
    if (!ed25519_confere(chave.chave, assinatura.assinatura.data(), assinado)) {
        return falha(std::string("a assinatura do pacote não confere"));
    }
    // The global signature covers the 64 signature bytes followed by the trusted comment text, so
    // a changed comment fails even when the package signature matches.
    std::string global(reinterpret_cast<const char*>(assinatura.assinatura.data()), 64);
    global += assinatura.comentario_confiavel;
    if (!ed25519_confere(chave.chave, assinatura.global.data(), global)) {
        return falha(std::string("a assinatura do comentário confiável não confere"));
    }
    return {};
}

} // namespace zafo::atualizacao
