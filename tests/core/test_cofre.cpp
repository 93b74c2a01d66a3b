/*
 * Tests for the encrypted store. A Cifra is built from a TAMANHO_CHAVE-byte key, and Cofre writes
 * each named entry as one file: "ZFO1", a 12-byte nonce, ciphertext as long as the content, and a
 * 16-byte tag, 32 bytes more than the content in all. The tests check a known GCM vector, a file
 * built by hand, and OpenSSL decrypting what Cofre wrote. They then flip every bit after the
 * magic, feed short or badly marked files, read in chunks through ler_em_partes, and check the
 * name rule, missing files and folders, and writing through a temporary file then a rename.
 * Several Cofre objects share one Cifra and one TravasPorNome, including across threads.
 */
#include "apoio.hpp"
#include "base/acaso.hpp"
#include "cofre/cofre.hpp"
#include "plataforma/erro_sistema.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <thread>

namespace zafo::cofre {
namespace {

using teste::PastaTemporaria;

// Takes two hex digits at a time: "0aff" becomes the bytes 0x0a and 0xff. The loop bound skips a
// trailing unpaired digit.
std::string de_hex(std::string_view hex) {
    std::string saida;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        saida.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return saida;
}

// The key text is copied into a zeroed array, so shorter text leaves zeros at the end.
// Cifra::criar must wipe the array it is given, and the second check proves the bytes are zero
// afterwards.
Cifra cifra_de(std::string chave) {
    std::array<std::uint8_t, TAMANHO_CHAVE> bytes{};
    std::copy(chave.begin(), chave.end(), bytes.begin());
    auto c = Cifra::criar(bytes);
    EXPECT_TRUE(c.ok());
    EXPECT_EQ(bytes, (std::array<std::uint8_t, TAMANHO_CHAVE>{})) << "a chave deve ser apagada";
    return std::move(c).valor();
}

// Each call draws a new key from bytes_aleatorios, so tests do not share ciphertext.
Cifra cifra_aleatoria() {
    std::string chave(TAMANHO_CHAVE, '\0');
    bytes_aleatorios(reinterpret_cast<std::uint8_t*>(chave.data()), chave.size());
    return cifra_de(chave);
}

// Vetor do caso 14 do documento de testes do GCM: chave, IV e texto zerados.
const std::string CHAVE_NIST(32, '\0');
// The nonce has the 12 bytes the file format reserves, and the plaintext is one 16-byte block. The
// expected ciphertext and tag are given as hex and turned into bytes by de_hex.
const std::string NONCE_NIST(12, '\0');
const std::string CLARO_NIST(16, '\0');
const std::string CIFRADO_NIST = de_hex("cea7403d4d606b6e074ec5d3baf39d18");
const std::string TAG_NIST = de_hex("d0d1c8a799996bf0265b98b5d48ab919");

TEST(Cifra, ConfereComVetorConhecido) {
    Cifra cifra = cifra_de(CHAVE_NIST);
    std::string saida(16, '\0');
    std::string tag(16, '\0');
    // Ciphertext and tag are written to separate buffers of 16 bytes each, with the nonce passed
    // in from outside.
    ASSERT_TRUE(cifra.cifrar(reinterpret_cast<const std::uint8_t*>(NONCE_NIST.data()),
                             reinterpret_cast<const std::uint8_t*>(CLARO_NIST.data()), 16,
                             reinterpret_cast<std::uint8_t*>(saida.data()),
                             reinterpret_cast<std::uint8_t*>(tag.data())));
    EXPECT_EQ(saida, CIFRADO_NIST);
    EXPECT_EQ(tag, TAG_NIST);
}

TEST(Cofre, LeArquivoMontadoAMao) {
    PastaTemporaria pasta;
    Cifra cifra = cifra_de(CHAVE_NIST);
    TravasPorNome travas;
    Cofre cofre(pasta.caminho(), cifra, travas);
    // The file is built in the order Cofre reads it: magic, nonce, ciphertext, tag. With the
    // matching key, ler must return the plaintext.
    teste::gravar_texto(pasta / "entrada-nist", "ZFO1" + NONCE_NIST + CIFRADO_NIST + TAG_NIST);
    auto lido = cofre.ler("entrada-nist");
    ASSERT_TRUE(lido.ok()) << lido.erro().texto();
    EXPECT_EQ(lido.valor(), CLARO_NIST);
}

// O arquivo gravado é decifrado de forma independente, com o EVP direto.
TEST(Cofre, GravaNoFormatoEsperado) {
    // A fixed key is used so the test can hand the same key to EVP below.
    PastaTemporaria pasta;
    std::string chave(32, '\x42');
    Cifra cifra = cifra_de(chave);
    TravasPorNome travas;
    Cofre cofre(pasta.caminho(), cifra, travas);
    const std::string conteudo = "{\"radio\":\"Loja Centro\"}";
    ASSERT_TRUE(cofre.gravar("ativacao", conteudo).ok());

    std::string arquivo = teste::ler_texto(pasta / "ativacao");
    // The content is 23 bytes, so the file is 55: magic 0–4, nonce 4–16, ciphertext 16–39, tag
    // 39–55.
    ASSERT_EQ(arquivo.size(), conteudo.size() + 32);
    EXPECT_EQ(arquivo.substr(0, 4), "ZFO1");
    std::string nonce = arquivo.substr(4, 12);
    std::string cifrado = arquivo.substr(16, conteudo.size());
    std::string tag = arquivo.substr(16 + conteudo.size());

    // No associated data is fed in. DecryptFinal returning 1 therefore shows the tag was computed
    // over the ciphertext alone, with the stored nonce.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string claro(cifrado.size(), '\0');
    int n = 0;
    int fim = 0;
    ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(chave.data()),
                                 reinterpret_cast<const unsigned char*>(nonce.data())),
              1);
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(claro.data()), &n,
                      reinterpret_cast<const unsigned char*>(cifrado.data()),
                      static_cast<int>(cifrado.size()));
    // GCM needs the expected tag before the final step, which is where it is checked.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    EXPECT_EQ(EVP_DecryptFinal_ex(ctx, nullptr, &fim), 1);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(claro, conteudo);
}

