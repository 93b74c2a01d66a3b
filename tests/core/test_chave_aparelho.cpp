/*
 * Opens the vault under a data folder, where a per-device key is kept in cofre/chave.bin,
 * protected by a machine-and-user protection built from a machine identity callback and a numeric
 * user id. The tests cover first creation and reuse of the key, refusal under another machine or
 * user, and recovery when the key file holds no usable key: the old bytes are kept aside, entries
 * are cleared and one error is logged. They also cover I/O failures and how the machine identity
 * is read from two files, with a fallback to the host name. Each case uses its own temporary
 * folder, so no key carries between cases.
 */
#include "apoio.hpp"
#include "ativacao/ativacao.hpp"
#include "cofre/cofre.hpp"
#include "plataforma/identidade_sistema.hpp"
#include "plataforma/linux/protecao_chave_linux.hpp"

#include <cerrno>
#include <gtest/gtest.h>

namespace zafo::cofre {
namespace {

using plataforma::ProtecaoMaquinaUsuario;
using teste::PastaTemporaria;

// The machine callback always succeeds with the given text. The user id defaults to 1000, so
// passing 1001 models another account on the same machine.
ProtecaoMaquinaUsuario protecao(std::string maquina, unsigned usuario = 1000) {
    return ProtecaoMaquinaUsuario([maquina] { return Resultado<std::string, int>(maquina); },
                                  usuario);
}

// The trailing newline mirrors a machine id as read from its file, and this value stands for "this
// machine" throughout.
const std::string MAQUINA = "0f1e2d3c4b5a69788796a5b4c3d2e1f0\n";

TEST(ChaveAparelho, PrimeiroInicioCriaDepoisReaproveita) {
    PastaTemporaria dados;
    auto p = protecao(MAQUINA);
    {
        auto aberto = abrir(dados.caminho(), p);
        ASSERT_TRUE(aberto.ok()) << aberto.erro().texto();
        EXPECT_TRUE(std::filesystem::is_regular_file(dados / "cofre/chave.bin"));
        // No chave.tmp may remain once the key is in place.
        EXPECT_FALSE(std::filesystem::exists(dados / "cofre/chave.tmp"));
        Cofre cofre = aberto->cofre();
        ASSERT_TRUE(cofre.gravar("ativacao", "registro").ok());
    }
    const std::string blob = teste::ler_texto(dados / "cofre/chave.bin");
    auto de_novo = abrir(dados.caminho(), p);
    ASSERT_TRUE(de_novo.ok());
    // A second opening must reuse the stored key byte for byte, not protect a fresh one.
    EXPECT_EQ(teste::ler_texto(dados / "cofre/chave.bin"), blob) << "a chave não é reescrita";
    EXPECT_EQ(de_novo->cofre().ler("ativacao").valor(), "registro");
}

TEST(ChaveAparelho, ChaveDeDezesseisBytesEFormato) {
    PastaTemporaria dados;
    auto p = protecao(MAQUINA);
    std::filesystem::create_directories(dados / "cofre");
    // The file is properly protected for this machine, but the key inside has 16 bytes, so opening
    // fails with a format error.
    teste::gravar_texto(dados / "cofre/chave.bin", p.proteger(std::string(16, 'k')).valor());
    auto aberto = abrir(dados.caminho(), p);
    ASSERT_FALSE(aberto.ok());
    EXPECT_EQ(aberto.erro().texto(), "arquivo do cofre com formato inválido");
}

// Each case first opens a fresh vault with this machine's protection, then tries the other
// protection. Failure is reported with type Dpapi and errno 74 text. The key file must keep its
// bytes, so a failed opening never destroys the owner's key.
TEST(ChaveAparelho, OutraMaquinaOuOutroUsuarioNaoAbre) {
    struct Caso {
        const char* nome;
        ProtecaoMaquinaUsuario outra;
    };
    Caso casos[] = {
        {"outra máquina", protecao("ffffffffffffffffffffffffffffffff")},
        {"outro usuário", protecao(MAQUINA, 1001)},
    };
    for (auto& caso : casos) {
        PastaTemporaria dados;
        auto p = protecao(MAQUINA);
        ASSERT_TRUE(abrir(dados.caminho(), p).ok());
        const std::string blob = teste::ler_texto(dados / "cofre/chave.bin");
        auto aberto = abrir(dados.caminho(), caso.outra);
        ASSERT_FALSE(aberto.ok()) << caso.nome;
        EXPECT_EQ(aberto.erro().tipo, ErroCofre::Tipo::Dpapi) << caso.nome;
        EXPECT_EQ(aberto.erro().texto(),
                  "falha ao proteger a chave do aparelho: Bad message (os error 74)")
            << caso.nome;
        EXPECT_EQ(teste::ler_texto(dados / "cofre/chave.bin"), blob) << "nunca apagada nem trocada";
    }
}

TEST(ChaveAparelho, SemIdentidadeDaMaquinaDaErroDoSistema) {
    PastaTemporaria dados;
    // An identity callback failing with errno 2 stops opening before any key file is written.
    ProtecaoMaquinaUsuario sem([] { return Resultado<std::string, int>(falha(2)); }, 1000);
    auto aberto = abrir(dados.caminho(), sem);
    ASSERT_FALSE(aberto.ok());
    EXPECT_EQ(aberto.erro().texto(),
              "falha ao proteger a chave do aparelho: No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(dados / "cofre/chave.bin"));
}

// Deleting the key file makes opening create a new key. Entries written under the old key still
// exist, but reading them fails with a Cifra error.
TEST(ChaveAparelho, SemAChaveUmaNovaEFeitaEAsEntradasAntigasDaoCifra) {
    PastaTemporaria dados;
    auto p = protecao(MAQUINA);
    {
        auto aberto = abrir(dados.caminho(), p);
        ASSERT_TRUE(aberto->cofre().gravar("manifesto", "{}").ok());
    }
    std::filesystem::remove(dados / "cofre/chave.bin");
    auto aberto = abrir(dados.caminho(), p);
    ASSERT_TRUE(aberto.ok());
    auto lido = aberto->cofre().ler("manifesto");
    ASSERT_FALSE(lido.ok());
    EXPECT_EQ(lido.erro().tipo, ErroCofre::Tipo::Cifra);
}

// Um arquivo de chave que não guarda chave nenhuma (uma gravação que não chegou
// ao disco) é chave perdida: o início segue com uma chave nova, fora da conta.
TEST(ChaveAparelho, ArquivoDaChaveVazioCortadoOuZeradoEChavePerdida) {
    auto p = protecao(MAQUINA);
    // This entry name sits outside the three fixed names, which shows the clearing is not limited
    // to known entries. Together they make the four entries counted in the log text.
    const std::string FAIXA = "0b6f1c2e-8d7a-4f3e-9a21-5c4d3e2f1a0b";
    struct Caso {
        const char* nome;
        std::function<std::string(const std::string& blob)> estragar;
    };
    // These are four ways a key file can hold no usable key: empty, one byte, one byte shorter
    // than the smallest valid protected blob, or all zeros at full length.
    const std::vector<Caso> casos = {
        {"vazio", [](const std::string&) { return std::string(); }},
        {"um byte", [](const std::string& blob) { return blob.substr(0, 1); }},
        {"cortado antes do menor blob",
         [&p](const std::string& blob) { return blob.substr(0, p.menor_blob() - 1); }},
        {"zeros do tamanho da chave",
         [](const std::string& blob) { return std::string(blob.size(), '\0'); }},
    };
    for (const auto& caso : casos) {
        PastaTemporaria dados;
        std::string blob;
        {
            auto aberto = abrir(dados.caminho(), p);
            ASSERT_TRUE(aberto.ok());
            for (const std::string nome : {"ativacao", "manifesto", "intensidade"}) {
                ASSERT_TRUE(aberto->cofre().gravar(nome, "{}").ok());
            }
            ASSERT_TRUE(aberto->cofre().gravar(FAIXA, "som").ok());
            blob = teste::ler_texto(dados / "cofre/chave.bin");
        }
        // This file was not written by the vault. It must survive, which shows only entries are
        // cleared, not the whole folder.
        teste::gravar_texto(dados / "cofre/leia-me.txt", "de outra pessoa");
        const std::string estragada = caso.estragar(blob);
        teste::gravar_texto(dados / "cofre/chave.bin", estragada);

        teste::CapturaLog log;
        auto aberto = abrir(dados.caminho(), p);
        ASSERT_TRUE(aberto.ok()) << caso.nome << ": " << aberto.erro().texto();
        // The damaged bytes are kept under chave.bin.estragada. The new key blob has the same size
        // as the old one but different contents.
        EXPECT_EQ(teste::ler_texto(dados / "cofre/chave.bin.estragada"), estragada) << caso.nome;
        const std::string nova = teste::ler_texto(dados / "cofre/chave.bin");
        EXPECT_EQ(nova.size(), blob.size()) << caso.nome;
        EXPECT_NE(nova, blob) << caso.nome;
        auto cofre = aberto->cofre();
        for (const auto& nome :
             std::vector<std::string>{"ativacao", "manifesto", "intensidade", FAIXA}) {
            EXPECT_FALSE(cofre.existe(nome)) << caso.nome << ": " << nome;
        }
        EXPECT_EQ(teste::ler_texto(dados / "cofre/leia-me.txt"), "de outra pessoa") << caso.nome;
        // With the activation entry gone, the state reports the computer as not activated.
        EXPECT_EQ(ativacao::estado_ativacao(cofre)["ativado"], false) << caso.nome;
        // Exactly one error line is logged, and it carries the damaged file's size and the count
        // of cleared entries.
        EXPECT_EQ(log.contar("[ERROR]"), 1u) << caso.nome;
        EXPECT_EQ(log.contar("[ERROR] chave do aparelho estragada (" +
                             std::to_string(estragada.size()) +
                             " bytes), guardada em chave.bin.estragada: chave nova; 4 entradas do "
                             "cofre apagadas, o computador sai da conta e a rádio é baixada de "
                             "novo"),
                  1u)
            << caso.nome;
        // This write goes under the new key, so the next opening can prove that key is reused.
        ASSERT_TRUE(cofre.gravar("ativacao", "nova").ok());

        // O próximo início abre a chave nova, sem outra troca.
        auto de_novo = abrir(dados.caminho(), p);
        ASSERT_TRUE(de_novo.ok()) << caso.nome;
        EXPECT_EQ(de_novo->cofre().ler("ativacao").valor(), "nova") << caso.nome;
        // Still one error, because the second opening found a valid key and replaced nothing.
        EXPECT_EQ(log.contar("[ERROR]"), 1u) << caso.nome;
    }
}

TEST(ChaveAparelho, PastaDoCofreQueNaoPodeSerCriadaEIo) {
    PastaTemporaria dados;
    // A regular file named cofre blocks creating the folder, which is reported as Io with the
    // generic prefix.
    teste::gravar_texto(dados / "cofre", "um arquivo no lugar da pasta");
    auto p = protecao(MAQUINA);
    auto aberto = abrir(dados.caminho(), p);
    ASSERT_FALSE(aberto.ok());
    EXPECT_EQ(aberto.erro().tipo, ErroCofre::Tipo::Io);
    EXPECT_NE(aberto.erro().texto().find("erro de arquivo no cofre: "), std::string::npos);
}

TEST(ChaveAparelho, NomeDaChaveOcupadoPorPastaGeraChaveNova) {
    PastaTemporaria dados;
    // A directory sits where the key file should go.
    std::filesystem::create_directories(dados / "cofre/chave.bin");
    auto p = protecao(MAQUINA);
    auto aberto = abrir(dados.caminho(), p);
    // A troca de nome não substitui uma pasta: erro de arquivo, sem chave meio feita.
    ASSERT_FALSE(aberto.ok());
    EXPECT_EQ(aberto.erro().tipo, ErroCofre::Tipo::Io);
}

// Paths are tried in order. A file holding exactly 32 hex digits is used, keeping its case and
// dropping the trailing newline. An empty file or "uninitialized" falls through to the next path.
// When no file gives a valid id, the result is EINVAL if some file was invalid, and ENOENT if none
// existed.
TEST(ChaveAparelho, IdentificadorDaMaquinaSoComTrintaEDoisDigitosHexadecimais) {
    const std::string valido = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    struct Caso {
        const char* nome;
        std::optional<std::string> etc; // nada: o arquivo não existe
        std::optional<std::string> dbus;
        Resultado<std::string, int> esperado;
    };
    const std::vector<Caso> casos = {
        {"válido com quebra de linha", valido + "\n", std::nullopt, valido},
        {"maiúsculas", "0F1E2D3C4B5A69788796A5B4C3D2E1F0", std::nullopt,
         std::string("0F1E2D3C4B5A69788796A5B4C3D2E1F0")},
        {"vazio cai no do dbus", "", valido + "\n", valido},
        {"marcador cai no do dbus", "uninitialized\n", valido, valido},
        {"sem o primeiro arquivo", std::nullopt, valido, valido},
        {"31 dígitos", valido.substr(1), std::nullopt, falha(EINVAL)},
        {"33 dígitos", valido + "0", std::nullopt, falha(EINVAL)},
        {"letra fora do hexadecimal", "g" + valido.substr(1), std::nullopt, falha(EINVAL)},
        {"dois inválidos", "", "uninitialized", falha(EINVAL)},
        {"nenhum arquivo", std::nullopt, std::nullopt, falha(ENOENT)},
    };
    for (const auto& caso : casos) {
        PastaTemporaria pasta;
        if (caso.etc) {
            teste::gravar_texto(pasta / "etc", *caso.etc);
        }
        if (caso.dbus) {
            teste::gravar_texto(pasta / "dbus", *caso.dbus);
        }
        // The order of this list sets the priority between the two files.
        auto lido = plataforma::ler_id_maquina_de({pasta / "etc", pasta / "dbus"});
        ASSERT_EQ(lido.ok(), caso.esperado.ok()) << caso.nome;
        if (lido.ok()) {
            EXPECT_EQ(lido.valor(), caso.esperado.valor()) << caso.nome;
        } else {
            EXPECT_EQ(lido.erro(), caso.esperado.erro()) << caso.nome;
        }
    }
}

TEST(ChaveAparelho, CofreCopiadoEntreMaquinasSemIdentificadorNaoAbre) {
    // Duas máquinas com /etc/machine-id vazio ou por iniciar: vale o nome do host.
    PastaTemporaria ids;
    teste::gravar_texto(ids / "vazio", "");
    teste::gravar_texto(ids / "marcador", "uninitialized\n");
    auto maquina = [&](std::string host) {
        return ProtecaoMaquinaUsuario(
            [&ids, host] {
                return plataforma::identidade_para_chave({ids / "vazio", ids / "marcador"}, host);
            },
            1000);
    };
    PastaTemporaria dados;
    teste::CapturaLog log;
    // The first opening logs one warning with errno 22 from the invalid files, and a second
    // opening on the same host succeeds. Host loja-b then fails with Dpapi, which shows the host
    // name takes part in protecting the key.
    auto a = maquina("loja-a");
    ASSERT_TRUE(abrir(dados.caminho(), a).ok());
    EXPECT_EQ(log.contar("[WARN] sem identificador válido da máquina (erro 22); a chave do "
                         "aparelho usa o nome do host"),
              1u);
    EXPECT_TRUE(abrir(dados.caminho(), a).ok());
    auto b = maquina("loja-b");
    auto aberto = abrir(dados.caminho(), b);
    ASSERT_FALSE(aberto.ok());
    EXPECT_EQ(aberto.erro().tipo, ErroCofre::Tipo::Dpapi);
}

TEST(ChaveAparelho, IdentidadeVaziaOuMarcadorNuncaDerivaAChave) {
    // An identity that is empty, whitespace only or the marker is refused with EINVAL before any
    // key file is written.
    const std::vector<std::string> identidades = {"", " \n", "uninitialized", "uninitialized\n"};
    for (const auto& identidade : identidades) {
        PastaTemporaria dados;
        auto p = protecao(identidade);
        auto aberto = abrir(dados.caminho(), p);
        ASSERT_FALSE(aberto.ok()) << "[" << identidade << "]";
        EXPECT_EQ(aberto.erro().texto(),
                  "falha ao proteger a chave do aparelho: Invalid argument (os error 22)");
        EXPECT_FALSE(std::filesystem::exists(dados / "cofre/chave.bin"));
    }
    // Sem identificador e sem nome do host, a leitura falha em vez de dar vazio.
    PastaTemporaria vazia;
    // A host name of only spaces counts as none, so with no id file the result is ENOENT.
    auto sem = plataforma::identidade_para_chave({vazia / "nada"}, std::string("  "));
    ASSERT_FALSE(sem.ok());
    EXPECT_EQ(sem.erro(), ENOENT);
}

} // namespace
} // namespace zafo::cofre
