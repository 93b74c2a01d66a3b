// Arquivos que sobrevivem a uma queda de energia: troca inteira, acréscimo,
// pastas só do usuário e limpeza dos temporários que sobraram.
#include "apoio.hpp"
#include "plataforma/arquivos.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zafo::plataforma {
namespace {

using teste::PastaTemporaria;

// lstat inspects a symlink itself rather than its target. The mask keeps the permission and
// special bits and drops the file type.
unsigned modo(const std::filesystem::path& p) {
    struct stat info {};
    EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
    return info.st_mode & 07777;
}

// substituir_arquivo writes through a sibling named with ".tmp" in place of the extension. The
// stale temporary here is longer and has mode 0666, yet the result must contain exactly "novo",
// have the requested mode, and leave no temporary behind.
TEST(Arquivos, SubstituirTrocaInteiraComOModoPedidoESemTemporario) {
    struct Caso {
        bool privado;
        unsigned modo;
    };
    for (auto caso : {Caso{true, 0600}, Caso{false, 0644}}) {
        SCOPED_TRACE(caso.privado);
        PastaTemporaria pasta;
        auto arquivo = pasta / "preferencias.json";
        teste::gravar_texto(arquivo, "antigo e mais comprido");
        // Um temporário de uma troca interrompida, com outro modo e lixo.
        teste::gravar_texto(pasta / "preferencias.tmp", "lixo lixo lixo lixo lixo lixo");
        ::chmod((pasta / "preferencias.tmp").c_str(), 0666);
        ASSERT_TRUE(substituir_arquivo(arquivo, "novo", caso.privado).ok());
        EXPECT_EQ(teste::ler_texto(arquivo), "novo");
        EXPECT_EQ(modo(arquivo), caso.modo);
        EXPECT_FALSE(std::filesystem::exists(pasta / "preferencias.tmp"));
    }
}

// A directory sitting at the temporary's path makes the write fail before the swap. The old
// content stays, and the error text carries the system message and its errno.
TEST(Arquivos, SubstituirQueFalhaDeixaOConteudoAnterior) {
    PastaTemporaria pasta;
    auto arquivo = pasta / "ponte.porta";
    teste::gravar_texto(arquivo, "41234");
    std::filesystem::create_directory(pasta / "ponte.tmp");
    auto r = substituir_arquivo(arquivo, "5", true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro().texto, "Is a directory (os error 21)");
    EXPECT_EQ(teste::ler_texto(arquivo), "41234");
    // Pasta que não existe: o erro do sistema, nada criado.
    auto sem_pasta = substituir_arquivo(pasta / "nao-existe/arquivo", "x");
    ASSERT_FALSE(sem_pasta.ok());
    EXPECT_TRUE(sem_pasta.erro().nao_existe());
}

// The file is created with mode 0600 on first use, and later calls append to it instead of
// truncating.
TEST(Arquivos, AcrescentarCriaSoParaODonoESegueAcrescentando) {
    PastaTemporaria pasta;
    auto fila = pasta / "fila-logs.jsonl";
    ASSERT_TRUE(acrescentar_arquivo(fila, "um\n").ok());
    EXPECT_EQ(modo(fila), 0600u);
    ASSERT_TRUE(acrescentar_arquivo(fila, "dois\n").ok());
    EXPECT_EQ(teste::ler_texto(fila), "um\ndois\n");
    auto r = acrescentar_arquivo(pasta / "nao-existe/fila", "x");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.erro().nao_existe());
}

