// Importação de pasta contra um cofre de verdade, numa pasta montada no teste.
#include "apoio.hpp"
#include "apoio_cofre.hpp"
#include "base/hash.hpp"
#include "base/json.hpp"
#include "cofre/manifesto_guardado.hpp"
#include "sincronizacao/importacao.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#ifdef _WIN32
#include "plataforma/windows/windows_incluir.hpp"

#include <winioctl.h>
#else
#include <sys/stat.h>
#endif

namespace zafo::sincronizacao {
namespace {

namespace fs = std::filesystem;
using teste::CapturaLog;
using teste::PastaTemporaria;

// Um nome que o sistema guarda mas que não é texto: bytes que não são UTF-8 no
// Linux, um substituto UTF-16 solto no Windows.
fs::path nome_invalido(const std::string& antes, const std::string& depois) {
#ifdef _WIN32
    // Each char of `antes` and `depois` is widened on its own, so both must be ASCII, as every
    // caller here passes; the high surrogate 0xD800 has no low surrogate after it, so the name is
    // not valid UTF-16.
    return fs::path(std::wstring(antes.begin(), antes.end()) + L"\xD800" +
                    std::wstring(depois.begin(), depois.end()));
#else
    // The bytes 0xFF and 0xFE never occur in valid UTF-8, so the name stays undecodable whatever
    // `antes` and `depois` hold.
    return fs::path(antes + "\xff\xfe" + depois);
#endif
}

// Each test gets an empty source folder `origem_` to fill with `arquivo` and a separate data
// folder whose `cofre` subfolder holds the vault, so imports never see the vault's own files.
class ImportacaoTeste : public ::testing::Test {
protected:
    cofre::Cofre cofre() { return cofre_.cofre(); }

    // `relativo` em UTF-8 também no Windows, onde o texto estreito de um
    // caminho seria lido na página de código do sistema.
    fs::path arquivo(const std::string& relativo, const std::string& conteudo) {
        auto caminho =
            origem_.caminho() / fs::path(std::u8string(relativo.begin(), relativo.end()));
        // Nested relative names such as "sub/Canção.flac" need their folders created before
        // writing.
        fs::create_directories(caminho.parent_path());
        teste::gravar_texto(caminho, conteudo);
        return caminho;
    }
    // The system lister is the default; tests pass their own to fix the visiting order or to make
    // one folder fail to list.
    Resultado<Json, std::string> importar(const ListarPasta& listar = listar_pasta_sistema) {
        return importar_pasta(cofre(), origem_.caminho(), listar);
    }
    // Reads the index entry straight from the vault; `.valor()` assumes an import has already
    // stored it.
    Json indice() { return Json::parse(cofre().ler(cofre::ENTRADA_INDICE).valor()); }