TEST(Cofre, IdaEVoltaComConteudosDeVariosTamanhos) {
    PastaTemporaria pasta;
    Cifra cifra = cifra_aleatoria();
    TravasPorNome travas;
    Cofre cofre(pasta.caminho(), cifra, travas);
    // The sizes sit around the 16-byte block (15, 16, 17) plus empty and 1 MiB. The pattern i*31+7
    // wraps modulo 256, so the bytes vary.
    for (std::size_t tamanho : {0u, 1u, 15u, 16u, 17u, 4096u, 1u << 20}) {
        std::string conteudo(tamanho, '\0');
        for (std::size_t i = 0; i < tamanho; ++i) {
            conteudo[i] = static_cast<char>(i * 31 + 7);
        }
        ASSERT_TRUE(cofre.gravar("faixa", conteudo).ok());
        EXPECT_EQ(std::filesystem::file_size(pasta / "faixa"), tamanho + 32);
        auto lido = cofre.ler("faixa");
        ASSERT_TRUE(lido.ok()) << tamanho;
        EXPECT_EQ(lido.valor(), conteudo) << tamanho;
    }
    // After every write, only the entry remains and no temporary file is left over.
    EXPECT_FALSE(std::filesystem::exists(pasta / "faixa.tmp"));
}

TEST(Cofre, MesmoConteudoDaArquivosDiferentes) {
    PastaTemporaria pasta;
    Cifra cifra = cifra_aleatoria();
    TravasPorNome travas;
    Cofre cofre(pasta.caminho(), cifra, travas);
    ASSERT_TRUE(cofre.gravar("a", "mesmo conteúdo").ok());
    ASSERT_TRUE(cofre.gravar("b", "mesmo conteúdo").ok());
    // Each write draws a new nonce, so the same plaintext gives different files that still decrypt
    // to equal values.
    EXPECT_NE(teste::ler_texto(pasta / "a"), teste::ler_texto(pasta / "b"));
    EXPECT_EQ(cofre.ler("a").valor(), cofre.ler("b").valor());
}

