// A camada de plataforma do Windows de verdade: DPAPI, registro, pastas
// conhecidas, mutex e pipe nomeados. Roda sob o wine64 num prefixo próprio.
#include "apoio.hpp"
#include "cofre/cofre.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/identidade_sistema.hpp"
#include "plataforma/inicio_automatico.hpp"
#include "plataforma/instalador.hpp"
#include "plataforma/instancia_unica.hpp"
#include "plataforma/pastas.hpp"
#include "plataforma/protecao_chave.hpp"
#include "plataforma/proxy_sistema.hpp"
#include "plataforma/windows/windows_incluir.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace zafo {
namespace {

using teste::PastaTemporaria;

// Troca uma variável de ambiente enquanto existe.
class Ambiente {
public:
    // The first call passes a null buffer to get the size, which counts the terminating null, so
    // after the read the string is cut to n - 1. tinha_ separates an unset variable from an empty
    // one, so the destructor knows whether to restore or delete.
    Ambiente(const wchar_t* nome, const wchar_t* valor) : nome_(nome) {
        DWORD n = GetEnvironmentVariableW(nome, nullptr, 0);
        if (n > 0) {
            antigo_.resize(n);
            GetEnvironmentVariableW(nome, antigo_.data(), n);
            antigo_.resize(n - 1);
            tinha_ = true;
        }
        // A null valor removes the variable for as long as this object lives.
        SetEnvironmentVariableW(nome, valor);
    }
    ~Ambiente() { SetEnvironmentVariableW(nome_, tinha_ ? antigo_.c_str() : nullptr); }

private:
    // Only the pointer is kept, so the name must outlive the object.
    const wchar_t* nome_;
    std::wstring antigo_;
    bool tinha_ = false;
};

// Reads a value under HKEY_CURRENT_USER into a zeroed buffer of 1024 characters. tamanho is in
// bytes and comes back as the number of bytes written. Any failure, including a missing key or
// value, gives nullopt.
std::optional<std::wstring> ler_registro(const wchar_t* chave, const wchar_t* valor,
                                         DWORD tipos = RRF_RT_REG_SZ) {
    wchar_t buffer[1024] = {};
    DWORD tamanho = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, chave, valor, tipos, nullptr, buffer, &tamanho) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    // Binary data is packed as is into the wide string, two bytes per character, so callers
    // reinterpret data() as raw bytes.
    if (tipos == RRF_RT_REG_BINARY) {
        return std::wstring(reinterpret_cast<const wchar_t*>(buffer), tamanho / sizeof(wchar_t));
    }
    return std::wstring(buffer);
}

// Without the override, the folder is br.com.zafo.player under the user's LocalAppData, with logs
// below it. With ZAFO_PASTA_DADOS set, its value is used exactly as given, accents included.
TEST(PlataformaWindows, PastaDeDadosNoLocalAppData) {
    {
        Ambiente sem(L"ZAFO_PASTA_DADOS", nullptr);
        auto pasta = plataforma::pasta_dados();
        ASSERT_TRUE(pasta.ok()) << pasta.erro();
        wchar_t* local = nullptr;
        ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)));
        std::filesystem::path esperado = std::filesystem::path(local) / "br.com.zafo.player";
        CoTaskMemFree(local);
        EXPECT_EQ(pasta.valor(), esperado);
        EXPECT_EQ(plataforma::pasta_logs(pasta.valor()), esperado / "logs");
    }
    Ambiente forcada(L"ZAFO_PASTA_DADOS", L"C:\\dados\\zafo ação");
    EXPECT_EQ(plataforma::pasta_dados().valor(), std::filesystem::path(L"C:\\dados\\zafo ação"));
}

TEST(PlataformaWindows, DpapiIdaEVoltaEErroComTextoDoSistema) {
    auto protecao = plataforma::protecao_do_sistema();
    const std::string segredo(32, '\x7f');
    auto blob = protecao->proteger(segredo);
    ASSERT_TRUE(blob.ok()) << blob.erro();
    EXPECT_NE(blob.valor(), segredo);
    EXPECT_EQ(protecao->desproteger(blob.valor()).valor(), segredo);

    // No fim do blob fica a assinatura que o DPAPI confere.
    std::string estragado = blob.valor();
    // Changing one byte near the end must make unprotecting fail, with an error that is the system
    // text followed by "(os error N)".
    estragado[estragado.size() - 5] ^= 0x40;
    auto r = protecao->desproteger(estragado);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(std::regex_search(r.erro(), std::regex(R"(^.+ \(os error [0-9]+\)$)"))) << r.erro();
}