    PastaTemporaria origem_;
    PastaTemporaria dados_;
    // Members are initialized in declaration order, so `dados_` must come before `cofre_pasta_`,
    // and that before `cofre_`.
    fs::path cofre_pasta_ = dados_.caminho() / "cofre";
    teste::CofreDeTeste cofre_{cofre_pasta_};
};

TEST_F(ImportacaoTeste, ArquivosDaPastaViramFaixasDoIndice) {
    arquivo("Banda - Canção.MP3", "som-1");
    arquivo("sub/Canção.flac", "som-2");
    arquivo("sub/notas.txt", "não é áudio");
    arquivo("sem-extensao", "som-3");
    arquivo(".mp3", "oculto, sem extensão");
    arquivo("Outra - .ogg", "mesmo som");
    arquivo("Outra cópia.opus", "mesmo som");
    arquivo(" - .wav", "dois vazios");
    arquivo("vazio.m4a", "");
    CapturaLog log;
    auto r = importar();
    ASSERT_TRUE(r) << r.erro();
    const Json& faixas = r.valor()["faixas"];
    std::map<std::string, Json> por_formato;
    for (const auto& f : faixas) {
        por_formato[f["formato"].get<std::string>()] = f;
    }
    // Of the nine files, the .txt, the name with no extension and ".mp3" (a hidden name with no
    // extension) are never candidates; of the six left, the .opus repeats the .ogg's content and
    // the .m4a is empty, leaving 4 new and 2 ignored.
    EXPECT_EQ(r.valor()["novas"], 4);
    EXPECT_EQ(r.valor()["ignoradas"], 2) << "o mesmo som com outro nome e o arquivo vazio";
    ASSERT_EQ(faixas.size(), 4u);
    // The id is the SHA-256 of the content, `tamanho` is its 5 bytes, the upper-case extension
    // comes out lower-case, and "Banda - Canção" splits into artist and title.
    EXPECT_EQ(por_formato["mp3"].dump(), Json({{"id", sha256_hex("som-1")},
                                               {"titulo", "Canção"},
                                               {"artista", "Banda"},
                                               {"formato", "mp3"},
                                               {"tamanho", 5}})
                                             .dump());
    // With no " - " in the name, the artist is JSON null, not an empty string.
    EXPECT_EQ(por_formato["flac"]["artista"], nullptr);
    EXPECT_EQ(por_formato["flac"]["titulo"], "Canção");
    // " - .wav" splits into two empty parts, and both are kept as empty strings.
    EXPECT_EQ(por_formato["wav"]["titulo"], "");
    EXPECT_EQ(por_formato["wav"]["artista"], "");
    EXPECT_EQ(faixas.dump(), indice().dump()) << "o índice guardado é o da resposta";
    for (const auto& f : faixas) {
        EXPECT_TRUE(cofre().existe(f["id"].get<std::string>()));
    }
    EXPECT_EQ(cofre().ler(sha256_hex("som-2")).valor(), "som-2");
    // The summary is logged exactly once, with the same counts as the response.
    EXPECT_EQ(log.contar("[INFO] importação: 4 novas, 2 ignoradas, 4 no total"), 1u);

    // A mesma pasta de novo: nada novo, tudo ignorado, índice igual.
    auto de_novo = importar();
    ASSERT_TRUE(de_novo);
    EXPECT_EQ(de_novo.valor()["novas"], 0);
    // On the second run all six candidates are ignored: the four already stored plus the same two
    // as before.
    EXPECT_EQ(de_novo.valor()["ignoradas"], 6);
    EXPECT_EQ(de_novo.valor()["faixas"].dump(), faixas.dump());
}

// 83'886'080 is 80 × 1024 × 1024, so the limit itself is accepted and one byte more is refused.
TEST_F(ImportacaoTeste, LimitesDeTamanho) {
    // O limite (80 MiB) em bytes escritos aqui, não pela constante do código:
    // um erro de digitação nela não passa.
    struct Caso {
        std::string nome;
        std::uint64_t tamanho;
        bool entra;
    };
    for (const Caso& c : {Caso{"um-byte.mp3", 1, true}, Caso{"no-limite.mp3", 83'886'080, true},
                          Caso{"um-a-mais.mp3", 83'886'081, false}}) {
        // Esparso: o tamanho sem ocupar o disco; um byte marca cada arquivo.
        auto caminho = arquivo(c.nome, c.nome.substr(0, 1));
        // Growing the file pads it with zero bytes, so files that start with the same letter still
        // differ in content, and so in id, through their lengths.
        fs::resize_file(caminho, c.tamanho);
    }
    auto r = importar();
    ASSERT_TRUE(r) << r.erro();
    EXPECT_EQ(r.valor()["novas"], 2);
    // An oversized audio file counts as ignored, unlike a non-audio name, which is never counted.
    EXPECT_EQ(r.valor()["ignoradas"], 1);
    std::set<std::uint64_t> tamanhos;
    for (const auto& f : r.valor()["faixas"]) {
        tamanhos.insert(f["tamanho"].get<std::uint64_t>());
    }
    EXPECT_EQ(tamanhos, (std::set<std::uint64_t>{1, 83'886'080}));
}

// Sob o wine, criar e importar 5003 arquivos leva minutos; a conta não
// depende do sistema, e o Linux a confere.
#ifndef _WIN32
TEST_F(ImportacaoTeste, ParaDepoisDeCincoMilArquivos) {
    // Three files past the cap of 5000, all with distinct content, so every collected file is new.
    for (int i = 0; i < 5003; ++i) {
        arquivo("a/" + std::to_string(i) + ".ogg", "som " + std::to_string(i));
    }
    auto coletados = coletar_audio(origem_.caminho(), listar_pasta_sistema);
    // Collection itself stops at 5000; the import then stores exactly those, with none left to
    // ignore.
    EXPECT_EQ(coletados.size(), 5000u);
    auto r = importar();
    ASSERT_TRUE(r) << r.erro();
    EXPECT_EQ(r.valor()["novas"], 5000);
    EXPECT_EQ(r.valor()["ignoradas"], 0);
}
#endif

#ifndef _WIN32
// With the reversed listing the root yields "x" before "3.mp3", and "x" yields y, volta,
// atalho.mp3 and 1.mp3; y is walked fully first, the folder link is skipped and the file link is
// kept, which gives the expected order.
TEST_F(ImportacaoTeste, CaminhadaEmProfundidadeNaOrdemDaListagemSemSeguirAtalhoDePasta) {
    arquivo("x/1.mp3", "1");
    arquivo("x/y/2.mp3", "2");
    arquivo("3.mp3", "3");
    // A link back to the root would make the walk loop if followed.
    fs::create_directory_symlink(origem_.caminho(), origem_.caminho() / "x" / "volta");
    // A link to a file is collected like a file, so "x/atalho.mp3" appears in the result.
    fs::create_symlink(origem_.caminho() / "3.mp3", origem_.caminho() / "x" / "atalho.mp3");
    // A ordem vem da listagem: a do teste põe os itens de cada pasta ao contrário.
    ListarPasta ao_contrario = [](const fs::path& p) {
        auto itens = listar_pasta_sistema(p);
        if (itens) {
            std::sort(itens->begin(), itens->end(),
                      [](const auto& a, const auto& b) { return a.caminho > b.caminho; });
        }
        return itens;
    };
    auto coletados = coletar_audio(origem_.caminho(), ao_contrario);
    std::vector<std::string> relativos;
    for (const auto& c : coletados) {
        // generic_string uses '/' as separator, so the expected strings hold on any system.
        relativos.push_back(c.lexically_relative(origem_.caminho()).generic_string());
    }
    EXPECT_EQ(relativos,
              (std::vector<std::string>{"x/y/2.mp3", "x/atalho.mp3", "x/1.mp3", "3.mp3"}));
}
#endif

#ifdef _WIN32
// Uma junção (link de pasta) em `link` para `alvo`; false onde o sistema não
// cria pontos de nova análise (o wine 8 responde "não suportado").
bool criar_link_de_pasta(const fs::path& alvo, const fs::path& link) {
    // Mirrors the mount-point layout of a reparse buffer: tag, data length and reserved word, then
    // byte offsets and lengths of the substitute and print names inside one wide-char buffer.
    struct Montagem {
        DWORD etiqueta;
        WORD tamanho;
        WORD reservado;
        WORD nome_inicio, nome_tamanho, exibido_inicio, exibido_tamanho;
        wchar_t nomes[1024];
    };
    const std::wstring nome = L"\\??\\" + alvo.native();
    Montagem m{};
    m.etiqueta = IO_REPARSE_TAG_MOUNT_POINT;
    m.nome_tamanho = static_cast<WORD>(nome.size() * sizeof(wchar_t));
    // The print name starts after the substitute name and its null wchar; offsets and lengths are
    // in bytes, not chars.
    m.exibido_inicio = static_cast<WORD>(m.nome_tamanho + sizeof(wchar_t));
    m.exibido_tamanho = static_cast<WORD>(alvo.native().size() * sizeof(wchar_t));
    std::copy(nome.begin(), nome.end(), m.nomes);
    std::copy(alvo.native().begin(), alvo.native().end(), m.nomes + nome.size() + 1);
    m.tamanho = static_cast<WORD>(8 + m.exibido_inicio + m.exibido_tamanho + sizeof(wchar_t));
    // A junction is set on an existing empty directory, which is created first.
    if (CreateDirectoryW(link.c_str(), nullptr)) {
        HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        DWORD n = 0;
        BOOL ok =
            h != INVALID_HANDLE_VALUE && DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &m,
                                                         8u + m.tamanho, nullptr, 0, &n, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
        if (ok) {
            return true;
        }
        // On failure the plain folder is removed, so the test does not walk an ordinary empty
        // directory.
        RemoveDirectoryW(link.c_str());
    }
    return false;
}

TEST_F(ImportacaoTeste, LinkOuJuncaoDePastaNaoESeguido) {
    arquivo("x/1.mp3", "1");
    arquivo("3.mp3", "3");
    if (!criar_link_de_pasta(origem_.caminho(), origem_.caminho() / "x" / "volta")) {
        GTEST_SKIP() << "este sistema não cria junções (o wine 8); só o Windows de verdade mostra";
    }
    auto itens = listar_pasta_sistema(origem_.caminho() / "x");
    ASSERT_TRUE(itens);
    std::map<std::string, ItemPasta::Tipo> tipos;
    for (const auto& item : *itens) {
        tipos[item.caminho.filename().string()] = item.tipo;
    }
    // The junction is listed as `outro`, not as a folder, which is what keeps the collection from
    // entering it.
    EXPECT_EQ(tipos, (std::map<std::string, ItemPasta::Tipo>{{"1.mp3", ItemPasta::Tipo::arquivo},
                                                             {"volta", ItemPasta::Tipo::outro}}));
    std::set<std::string> relativos;
    for (const auto& c : coletar_audio(origem_.caminho(), listar_pasta_sistema)) {
        relativos.insert(c.lexically_relative(origem_.caminho()).generic_string());
    }
    EXPECT_EQ(relativos, (std::set<std::string>{"x/1.mp3", "3.mp3"}));
}
#endif

TEST_F(ImportacaoTeste, PastaQueNaoSeListaNaoContribui) {
    arquivo("boa/1.mp3", "1");
    arquivo("trancada/2.mp3", "2");
    // Como root, permissões não trancam: a listagem falha pela função injetada.
    ListarPasta listar = [this](const fs::path& p) -> std::optional<std::vector<ItemPasta>> {
        // Only this one folder fails to list; every other folder uses the system listing.
        if (p == origem_.caminho() / "trancada") {
            return std::nullopt;
        }
        return listar_pasta_sistema(p);
    };
    auto r = importar(listar);
    ASSERT_TRUE(r) << r.erro();
    // The locked folder's file is neither new nor ignored, since it is never seen.
    EXPECT_EQ(r.valor()["novas"], 1);
    EXPECT_EQ(r.valor()["ignoradas"], 0);

    // A missing root folder is not an error: nothing is collected and the index keeps the one
    // track from the first import.
    auto inexistente = importar_pasta(cofre(), origem_.caminho() / "não-existe");
    ASSERT_TRUE(inexistente);
    EXPECT_EQ(inexistente.valor()["novas"], 0);
    EXPECT_EQ(inexistente.valor()["faixas"].size(), 1u) << "o índice fica como estava";
}

TEST_F(ImportacaoTeste, CofreQueFalhaNoTerceiroArquivoRecusaEMantemOIndice) {
    arquivo("antes.mp3", "antes");
    ASSERT_TRUE(importar());
    const std::string indice_antes = indice().dump();
    arquivo("z/1.mp3", "um");
    arquivo("z/2.mp3", "dois");
    arquivo("z/3.mp3", "três");
    // O temporário da terceira entrada é uma pasta: a gravação dela falha.
    fs::create_directory(cofre_pasta_ / (sha256_hex("três") + ".tmp"));
    // Ascending order makes 1.mp3, 2.mp3, 3.mp3 the order of writing, so "três" is the third entry
    // and fails after two succeed.
    ListarPasta em_ordem = [](const fs::path& p) {
        auto itens = listar_pasta_sistema(p);
        if (itens) {
            std::sort(itens->begin(), itens->end(),
                      [](const auto& a, const auto& b) { return a.caminho < b.caminho; });
        }
        return itens;
    };
    auto r = importar_pasta(cofre(), origem_.caminho() / "z", em_ordem);
    // One failed write rejects the whole import: the index stays as it was, but entries already
    // written are not rolled back.
    ASSERT_FALSE(r);
    EXPECT_NE(r.erro().find("erro de arquivo no cofre: "), std::string::npos) << r.erro();
    EXPECT_EQ(indice().dump(), indice_antes);
    EXPECT_TRUE(cofre().existe(sha256_hex("um"))) << "o que já foi guardado fica no cofre";
    EXPECT_TRUE(cofre().existe(sha256_hex("dois")));
}

#ifndef _WIN32
TEST_F(ImportacaoTeste, FifoComNomeDeAudioNaoEntraNemTrava) {
    auto caminho = origem_.caminho() / "fila.mp3";
    // Opening a FIFO for reading blocks until a writer appears, so the import must tell it apart
    // from a regular file without reading it.
    ASSERT_EQ(::mkfifo(caminho.c_str(), 0600), 0);
    arquivo("bom.mp3", "bom");
    auto r = importar();
    ASSERT_TRUE(r) << r.erro();
    EXPECT_EQ(r.valor()["novas"], 1) << "um FIFO não é arquivo: não entra nem trava";
}
#endif

TEST_F(ImportacaoTeste, NomeQueNaoETextoViraSemTituloEExtensaoInvalidaFicaDeFora) {
    arquivo("boa.mp3", "bom");
    // The extension is still readable ASCII, so this file enters, but its undecodable stem yields
    // "Sem título".
    teste::gravar_texto(origem_.caminho() / nome_invalido("Banda - ", ".mp3"), "sem nome");
    // Here the invalid bytes end the extension, so the file is not audio and is never stored or
    // counted.
    teste::gravar_texto(origem_.caminho() / nome_invalido("extensao.mp", ""), "fora");
    // If the system refused the invalid name, the write above did not create it and the test
    // cannot check anything.
    if (!fs::exists(origem_.caminho() / nome_invalido("Banda - ", ".mp3"))) {
        GTEST_SKIP() << "este sistema não cria nomes com substituto solto (o wine 8); as funções "
                        "do nome e do formato conferem o caso";
    }
    auto r = importar();
    ASSERT_TRUE(r) << r.erro();
    EXPECT_EQ(r.valor()["novas"], 2);
    EXPECT_EQ(r.valor()["ignoradas"], 0) << "a extensão inválida nem entra na conta";
    std::map<std::string, std::string> titulos;
    for (const auto& f : indice()) {
        titulos[f["id"].get<std::string>()] = f["titulo"].get<std::string>();
    }
    EXPECT_EQ(titulos, (std::map<std::string, std::string>{
                           {sha256_hex("bom"), "boa"}, {sha256_hex("sem nome"), "Sem título"}}));
    EXPECT_FALSE(cofre().existe(sha256_hex("fora"))) << "nada no cofre sem entrada no índice";
}

TEST(Importacao, NomeDaFaixa) {
    struct Caso {
        std::string arquivo;
        std::string titulo;
        std::optional<std::string> artista;
    };
    for (const auto& c : {
             // The name splits at the first " - " only, with spaces trimmed from each side; a bare
             // hyphen does not split.
             Caso{"Banda - Canção.mp3", "Canção", "Banda"},
             Caso{"  Banda  -  Canção  .mp3", "Canção", "Banda"},
             Caso{"A - B - C.mp3", "B - C", "A"},
             Caso{"Só título.mp3", "Só título", std::nullopt},
             Caso{" - .mp3", "", ""},
             Caso{"Banda-Canção.mp3", "Banda-Canção", std::nullopt},
         }) {
        auto nome = nome_da_faixa(fs::path(std::u8string(c.arquivo.begin(), c.arquivo.end())));
        EXPECT_EQ(nome.titulo, c.titulo) << c.arquivo;
        EXPECT_EQ(nome.artista, c.artista) << c.arquivo;
    }
    // An undecodable name gives "Sem título" and no artist, even though its readable part holds "
    // - ".
    auto invalido = nome_da_faixa(nome_invalido("Banda - ru", ".mp3"));
    EXPECT_EQ(invalido.titulo, "Sem título");
    EXPECT_EQ(invalido.artista, std::nullopt);
}

TEST(Importacao, FormatosAceitos) {
    struct Caso {
        std::string arquivo;
        std::optional<std::string> formato;
    };
    // The extension is compared case-insensitively and returned lower-case; only the last
    // extension counts, and a name starting with a dot or ending in a dot has none.
    for (const auto& c :
         {Caso{"a.mp3", "mp3"}, Caso{"a.MP3", "mp3"}, Caso{"a.Opus", "opus"},
          Caso{"a.flac", "flac"}, Caso{"a.wav", "wav"}, Caso{"a.aac", "aac"}, Caso{"a.m4a", "m4a"},
          Caso{"a.ogg", "ogg"}, Caso{"a.wma", std::nullopt}, Caso{"a", std::nullopt},
          Caso{".mp3", std::nullopt}, Caso{"a.mp3.txt", std::nullopt}, Caso{"a.", std::nullopt}}) {
        EXPECT_EQ(formato_aceito(c.arquivo), c.formato) << c.arquivo;
    }
    EXPECT_EQ(formato_aceito(nome_invalido("a.mp", "")), std::nullopt);
    // Only the extension decides the format, so invalid bytes in the stem do not matter.
    EXPECT_EQ(formato_aceito(nome_invalido("", ".mp3")), "mp3") << "o nome não decide o formato";
}

} // namespace
} // namespace zafo::sincronizacao