TEST(Cofre, QualquerBitTrocadoDepoisDoMagicoDaCifra) {
    PastaTemporaria pasta;
    Cifra cifra = cifra_aleatoria();
    TravasPorNome travas;
    Cofre cofre(pasta.caminho(), cifra, travas);
    ASSERT_TRUE(cofre.gravar("entrada", "conteudo!").ok());
    const std::string original = teste::ler_texto(pasta / "entrada");
    // Bytes from offset 4 (nonce, ciphertext and tag) are flipped one bit at a time. For the
    // 9-byte content the file is 41 bytes, so 37 × 8 = 296 altered files must all fail as Cifra.
    // The magic is left out because changing it is a format error.
    for (std::size_t byte = 4; byte < original.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string alterado = original;
            alterado[byte] = static_cast<char>(alterado[byte] ^ (1 << bit));
            teste::gravar_texto(pasta / "entrada", alterado);
            auto lido = cofre.ler("entrada");
            ASSERT_FALSE(lido.ok()) << byte << ":" << bit;
            EXPECT_EQ(lido.erro().tipo, ErroCofre::Tipo::Cifra) << byte << ":" << bit;
        }
    }
    EXPECT_EQ(ErroCofre::cifra().texto(), "falha ao cifrar ou decifrar (arquivo alterado?)");
}

TEST(Cofre, ArquivoCurtoOuSemMagicoEFormato) {
    PastaTemporaria pasta;
    Cifra cifra = cifra_aleatoria();
    TravasPorNome travas;
    Cofre cofre(pasta.caminho(), cifra, travas);
    // Anything under 32 bytes (0, 3, 4 and 31) or with a magic that differs in digit or case is
    // refused as a format error, before any decryption.
    std::vector<std::string> casos = {"",
                                      "ZFO",
                                      "ZFO1",
                                      std::string("ZFO1") + std::string(27, 'x'),
                                      "ZFO2" + std::string(40, 'x'),
                                      "zfo1" + std::string(40, 'x')};
    for (const auto& conteudo : casos) {
        teste::gravar_texto(pasta / "entrada", conteudo);
        auto lido = cofre.ler("entrada");
        ASSERT_FALSE(lido.ok()) << conteudo.size();
        EXPECT_EQ(lido.erro().texto(), "arquivo do cofre com formato inválido") << conteudo.size();
    }
    // 32 bytes com o mágico é um arquivo completo (conteúdo vazio), mas a tag não confere.
    teste::gravar_texto(pasta / "entrada", "ZFO1" + std::string(28, 'x'));
    EXPECT_EQ(cofre.ler("entrada").erro().tipo, ErroCofre::Tipo::Cifra);
}

// Lê a entrada aos pedaços de `parte` bytes até o fim ou um erro. `entregues`
// conta os bytes das partes que saíram sem erro.
struct LidaEmPartes {
    // Holds the whole content on success, or the first error met.
    Resultado<Bytes, ErroCofre> resultado;
    std::size_t entregues = 0;
};

// Opening can already fail (format, Io, or the tag for empty content). Each ler fills at most the
// buffer and returns the count, and 0 marks the end.
LidaEmPartes ler_em_partes(const Cofre& cofre, std::string_view nome, std::size_t parte) {
    auto leitura = cofre.ler_em_partes(nome);
    if (!leitura) {
        return {falha(leitura.erro())};
    }
    Bytes conteudo;
    std::string buffer(parte, '\0');
    for (;;) {
        auto lidos = leitura->ler(buffer);
        if (!lidos) {
            // On error, entregues keeps how many bytes earlier chunks had handed out.
            return {falha(lidos.erro()), conteudo.size()};
        }
        if (lidos.valor() == 0) {
            // At the end, the bytes gathered must match the size reported when the entry was
            // opened.
            EXPECT_EQ(conteudo.size(), leitura->tamanho());
            return {conteudo, conteudo.size()};
        }
        // Only the first lidos bytes are valid, since the last chunk can be shorter than the
        // buffer.
        conteudo.append(buffer, 0, lidos.valor());
    }
}

TEST(Cofre, LeituraEmPartesDaOQueALeituraInteiraDa) {
    PastaTemporaria pasta;
    Cifra cifra = cifra_aleatoria();
    TravasPorNome travas;
    Cofre cofre(pasta.caminho(), cifra, travas);
    // The extra 5 bytes make the last chunk partial: with chunks of 1<<19, 1048581 = 2 × 524288 +
    // 5. Chunks of 1<<21 are bigger than every content, so one call reads it all.
    for (std::size_t tamanho : {0u, 1u, 15u, 16u, 17u, 4096u, (1u << 20) + 5}) {
        std::string conteudo(tamanho, '\0');
        for (std::size_t i = 0; i < tamanho; ++i) {
            conteudo[i] = static_cast<char>(i * 31 + 7);
        }
        ASSERT_TRUE(cofre.gravar("faixa", conteudo).ok());
        for (std::size_t parte : {1u, 7u, 16u, 4096u, 1u << 19, 1u << 21}) {
            if (parte == 1 && tamanho > 4096) {
                continue; // um byte por chamada: lento e nada a mais a mostrar
            }
            auto lida = ler_em_partes(cofre, "faixa", parte);
            ASSERT_TRUE(lida.resultado.ok()) << tamanho << "/" << parte;
            EXPECT_EQ(lida.resultado.valor(), conteudo) << tamanho << "/" << parte;
        }
    }
}

