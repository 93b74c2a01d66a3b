// A instância única do Windows de verdade sob o wine64: o pipe com prazo de
// leitura, o nome já tomado por outro servidor e o executável com --encerrar.
#include "apoio.hpp"
#include "apoio_instancia.hpp"
#include "plataforma/instancia_unica.hpp"
#include "plataforma/instancia_unica_sistema.hpp"
#include "plataforma/pastas.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/windows/instancia_unica_windows.hpp"
#include "plataforma/windows/windows_incluir.hpp"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace zafo {
namespace {

using namespace std::chrono_literals;
using teste::PastaTemporaria;
using teste::tomar_primeira;

// O executável do programa, do caminho do Linux para o do wine (unidade Z:).
std::wstring executavel() {
    std::wstring caminho = L"Z:";
    for (const char* c = ZAFO_EXECUTAVEL; *c != '\0'; ++c) {
        caminho += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    }
    return caminho;
}

// Um processo do programa com variáveis a mais; morto no fim se ainda roda.
class Programa {
public:
    Programa(const std::wstring& argumentos,
             const std::vector<std::pair<std::wstring, std::wstring>>& variaveis) {
        std::wstring ambiente;
        wchar_t* atual = GetEnvironmentStringsW();
        for (const wchar_t* v = atual; *v != L'\0'; v += wcslen(v) + 1) {
            ambiente.append(v).push_back(L'\0');
        }
        FreeEnvironmentStringsW(atual);
        for (const auto& [nome, valor] : variaveis) {
            ambiente.append(nome + L"=" + valor).push_back(L'\0');
        }
        ambiente.push_back(L'\0');
        std::wstring linha = L"\"" + executavel() + L"\" " + argumentos;
        STARTUPINFOW inicio{};
        inicio.cb = sizeof inicio;
        PROCESS_INFORMATION info{};
        if (CreateProcessW(nullptr, linha.data(), nullptr, nullptr, FALSE,
                           CREATE_UNICODE_ENVIRONMENT, ambiente.data(), nullptr, &inicio, &info)) {
            CloseHandle(info.hThread);
            processo_ = info.hProcess;
        }
    }
    ~Programa() {
        if (processo_ != nullptr) {
            if (WaitForSingleObject(processo_, 0) == WAIT_TIMEOUT) {
                TerminateProcess(processo_, 1);
            }
            CloseHandle(processo_);
        }
    }
    Programa(const Programa&) = delete;
    Programa& operator=(const Programa&) = delete;

    bool iniciado() const { return processo_ != nullptr; }
    // O código de saída; nada se não acabou no prazo (que só evita travar o teste).
    std::optional<DWORD> esperar() {
        if (WaitForSingleObject(processo_, 120000) != WAIT_OBJECT_0) {
            return std::nullopt;
        }
        DWORD codigo = 0;
        GetExitCodeProcess(processo_, &codigo);
        return codigo;
    }

private:
    HANDLE processo_ = nullptr;
};

std::vector<std::pair<std::wstring, std::wstring>> variaveis(const PastaTemporaria& dados) {
    return {{L"ZAFO_PASTA_DADOS", dados.caminho().wstring()},
            {L"ZAFO_BACKEND_URL", L"http://127.0.0.1:9"},
            {L"ZAFO_TESTE_SEM_CAIXA_DE_FALHA", L"1"}};
}

class Contador {
public:
    void mais_um() {
        std::lock_guard trava(trava_);
        ++n_;
        mudou_.notify_all();
    }
    bool esperar(int n) {
        std::unique_lock trava(trava_);
        return mudou_.wait_for(trava, 30s, [&] { return n_ >= n; });
    }

private:
    std::mutex trava_;
    std::condition_variable mudou_;
    int n_ = 0;
};

// Antes a leitura não tinha prazo: um cliente que conectava e não escrevia
// segurava o pipe, e as aberturas seguintes desistiam.
TEST(InstanciaWindows, ClienteCaladoNaoSeguraOProximoAviso) {
    PastaTemporaria dados;
    auto primeira = tomar_primeira(dados.caminho());
    ASSERT_NE(primeira, nullptr);
    Contador avisos;
    primeira->atender([&](plataforma::AvisoInstancia) { avisos.mais_um(); });
    const std::wstring pipe = plataforma::windows::nome_do_pipe(dados.caminho());
    HANDLE calado = CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(calado, INVALID_HANDLE_VALUE) << GetLastError();

    auto segunda = plataforma::tomar_instancia_unica(dados.caminho());
    ASSERT_TRUE(segunda.ok()) << segunda.erro();
    EXPECT_TRUE(std::holds_alternative<plataforma::JaRodando>(segunda.valor()));
    EXPECT_TRUE(avisos.esperar(1));
    CloseHandle(calado);
}

// O nome do pipe tomado antes por outro servidor: erro claro, e o programa
// o deixa no registro e acaba sem esperar ninguém (a caixa dispensada).
TEST(InstanciaWindows, PipeJaTomadoDaErroClaroNoRegistro) {
    PastaTemporaria dados;
    const std::wstring pipe = plataforma::windows::nome_do_pipe(dados.caminho());
    EXPECT_NE(pipe.find(L"zafo-player-"), std::wstring::npos);
    HANDLE intruso = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE,
                                      PIPE_UNLIMITED_INSTANCES, 0, 64, 0, nullptr);
    ASSERT_NE(intruso, INVALID_HANDLE_VALUE) << GetLastError();
    const std::string claro = "já foi aberto por outro programa";

