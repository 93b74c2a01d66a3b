#include "plataforma/instancia_unica.hpp"

#include "base/guarda.hpp"
#include "base/log.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/erro_sistema.hpp"
#include "plataforma/windows/windows_incluir.hpp"

#include <atomic>
#include <cstdio>
#include <thread>

namespace zafo::plataforma {
namespace {

constexpr char AVISO[] = "abrir\n";

// Nomes estáveis para uma pasta de dados (FNV-1a de 64 bits do caminho): o
// mutex da sessão e o pipe pelo qual a segunda cópia avisa a primeira.
std::wstring sufixo(const std::filesystem::path& dados) {
    std::error_code erro;
    auto absoluto = std::filesystem::weakly_canonical(dados, erro);
    std::wstring texto = (erro ? dados : absoluto).native();
    std::uint64_t h = 14695981039346656037ull;
    for (wchar_t c : texto) {
        h = (h ^ static_cast<std::uint16_t>(c)) * 1099511628211ull;
    }
    wchar_t nome[32];
    std::swprintf(nome, 32, L"%016llx", static_cast<unsigned long long>(h));
    return nome;
}

HANDLE nova_ponta(const std::wstring& pipe) {
    return CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_INBOUND,
                            PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                            PIPE_UNLIMITED_INSTANCES, 0, 64, 0, nullptr);
}

bool escrever_aviso(const std::wstring& pipe) {
    // A primeira cópia pode estar ainda abrindo o pipe: algumas tentativas.
    for (int tentativa = 0; tentativa < 50; ++tentativa) {
        HANDLE h = CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD escritos = 0;
            BOOL ok = WriteFile(h, AVISO, sizeof AVISO - 1, &escritos, nullptr);
            CloseHandle(h);
            return ok && escritos == sizeof AVISO - 1;
        }
        if (GetLastError() == ERROR_PIPE_BUSY) {
            WaitNamedPipeW(pipe.c_str(), 100);
        } else {
            Sleep(100);
        }
    }
    return false;
}

class InstanciaWindows final : public InstanciaUnica {
public:
    InstanciaWindows(HANDLE mutex, HANDLE ponta, std::wstring pipe)
        : mutex_(mutex), ponta_(ponta), pipe_(std::move(pipe)) {}

    ~InstanciaWindows() override {
        parando_ = true;
        if (atendente_.joinable()) {
            // Uma conexão nossa acorda o ConnectNamedPipe para ver o parando_.
            HANDLE h =
                CreateFileW(pipe_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                CloseHandle(h);
            }
            atendente_.join();
        } else if (ponta_ != INVALID_HANDLE_VALUE) {
            CloseHandle(ponta_);
        }
        CloseHandle(mutex_);
    }

    void atender(std::function<void()> ao_chamar) override {
        atendente_ = std::thread([this, ao_chamar = std::move(ao_chamar)] {
            HANDLE ponta = ponta_;
            while (ponta != INVALID_HANDLE_VALUE) {
                // Uma cópia que escreveu e já fechou antes do Connect deixa
                // ERROR_NO_DATA, com o aviso ainda por ler.
                ConnectNamedPipe(ponta, nullptr);
                char buffer[16];
                DWORD lidos = 0;
                if (!parando_) {
                    ReadFile(ponta, buffer, sizeof buffer, &lidos, nullptr);
                }
                DisconnectNamedPipe(ponta);
                CloseHandle(ponta);
                if (parando_) {
                    return;
                }
                if (lidos > 0) {
                    guardar(log::ALVO_LIB, "aviso da segunda cópia", ao_chamar);
                }
                ponta = nova_ponta(pipe_);
            }
        });
    }

private:
    HANDLE mutex_;
    HANDLE ponta_;
    std::wstring pipe_;
    std::atomic<bool> parando_{false};
    std::thread atendente_;
};

} // namespace

Resultado<TomadaInstancia, std::string>
tomar_instancia_unica(const std::filesystem::path& pasta_dados) {
    if (auto r = criar_pastas(pasta_dados, true); !r) {
        return falha(r.erro().texto);
    }
    const std::wstring nome = sufixo(pasta_dados);
    const std::wstring pipe = L"\\\\.\\pipe\\zafo-player-" + nome;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, (L"Local\\zafo-player-" + nome).c_str());
    if (mutex == nullptr) {
        return falha(texto_ultimo_erro());
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        if (!escrever_aviso(pipe)) {
            return falha(std::string("outra cópia está rodando e não respondeu"));
        }
        return TomadaInstancia(JaRodando{});
    }
    HANDLE ponta = nova_ponta(pipe);
    if (ponta == INVALID_HANDLE_VALUE) {
        std::string texto = texto_ultimo_erro();
        CloseHandle(mutex);
        return falha(texto);
    }
    return TomadaInstancia(
        std::unique_ptr<InstanciaUnica>(new InstanciaWindows(mutex, ponta, pipe)));
}

} // namespace zafo::plataforma