// Um bit trocado em qualquer lugar depois do mágico: a leitura acusa a cifra
// e as partes entregues nunca chegam ao conteúdo inteiro.
TEST(Cofre, LeituraEmPartesNuncaEntregaOFimSemATagConferida) {
    PastaTemporaria pasta;
    Cifra cifra = cifra_aleatoria();
    TravasPorNome travas;
    Cofre cofre(pasta.caminho(), cifra, travas);
    const std::string conteudo(100, 'm');
    ASSERT_TRUE(cofre.gravar("entrada", conteudo).ok());
    const std::string original = teste::ler_texto(pasta / "entrada");
    // Flipping bit 0x10 in every byte after the magic must always end in a Cifra error. Since
    // entregues stays under 100, the reader holds back some bytes until the tag is verified. With
    // 4096-byte chunks, nothing is handed out at all.
    for (std::size_t byte = 4; byte < original.size(); ++byte) {
        std::string alterado = original;
        alterado[byte] = static_cast<char>(alterado[byte] ^ 0x10);
        teste::gravar_texto(pasta / "entrada", alterado);
        for (std::size_t parte : {10u, 100u, 4096u}) {
            auto lida = ler_em_partes(cofre, "entrada", parte);
            ASSERT_FALSE(lida.resultado.ok()) << byte << "/" << parte;
            EXPECT_EQ(lida.resultado.erro().tipo, ErroCofre::Tipo::Cifra) << byte << "/" << parte;
            EXPECT_LT(lida.entregues, conteudo.size()) << byte << "/" << parte;
        }
    }
}

TEST(Cofre, LeituraEmPartesDeArquivoCurtoSemMagicoOuCortadoNoMeio) {
    PastaTemporaria pasta;
    Cifra cifra = cifra_aleatoria();
    TravasPorNome travas;
    Cofre cofre(pasta.caminho(), cifra, travas);
    // Empty, 31-byte, and lowercase-magic files are refused as Formato by ler_em_partes itself,
    // before any chunk is read.
    for (const std::string& arquivo : {std::string(), std::string("ZFO1") + std::string(27, 'x'),
                                       "zfo1" + std::string(40, 'x')}) {
        teste::gravar_texto(pasta / "entrada", arquivo);
        auto lida = cofre.ler_em_partes("entrada");
        ASSERT_FALSE(lida.ok()) << arquivo.size();
        EXPECT_EQ(lida.erro().tipo, ErroCofre::Tipo::Formato) << arquivo.size();
    }
    // Vazio de conteúdo: a tag é conferida já ao abrir.
    teste::gravar_texto(pasta / "entrada", "ZFO1" + std::string(28, 'x'));
    // With no content, the only check left is the tag, so it happens at open. A missing entry is
    // an Io error, not a format one.
    EXPECT_EQ(cofre.ler_em_partes("entrada").erro().tipo, ErroCofre::Tipo::Cifra);
    EXPECT_EQ(cofre.ler_em_partes("nao-existe").erro().tipo, ErroCofre::Tipo::Io);

    // Cortado depois de aberto (a mesma entrada encolhida no lugar).
    ASSERT_TRUE(cofre.gravar("entrada", std::string(8192, 'c')).ok());
    auto leitura = cofre.ler_em_partes("entrada");
    ASSERT_TRUE(leitura.ok());
    std::string buffer(1024, '\0');
    ASSERT_EQ(leitura->ler(buffer).valor(), 1024u);
    std::filesystem::resize_file(pasta / "entrada", 4096);
    // Starts as a success with 0, so it can be assigned inside the loop condition. The loop stops
    // on the first error or the first 0.
    Resultado<std::size_t, ErroCofre> lidos = std::size_t{0};
    std::size_t entregues = 1024;
    while ((lidos = leitura->ler(buffer)) && lidos.valor() > 0) {
        entregues += lidos.valor();
    }
    ASSERT_FALSE(lidos.ok());
    EXPECT_EQ(lidos.erro().tipo, ErroCofre::Tipo::Formato);
    EXPECT_LT(entregues, 8192u);
}