TEST(PlataformaWindows, ChaveDoAparelhoPeloDpapi) {
    PastaTemporaria dados;
    auto protecao = plataforma::protecao_do_sistema();
    cofre::TravasPorNome travas;
    {
        // The inner scope closes the first Cofre before the key file is read and the folder
        // reopened.
        auto aberto = cofre::abrir(dados.caminho(), *protecao);
        ASSERT_TRUE(aberto.ok()) << aberto.erro().texto();
        cofre::Cofre c(aberto->pasta, aberto->cifra, travas);
        ASSERT_TRUE(c.gravar("ativacao", "registro").ok());
    }
    // chave.bin é o blob do DPAPI, sem cabeçalho nosso: desprotege em 32 bytes.
    const std::string blob = teste::ler_texto(dados / "cofre/chave.bin");
    EXPECT_EQ(protecao->desproteger(blob).valor().size(), 32u);
    auto de_novo = cofre::abrir(dados.caminho(), *protecao);
    ASSERT_TRUE(de_novo.ok());
    EXPECT_EQ(cofre::Cofre(de_novo->pasta, de_novo->cifra, travas).ler("ativacao").valor(),
              "registro");
    EXPECT_EQ(teste::ler_texto(dados / "cofre/chave.bin"), blob) << "a chave não é reescrita";

    // Um blob que o DPAPI recusa para a partida, com o texto do sistema.
    std::string estragado = blob;
    estragado[estragado.size() - 5] ^= 0x01;
    teste::gravar_texto(dados / "cofre/chave.bin", estragado);
    // Opening must fail with the device-key prefix before the system text and error number, and
    // chave.bin must keep the damaged bytes.
    auto recusado = cofre::abrir(dados.caminho(), *protecao);
    ASSERT_FALSE(recusado.ok());
    EXPECT_TRUE(std::regex_search(
        recusado.erro().texto(),
        std::regex(R"(^falha ao proteger a chave do aparelho: .+ \(os error [0-9]+\)$)")))
        << recusado.erro().texto();
    EXPECT_EQ(teste::ler_texto(dados / "cofre/chave.bin"), estragado) << "nunca trocada";
}

TEST(PlataformaWindows, InicioAutomaticoLigaEDesligaNoRun) {
    const wchar_t* run = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    const wchar_t* aprovacao =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
    const std::filesystem::path exe = L"C:\\Program Files\\Zafo ção\\zafo-player.exe";
    for (int vez = 0; vez < 2; ++vez) { // ligar duas vezes reescreve
        // Each pass must leave the Run value as the quoted path plus --autostart, and a binary
        // StartupApproved entry whose first byte is 2.
        ASSERT_TRUE(plataforma::ajustar_inicio_automatico(true, exe).ok());
        EXPECT_EQ(ler_registro(run, L"Zafo Player"),
                  L"\"C:\\Program Files\\Zafo ção\\zafo-player.exe\" --autostart");
        auto aprovada = ler_registro(aprovacao, L"Zafo Player", RRF_RT_REG_BINARY);
        ASSERT_TRUE(aprovada.has_value());
        EXPECT_EQ(reinterpret_cast<const unsigned char*>(aprovada->data())[0], 2);
    }
    for (int vez = 0; vez < 2; ++vez) { // desligar sem entrada não é erro
        ASSERT_TRUE(plataforma::ajustar_inicio_automatico(false, exe).ok());
        // After disabling, both the Run value and the approval entry must be gone.
        EXPECT_FALSE(ler_registro(run, L"Zafo Player").has_value());
        EXPECT_FALSE(ler_registro(aprovacao, L"Zafo Player", RRF_RT_REG_BINARY).has_value());
    }
    // executavel_atual must report the running test binary itself.
    EXPECT_EQ(plataforma::executavel_atual().filename(), "testes_windows.exe");
}