    auto tomada = plataforma::tomar_instancia_unica(dados.caminho());
    ASSERT_FALSE(tomada.ok());
    EXPECT_NE(tomada.erro().find(claro), std::string::npos) << tomada.erro();

    Programa player(L"--tocador", variaveis(dados));
    ASSERT_TRUE(player.iniciado()) << GetLastError();
    EXPECT_EQ(player.esperar(), 1u);
    const std::string registro =
        teste::ler_texto(plataforma::pasta_logs(dados.caminho()) / "zafo-player.log");
    EXPECT_NE(registro.find("[ERROR] erro ao iniciar o Zafo Player: o canal de aviso entre cópias"),
              std::string::npos)
        << registro;
    EXPECT_NE(registro.find(claro), std::string::npos) << registro;

    // A trava não fica presa: sem o intruso, a pasta é de quem chegar.
    CloseHandle(intruso);
    EXPECT_NE(tomar_primeira(dados.caminho()), nullptr);
}

// `--encerrar` pelo pipe: o player acaba de propósito e, com o vigia, os dois.
TEST(InstanciaWindows, EncerrarAcabaComOPlayerEOVigia) {
    struct Caso {
        const wchar_t* argumentos;
        DWORD codigo_esperado;
    };
    const std::vector<Caso> casos = {
        {L"--sem-janela --tocador", static_cast<DWORD>(plataforma::CODIGO_FIM_PEDIDO)},
        {L"--sem-janela", 0},
    };
    for (const auto& caso : casos) {
        PastaTemporaria dados;
        Programa rodando(caso.argumentos, variaveis(dados));
        ASSERT_TRUE(rodando.iniciado()) << GetLastError();
        // Espera o player tomar a trava (ele sobe o pipe logo em seguida).
        const auto trava = dados.caminho() / plataforma::instancia::NOME_TRAVA;
        bool tomou = false;
        for (int i = 0; i < 1200 && !tomou; ++i) {
            auto ocupada = plataforma::instancia::trava_ocupada(trava);
            tomou = ocupada.ok() && ocupada.valor();
            if (!tomou) {
                Sleep(50);
            }
        }
        ASSERT_TRUE(tomou) << "o player não subiu";

        Programa pedido(L"--encerrar", variaveis(dados));
        ASSERT_EQ(pedido.esperar(), 0u);
        EXPECT_EQ(rodando.esperar(), caso.codigo_esperado);
        Programa de_novo(L"--encerrar", variaveis(dados));
        EXPECT_EQ(de_novo.esperar(), 0u);
    }
}

} // namespace
} // namespace zafo