TEST(Cofre, RegraDosNomes) {
    struct Caso {
        std::string nome;
        bool valido;
    };
    // Valid names are 1 to 64 characters of ASCII letters, digits and hyphens. A dot, underscore,
    // space, slash, backslash, non-ASCII letter or embedded NUL makes the name invalid.
    const std::vector<Caso> casos = {
        {"", false},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"Abc-123-xyz", true},
        {"0b6f1c2e-8d7a-4f3e-9a21-5c4d3e2f1a0b", true},
        {"manifesto-pendente", true},
        {"chave.bin", false},
        {"a.tmp", false},
        {"com_sublinhado", false},
        {"com espaco", false},
        {"../fora", false},
        {"a/b", false},
        {"faixa\\x", false},
        {"canção", false},
        {std::string("nul\0l", 5), false},
    };
    PastaTemporaria pasta;
    Cifra cifra = cifra_aleatoria();
    TravasPorNome travas;
    Cofre cofre(pasta.caminho(), cifra, travas);
    for (const auto& caso : casos) {
        EXPECT_EQ(nome_valido(caso.nome), caso.valido) << caso.nome;
        // For an invalid name, existe answers false, and gravar, ler and apagar all fail with the
        // same name error instead of touching the disk.
        if (!caso.valido) {
            EXPECT_FALSE(cofre.existe(caso.nome));
            auto gravado = cofre.gravar(caso.nome, "x");
            auto lido = cofre.ler(caso.nome);
            auto apagado = cofre.apagar(caso.nome);
            ASSERT_FALSE(gravado.ok() || lido.ok() || apagado.ok()) << caso.nome;
            for (const auto& erro : {gravado.erro(), lido.erro(), apagado.erro()}) {
                EXPECT_EQ(erro.texto(), "identificador de faixa inválido") << caso.nome;
            }
        }
    }
    // "../fora" must not have created anything next to the test folder.
    EXPECT_FALSE(std::filesystem::exists(pasta.caminho().parent_path() / "fora"));
}

TEST(Cofre, ExisteApagarELerAusente) {
    PastaTemporaria pasta;
    Cifra cifra = cifra_aleatoria();
    TravasPorNome travas;
    Cofre cofre(pasta.caminho(), cifra, travas);
    EXPECT_FALSE(cofre.existe("nada"));
    // Deleting a missing entry succeeds. Reading it is an Io error whose text comes from
    // texto_erro_sistema(ENOENT).
    EXPECT_TRUE(cofre.apagar("nada").ok());
    auto lido = cofre.ler("nada");
    ASSERT_FALSE(lido.ok());
    EXPECT_EQ(lido.erro().texto(),
              "erro de arquivo no cofre: " + plataforma::texto_erro_sistema(ENOENT));

    std::filesystem::create_directory(pasta / "pasta");
    // A directory with the entry's name does not count as an existing entry, and reading it is an
    // Io error.
    EXPECT_FALSE(cofre.existe("pasta"));
    EXPECT_EQ(cofre.ler("pasta").erro().tipo, ErroCofre::Tipo::Io);

    ASSERT_TRUE(cofre.gravar("x", "1").ok());
    EXPECT_TRUE(cofre.existe("x"));
    EXPECT_TRUE(cofre.apagar("x").ok());
    EXPECT_FALSE(cofre.existe("x"));
}

