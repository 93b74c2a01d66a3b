#include "plataforma/processo.hpp"

#include "plataforma/erro_sistema.hpp"
#include "plataforma/windows/texto_windows.hpp"
#include "plataforma/windows/windows_incluir.hpp"

#include <cstdio>
#include <io.h>

namespace zafo::plataforma {
namespace {

DWORD em_ms(std::chrono::milliseconds tempo) {
    auto ms = tempo.count();
    if (ms <= 0) {
        return 0;
    }
    return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

// O job mata o player e o que ele abriu (o navegador) quando o último
// handle fecha, isto é, quando o vigia acaba, mesmo morto à força. O
// instalador e o recomeço saem do job (CREATE_BREAKAWAY_FROM_JOB).
HANDLE novo_job() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) {
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limites{};
    limites.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limites,
                                 sizeof limites)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

class VigiadoWindows final : public ProcessoVigiado {
public:
    VigiadoWindows(HANDLE job, HANDLE processo) : job_(job), processo_(processo) {}
    ~VigiadoWindows() override {
        if (!fim_) {
            TerminateJobObject(job_, 1);
        }
        CloseHandle(processo_);
        CloseHandle(job_);
    }
    VigiadoWindows(const VigiadoWindows&) = delete;
    VigiadoWindows& operator=(const VigiadoWindows&) = delete;

    std::optional<FimProcesso> esperar(std::chrono::milliseconds limite) override {
        if (fim_) {
            return fim_;
        }
        if (WaitForSingleObject(processo_, em_ms(limite)) != WAIT_OBJECT_0) {
            return std::nullopt;
        }
        DWORD codigo = 0;
        GetExitCodeProcess(processo_, &codigo);
        fim_ = FimProcesso{false, static_cast<int>(codigo), false};
        // O que o player abriu e ficou para trás (o navegador) acaba com ele.
        TerminateJobObject(job_, 1);
        return fim_;
    }

    // Sem sinais no Windows: o fim pedido ao player vai pelo canal da
    // instância única; aqui só resta matar o job.
    FimProcesso encerrar(std::chrono::milliseconds prazo) override {
        if (auto fim = esperar(prazo)) {
            return *fim;
        }
        TerminateJobObject(job_, 1);
        for (;;) {
            if (auto fim = esperar(std::chrono::seconds(60))) {
                return *fim;
            }
        }
    }

    long numero() const override { return static_cast<long>(GetProcessId(processo_)); }

private:
    HANDLE job_;
    HANDLE processo_;
    std::optional<FimProcesso> fim_;
};

} // namespace

std::string descrever(const FimProcesso& fim) {
    char texto[32];
    if (fim.codigo < 0 || fim.codigo > 0xFFFF) {
        std::snprintf(texto, sizeof texto, "código 0x%08X", static_cast<unsigned>(fim.codigo));
    } else {
        std::snprintf(texto, sizeof texto, "código %d", fim.codigo);
    }
    return texto;
}

void preparar_vigia() {}

Resultado<std::unique_ptr<ProcessoVigiado>, std::string>
iniciar_vigiado(const std::filesystem::path& executavel,
                const std::vector<std::string>& argumentos) {
    HANDLE job = novo_job();
    if (!job) {
        return falha("não consegui criar o job do player: " + texto_ultimo_erro());
    }
    std::wstring linha = windows::linha_de_comando(executavel, argumentos);
    STARTUPINFOW inicio{};
    inicio.cb = sizeof inicio;
    PROCESS_INFORMATION processo{};
    // Suspenso até entrar no job: nada do que ele abrir escapa.
    if (!CreateProcessW(executavel.c_str(), linha.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                        nullptr, nullptr, &inicio, &processo)) {
        auto erro = texto_ultimo_erro();
        CloseHandle(job);
        return falha("não consegui iniciar " + executavel.string() + ": " + erro);
    }
    if (!AssignProcessToJobObject(job, processo.hProcess)) {
        auto erro = texto_ultimo_erro();
        TerminateProcess(processo.hProcess, 1);
        CloseHandle(processo.hThread);
        CloseHandle(processo.hProcess);
        CloseHandle(job);
        return falha("não consegui pôr o player no job: " + erro);
    }
    ResumeThread(processo.hThread);
    CloseHandle(processo.hThread);
    return std::unique_ptr<ProcessoVigiado>(
        std::make_unique<VigiadoWindows>(job, processo.hProcess));
}

bool pedido_de_fim_durante(std::chrono::milliseconds tempo) {
    Sleep(em_ms(tempo));
    return false;
}

void nao_herdar(std::FILE* arquivo) {
    if (arquivo != nullptr) {
        auto alca = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(arquivo)));
        ::SetHandleInformation(alca, HANDLE_FLAG_INHERIT, 0);
    }
}

// Os processos que o player abre no Windows nascem sem herdar alça nenhuma
// (CreateProcess com a herança desligada): não há o que marcar.
void nao_herdar_nenhum() {}

} // namespace zafo::plataforma
