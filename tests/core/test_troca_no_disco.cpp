// A ordem das chamadas que põem a troca de um arquivo no disco. Sem o fsync do
// temporário antes da troca, todo o resto passaria e só uma queda de energia
// mostraria o arquivo vazio; aqui as chamadas do sistema rodam de verdade,
// cada uma anotada antes.
#include "apoio.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/chamadas_de_troca.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#ifdef _WIN32
#include "plataforma/windows/windows_incluir.hpp"
#endif

namespace zafo::plataforma {
namespace {

namespace fs = std::filesystem;
using teste::PastaTemporaria;
using Anotacoes = std::vector<std::string>;

std::string nome(const fs::path& caminho) {
    return caminho.filename().string();
}

#ifdef _WIN32
std::string modos(unsigned long modo) {
    std::string texto;
    if (modo & MOVEFILE_REPLACE_EXISTING) {
        texto += " REPLACE_EXISTING";
    }
    if (modo & MOVEFILE_WRITE_THROUGH) {
        texto += " WRITE_THROUGH";
    }
    if (auto resto = modo & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH); resto != 0) {
        // Com `" " + std::to_string(resto)` o GCC 12 do mingw dá um falso
        // -Wrestrict no insert que o operator+ faz.
        texto.append(" ").append(std::to_string(resto));
    }
    return texto;
}

ChamadasDeTroca anotando(Anotacoes& anotadas) {
    return {
        .gravar_arquivo =
            [&anotadas](void* alca) {
                anotadas.push_back("FlushFileBuffers");
                return chamadas_do_sistema().gravar_arquivo(alca);
            },
        .mover =
            [&anotadas](const fs::path& de, const fs::path& para, unsigned long modo) {
                anotadas.push_back("MoveFileExW " + nome(de) + " " + nome(para) + modos(modo));
                return chamadas_do_sistema().mover(de, para, modo);
            },
    };
}

// MoveFileExW com WRITE_THROUGH só volta com a troca de nome no disco: faz o
// papel do fsync da pasta.
const Anotacoes NO_DISCO = {"FlushFileBuffers",
                            "MoveFileExW dados.tmp dados.json REPLACE_EXISTING WRITE_THROUGH"};
const Anotacoes SEM_ESPERAR = {"MoveFileExW dados.tmp dados.json REPLACE_EXISTING"};
#else
ChamadasDeTroca anotando(Anotacoes& anotadas) {
    return {
        .gravar_arquivo =
            [&anotadas](int descritor) {
                // O arquivo aberto no descritor, pelo nome que o /proc dá a ele.
                auto aberto = fs::read_symlink("/proc/self/fd/" + std::to_string(descritor));
                anotadas.push_back("fsync " + nome(aberto));
                return chamadas_do_sistema().gravar_arquivo(descritor);
            },
        .renomear =
            [&anotadas](const fs::path& de, const fs::path& para) {
                anotadas.push_back("rename " + nome(de) + " " + nome(para));
                return chamadas_do_sistema().renomear(de, para);
            },
        .gravar_pasta =
            [&anotadas](const fs::path& pasta) {
                anotadas.push_back("fsync da pasta " + nome(pasta));
                return chamadas_do_sistema().gravar_pasta(pasta);
            },
    };
}

const Anotacoes NO_DISCO = {"fsync dados.tmp", "rename dados.tmp dados.json",
                            "fsync da pasta estado"};
const Anotacoes SEM_ESPERAR = {"rename dados.tmp dados.json"};
#endif

using Substituir = Resultado<void, ErroSistema> (*)(const fs::path&, std::string_view, bool,
                                                    const ChamadasDeTroca&);

TEST(TrocaNoDisco, CadaTrocaFazAsChamadasDoDiscoNaOrdem) {
    struct Caso {
        const char* nome;
        Substituir substituir;
        const Anotacoes& esperadas;
    };
    for (const Caso& caso :
         {Caso{"substituir_arquivo", substituir_arquivo, NO_DISCO},
          Caso{"substituir_arquivo_sem_esperar", substituir_arquivo_sem_esperar, SEM_ESPERAR}}) {
        SCOPED_TRACE(caso.nome);
        PastaTemporaria pasta;
        auto arquivo = pasta / "estado" / "dados.json";
        fs::create_directory(arquivo.parent_path());
        teste::gravar_texto(arquivo, "antigo");
        Anotacoes anotadas;
        auto r = caso.substituir(arquivo, "novo", true, anotando(anotadas));
        ASSERT_TRUE(r.ok()) << r.erro().texto;
        EXPECT_EQ(anotadas, caso.esperadas);
        EXPECT_EQ(teste::ler_texto(arquivo), "novo");
        EXPECT_FALSE(fs::exists(caminho_temporario(arquivo)));
    }
}

} // namespace
} // namespace zafo::plataforma