TEST(Cofre, GravacaoQueFalhaAntesDaTrocaMantemOConteudoAntigo) {
    PastaTemporaria pasta;
    Cifra cifra = cifra_aleatoria();
    TravasPorNome travas;
    Cofre cofre(pasta.caminho(), cifra, travas);
    ASSERT_TRUE(cofre.gravar("ativacao", "antigo").ok());

    // Uma gravação interrompida antes da troca de nome deixa só o temporário.
    teste::gravar_texto(pasta / "ativacao.tmp", "ZFO1 pela metade");
    // An interrupted write leaves only the .tmp file, so reading still returns the last complete
    // content.
    EXPECT_EQ(cofre.ler("ativacao").valor(), "antigo");

    // Sem como criar o temporário, a gravação falha com Io e nada muda.
    std::filesystem::remove(pasta / "ativacao.tmp");
    std::filesystem::create_directory(pasta / "ativacao.tmp");
    auto r = cofre.gravar("ativacao", "novo");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro().tipo, ErroCofre::Tipo::Io);
    EXPECT_EQ(r.erro().texto(), "erro de arquivo no cofre: Is a directory (os error 21)");
    EXPECT_EQ(cofre.ler("ativacao").valor(), "antigo");
    std::filesystem::remove(pasta / "ativacao.tmp");

    // A próxima gravação sobrescreve um temporário que sobrou.
    teste::gravar_texto(pasta / "ativacao.tmp", "resto");
    // The next write replaces a .tmp left behind and renames it away, so none remains.
    ASSERT_TRUE(cofre.gravar("ativacao", "novo").ok());
    EXPECT_EQ(cofre.ler("ativacao").valor(), "novo");
    EXPECT_FALSE(std::filesystem::exists(pasta / "ativacao.tmp"));
}

TEST(Cofre, PastaQueSumiuDaErroDeArquivo) {
    PastaTemporaria base;
    auto pasta_cofre = base / "cofre";
    std::filesystem::create_directory(pasta_cofre);
    Cifra cifra = cifra_aleatoria();
    TravasPorNome travas;
    Cofre cofre(pasta_cofre, cifra, travas);
    ASSERT_TRUE(cofre.gravar("x", "1").ok());
    // Once the folder is removed, existe answers false, ler and gravar give Io errors, and apagar
    // still succeeds as it does for a missing entry.
    std::filesystem::remove_all(pasta_cofre);
    EXPECT_FALSE(cofre.existe("x"));
    EXPECT_EQ(cofre.ler("x").erro().tipo, ErroCofre::Tipo::Io);
    EXPECT_EQ(cofre.gravar("x", "2").erro().tipo, ErroCofre::Tipo::Io);
    EXPECT_TRUE(cofre.apagar("x").ok());
}

// Duas threads gravam a mesma entrada (como a entrada e a sincronização fazem
// com "ativacao") enquanto outra lê: cada leitura é um valor inteiro.
TEST(Cofre, GravacoesDaMesmaEntradaAoMesmoTempoNuncaDeixamEntradaCortada) {
    // Three Cofre objects share one Cifra and one TravasPorNome. The two values differ in length,
    // so a read that mixes both writes shows up as a third size.
    PastaTemporaria pasta;
    Cifra cifra = cifra_aleatoria();
    TravasPorNome travas;
    const std::array<std::string, 2> valores = {std::string(300'000, 'a'),
                                                std::string(200'000, 'b')};
    ASSERT_TRUE(Cofre(pasta.caminho(), cifra, travas).gravar("ativacao", valores[0]).ok());
    std::atomic<bool> gravando{true};
    std::atomic<int> falhas_gravacao{0};
    std::vector<std::string> problemas;
    std::thread leitor([&] {
        Cofre cofre(pasta.caminho(), cifra, travas);
        // The reader keeps going until both writers have finished, then stops when gravando is
        // cleared.
        while (gravando) {
            auto lido = cofre.ler("ativacao");
            if (!lido) {
                problemas.push_back(lido.erro().texto());
            } else if (lido.valor() != valores[0] && lido.valor() != valores[1]) {
                problemas.push_back("valor misturado de " + std::to_string(lido->size()));
            }
        }
    });
    std::vector<std::thread> escritores;
    for (const auto& valor : valores) {
        escritores.emplace_back([&] {
            Cofre cofre(pasta.caminho(), cifra, travas);
            // Each writer saves its value 60 times, so writes of the same entry overlap and none
            // may fail.
            for (int i = 0; i < 60; ++i) {
                falhas_gravacao += cofre.gravar("ativacao", valor).ok() ? 0 : 1;
            }
        });
    }
    for (auto& e : escritores) {
        e.join();
    }
    gravando = false;
    leitor.join();
    EXPECT_EQ(falhas_gravacao, 0);
    EXPECT_TRUE(problemas.empty())
        << problemas.size() << " leituras ruins, a primeira: " << problemas.front();
    EXPECT_FALSE(std::filesystem::exists(pasta / "ativacao.tmp"));
}

} // namespace
} // namespace zafo::cofre