TEST(PlataformaWindows, IdentidadeDaMaquina) {
    // O wine guarda um MachineGuid na visão de 64 bits, no formato do Windows.
    auto guid = plataforma::ler_guid_maquina();
    ASSERT_TRUE(guid.ok()) << guid.erro();
    // Checks the 8-4-4-4-12 hexadecimal layout, then that a second read returns the same value.
    EXPECT_TRUE(std::regex_match(guid.valor(),
                                 std::regex("[0-9a-fA-F]{8}-([0-9a-fA-F]{4}-){3}[0-9a-fA-F]{12}")))
        << guid.valor();
    EXPECT_EQ(plataforma::ler_guid_maquina().valor(), guid.valor());

    {
        // The name comes from COMPUTERNAME: a non-ASCII value must come back unchanged, and an
        // unset variable must yield no name.
        Ambiente nome(L"COMPUTERNAME", L"CAIXA-Ação");
        EXPECT_EQ(plataforma::ler_nome_computador(), "CAIXA-Ação");
    }
    {
        Ambiente sem(L"COMPUTERNAME", nullptr);
        EXPECT_FALSE(plataforma::ler_nome_computador().has_value());
    }
    {
        const wchar_t solto[] = {L'P', L'C', 0xD800, 0}; // substituto sem par: não é Unicode
        Ambiente invalido(L"COMPUTERNAME", solto);
        EXPECT_FALSE(plataforma::ler_nome_computador().has_value());
    }
}