// With privado set, every level created gets 0700, and an existing folder is also tightened to
// 0700. Without it, an existing folder keeps its mode, and the test expects 0755 for a new one.
TEST(Arquivos, PastasPrivadasSaoCriadasEFechadasSoParaODono) {
    PastaTemporaria pasta;
    auto funda = pasta / "dados/cofre";
    ASSERT_TRUE(criar_pastas(funda, true).ok());
    EXPECT_EQ(modo(pasta / "dados"), 0700u);
    EXPECT_EQ(modo(funda), 0700u);
    // Uma pasta de uma versão anterior, aberta a todos, fica só do dono.
    std::filesystem::create_directory(pasta / "antiga");
    ::chmod((pasta / "antiga").c_str(), 0755);
    ASSERT_TRUE(criar_pastas(pasta / "antiga", true).ok());
    EXPECT_EQ(modo(pasta / "antiga"), 0700u);
    // Sem pedir privacidade, a existente não muda.
    std::filesystem::create_directory(pasta / "publica");
    ::chmod((pasta / "publica").c_str(), 0755);
    ASSERT_TRUE(criar_pastas(pasta / "publica/sub").ok());
    EXPECT_EQ(modo(pasta / "publica"), 0755u);
    EXPECT_EQ(modo(pasta / "publica/sub"), 0755u);
    // Um arquivo no meio do caminho.
    teste::gravar_texto(pasta / "arquivo", "x");
    // A regular file in the middle of the path yields the system's "Not a directory" error.
    auto r = criar_pastas(pasta / "arquivo/sub", true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro().texto, "Not a directory (os error 20)");
}

// Only regular files directly in the folder whose name ends in ".tmp" are removed. That excludes
// "tmp", "notas.tmp.txt", a directory, a symlink and anything inside subfolders, so 3 of the 8
// entries go.
TEST(Arquivos, ApagarTemporariosSoLevaOsArquivosTmpDaPasta) {
    PastaTemporaria pasta;
    struct Entrada {
        const char* nome;
        enum { Arquivo, Pasta, Atalho } tipo;
        bool fica;
    };
    const std::vector<Entrada> entradas = {
        {"preferencias.tmp", Entrada::Arquivo, false},
        {"chave.tmp", Entrada::Arquivo, false},
        {"3f1c2a9e-0000-4000-8000-000000000001.tmp", Entrada::Arquivo, false},
        {"preferencias.json", Entrada::Arquivo, true},
        {"notas.tmp.txt", Entrada::Arquivo, true},
        {"tmp", Entrada::Arquivo, true},
        {"pasta.tmp", Entrada::Pasta, true},
        {"atalho.tmp", Entrada::Atalho, true},
    };
    for (const auto& e : entradas) {
        auto caminho = pasta / e.nome;
        if (e.tipo == Entrada::Arquivo) {
            teste::gravar_texto(caminho, "x");
        } else if (e.tipo == Entrada::Pasta) {
            std::filesystem::create_directory(caminho);
            teste::gravar_texto(caminho / "dentro.tmp", "x");
        } else {
            std::filesystem::create_symlink(pasta / "preferencias.json", caminho);
        }
    }
    auto r = apagar_temporarios(pasta.caminho());
    ASSERT_TRUE(r.ok()) << r.erro().texto;
    EXPECT_EQ(r.valor(), 3u);
    for (const auto& e : entradas) {
        // symlink_status checks the link itself, so "atalho.tmp" counts as present even though it
        // points at a regular file.
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(pasta / e.nome)), e.fica)
            << e.nome;
    }
    EXPECT_TRUE(std::filesystem::exists(pasta / "pasta.tmp/dentro.tmp"));
    // Pasta ausente: nada a apagar.
    auto ausente = apagar_temporarios(pasta / "nao-existe");
    ASSERT_TRUE(ausente.ok());
    EXPECT_EQ(ausente.valor(), 0u);
}

TEST(Arquivos, TamanhoSoDeArquivoRegular) {
    PastaTemporaria pasta;
    teste::gravar_texto(pasta / "cinco", "12345");
    teste::gravar_texto(pasta / "vazio", "");
    // An empty file reports 0, not nullopt. Only non-regular or missing paths give nullopt.
    EXPECT_EQ(tamanho_arquivo(pasta / "cinco"), std::optional<std::uint64_t>(5));
    EXPECT_EQ(tamanho_arquivo(pasta / "vazio"), std::optional<std::uint64_t>(0));
    EXPECT_EQ(tamanho_arquivo(pasta.caminho()), std::nullopt);
    EXPECT_EQ(tamanho_arquivo(pasta / "nao-existe"), std::nullopt);
}

} // namespace
} // namespace zafo::plataforma