TEST(PlataformaWindows, InstanciaUnicaPorPastaComAvisoPeloPipe) {
    PastaTemporaria dados;
    PastaTemporaria outra;
    // The first taker of a data folder gets the guard object. Later takers in the same folder get
    // JaRodando, and each such take must deliver exactly one notice to the handler.
    auto primeira = plataforma::tomar_instancia_unica(dados.caminho());
    ASSERT_TRUE(primeira.ok()) << primeira.erro();
    auto* guarda = std::get_if<std::unique_ptr<plataforma::InstanciaUnica>>(&primeira.valor());
    ASSERT_NE(guarda, nullptr);
    std::atomic<int> avisos{0};
    (*guarda)->atender([&](plataforma::AvisoInstancia) { ++avisos; });

    for (int vez = 1; vez <= 2; ++vez) {
        auto segunda = plataforma::tomar_instancia_unica(dados.caminho());
        ASSERT_TRUE(segunda.ok()) << segunda.erro();
        EXPECT_TRUE(std::holds_alternative<plataforma::JaRodando>(segunda.valor()));
        // Polls up to 200 times 25 ms, about 5 s, for the notice count to reach the round number,
        // because notices reach the handler asynchronously.
        for (int i = 0; i < 200 && avisos < vez; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_EQ(avisos, vez);
    }

    // Outra pasta de dados é outra instância.
    auto independente = plataforma::tomar_instancia_unica(outra.caminho());
    ASSERT_TRUE(independente.ok());
    EXPECT_FALSE(std::holds_alternative<plataforma::JaRodando>(independente.valor()));

    // Solta a guarda: a pasta fica livre de novo.
    guarda->reset();
    auto depois = plataforma::tomar_instancia_unica(dados.caminho());
    ASSERT_TRUE(depois.ok());
    EXPECT_FALSE(std::holds_alternative<plataforma::JaRodando>(depois.valor()));
}

TEST(PlataformaWindows, SubstituirAcrescentarEApagarArquivos) {
    PastaTemporaria pasta;
    auto alvo = pasta / "preferencias.json";
    // Replacing with a longer text must leave only the new content, and no preferencias.tmp
    // behind.
    ASSERT_TRUE(plataforma::substituir_arquivo(alvo, "um").ok());
    ASSERT_TRUE(plataforma::substituir_arquivo(alvo, "dois, maior").ok());
    EXPECT_EQ(plataforma::ler_arquivo(alvo).valor(), "dois, maior");
    EXPECT_FALSE(std::filesystem::exists(pasta / "preferencias.tmp"));

    auto fila = pasta / "fila-logs.jsonl";
    ASSERT_TRUE(plataforma::acrescentar_arquivo(fila, "a\n").ok());
    ASSERT_TRUE(plataforma::acrescentar_arquivo(fila, "b\n").ok());
    EXPECT_EQ(plataforma::ler_arquivo(fila).valor(), "a\nb\n");
    // Two appends of two bytes each give 4 bytes.
    EXPECT_EQ(plataforma::tamanho_arquivo(fila), 4u);

    teste::gravar_texto(pasta / "sobra.tmp", "x");
    // Only sobra.tmp matches, so one file is removed. Deleting it again then fails as not found,
    // with system code 2 at the end of the text.
    EXPECT_EQ(plataforma::apagar_temporarios(pasta.caminho()).valor(), 1u);
    auto ausente = plataforma::apagar_arquivo(pasta / "sobra.tmp");
    ASSERT_FALSE(ausente.ok());
    EXPECT_TRUE(ausente.erro().nao_existe());
    EXPECT_TRUE(std::regex_search(ausente.erro().texto, std::regex(R"(\(os error 2\)$)")))
        << ausente.erro().texto;

    ASSERT_TRUE(plataforma::criar_pastas(pasta / "a" / "b" / "c").ok());
    EXPECT_TRUE(std::filesystem::is_directory(pasta / "a" / "b" / "c"));
    // Creating a folder under a regular file must fail.
    auto sobre_arquivo = plataforma::criar_pastas(alvo / "x");
    EXPECT_FALSE(sobre_arquivo.ok());
}

// O proxy das opções de Internet do usuário, como o WinHTTP o lê: o registro
// binário DefaultConnectionSettings que a tela de opções grava (cabeçalho,
// opções, e os textos do servidor e das exceções, cada um após o tamanho).
std::string configuracao_conexao(std::uint32_t opcoes, std::string_view servidor,
                                 std::string_view excecoes) {
    std::string blob;
    // Each dword is copied straight from memory, so it lands in the host's byte order. The texts
    // get no terminator: only the length dword before each one marks where it ends.
    auto dword = [&](std::uint32_t v) { blob.append(reinterpret_cast<const char*>(&v), 4); };
    dword(0x46);
    dword(1);
    dword(opcoes);
    dword(static_cast<std::uint32_t>(servidor.size()));
    blob += servidor;
    dword(static_cast<std::uint32_t>(excecoes.size()));
    blob += excecoes;
    dword(0);
    return blob;
}

TEST(PlataformaWindows, ProxyDoSistema) {
    const wchar_t* chave =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
    auto gravar = [&](const std::string& blob) {
        RegSetKeyValueW(HKEY_CURRENT_USER, chave, L"DefaultConnectionSettings", REG_BINARY,
                        blob.data(), static_cast<DWORD>(blob.size()));
    };
    const std::uint32_t DIRETO = 1, COM_PROXY = 2;
    gravar(configuracao_conexao(DIRETO | COM_PROXY, "http=p1:80;https=p2:443",
                                "<local>;*.zafo.com.br"));
    // Both reads happen before any assertion, so the second write, which leaves a direct-only
    // setting in the registry, always runs.
    auto p = plataforma::proxy_do_sistema();
    gravar(configuracao_conexao(DIRETO, "", ""));
    auto sem = plataforma::proxy_do_sistema();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->http, "p1:80");
    EXPECT_EQ(p->https, "p2:443");
    EXPECT_EQ(p->sem_proxy, "localhost,127.0.0.1,::1,.zafo.com.br");
    // With only the direct flag set, there is no proxy at all.
    EXPECT_FALSE(sem.has_value());
}

TEST(PlataformaWindows, AtualizacaoPeloInstalador) {
    // The installer package goes in the same folder as the executable, named after it with
    // -instalador appended.
    EXPECT_EQ(plataforma::alvo_atualizacao(), "windows-x86_64");
    EXPECT_EQ(plataforma::caminho_pacote_novo(L"C:\\Zafo\\zafo-player.exe"),
              std::filesystem::path(L"C:\\Zafo\\zafo-player-instalador.exe"));
}

} // namespace
} // namespace zafo
