// O navegador da concha do Windows: onde está, o job que o liga à vida do
// player, a linha de comando e as janelas de página dele.
#include "plataforma/concha/windows/navegador_edge.hpp"

#include "base/log.hpp"
#include "base/versao.hpp"
#include "plataforma/erro_sistema.hpp"
#include "plataforma/windows/texto_windows.hpp"

#include <filesystem>

namespace zafo::plataforma::windows {
namespace {

// A janela de mensagens pela qual o Chromium (e o Edge) acha a cópia que já
// roda num perfil: o título é a pasta do perfil.
constexpr const wchar_t* CLASSE_PERFIL = L"Chrome_MessageWindow";

// Onde o Edge está: o registro de App Paths (do usuário e da máquina), senão
// as pastas de instalação padrão.
std::optional<std::wstring> achar_edge() {
    for (HKEY raiz : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        wchar_t caminho[MAX_PATH] = {};
        DWORD tamanho = sizeof caminho;
        if (RegGetValueW(raiz,
                         L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe",
                         nullptr, RRF_RT_REG_SZ, nullptr, caminho, &tamanho) == ERROR_SUCCESS &&
            GetFileAttributesW(caminho) != INVALID_FILE_ATTRIBUTES) {
            return std::wstring(caminho);
        }
    }
    for (const wchar_t* variavel : {L"ProgramFiles(x86)", L"ProgramFiles", L"LocalAppData"}) {
        auto base = variavel_ambiente(variavel);
        if (!base) {
            continue;
        }
        auto caminho = std::filesystem::path(largo(*base)) / L"Microsoft" / L"Edge" /
                       L"Application" / L"msedge.exe";
        if (GetFileAttributesW(caminho.c_str()) != INVALID_FILE_ATTRIBUTES) {
            return caminho.native();
        }
    }
    return std::nullopt;
}

} // namespace

// O player de teste aceita um navegador substituto no lugar do Edge; o de
// lançamento só procura o Edge.
std::optional<std::wstring> achar_navegador() {
    if constexpr (ATUALIZACAO_DE_TESTE) {
        if (auto substituto = variavel_ambiente(L"ZAFO_NAVEGADOR_TESTE")) {
            return largo(*substituto);
        }
    }
    return achar_edge();
}

HANDLE novo_job_do_navegador() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) {
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limites{};
    limites.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limites,
                                 sizeof limites)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

std::set<DWORD> processos_do_job(HANDLE job) {
    // Mais de 256 processos não cabem: vale a parte que veio (o navegador
    // principal entra primeiro).
    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST lista;
        ULONG_PTR resto[255];
    } dados{};
    std::set<DWORD> processos;
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &dados, sizeof dados,
                                   nullptr) &&
        GetLastError() != ERROR_MORE_DATA) {
        return processos;
    }
    for (DWORD i = 0; i < dados.lista.NumberOfProcessIdsInList && i < 256; ++i) {
        processos.insert(static_cast<DWORD>(dados.lista.ProcessIdList[i]));
    }
    return processos;
}

std::vector<HWND> janelas_de_pagina(const std::set<DWORD>& processos) {
    struct Busca {
        const std::set<DWORD>* processos;
        std::vector<HWND> achadas;
    } busca{&processos, {}};
    EnumWindows(
        [](HWND h, LPARAM dados) -> BOOL {
            auto* b = reinterpret_cast<Busca*>(dados);
            DWORD dono = 0;
            GetWindowThreadProcessId(h, &dono);
            // O título sem mandar mensagem: um navegador travado não trava a concha.
            wchar_t titulo[2] = {};
            if (b->processos->count(dono) && IsWindowVisible(h) &&
                GetWindow(h, GW_OWNER) == nullptr && InternalGetWindowText(h, titulo, 2) > 0) {
                b->achadas.push_back(h);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&busca));
    return busca.achadas;
}

// Um navegador que ficou de uma execução anterior (o player morto antes do
// job existir, um Edge aberto à mão no perfil) receberia os nossos --app e
// abriria mais janelas tocando: ele acaba antes do primeiro lançamento.
void encerrar_navegador_que_sobrou(const std::wstring& perfil) {
    for (HWND h = FindWindowExW(HWND_MESSAGE, nullptr, CLASSE_PERFIL, perfil.c_str()); h;
         h = FindWindowExW(HWND_MESSAGE, nullptr, CLASSE_PERFIL, perfil.c_str())) {
        DWORD numero = 0;
        GetWindowThreadProcessId(h, &numero);
        HANDLE processo = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, numero);
        if (!processo) {
            log::alvo(log::ALVO_LIB)
                ->warn("um navegador ficou no perfil do player (processo {}) e não consegui "
                       "encerrá-lo: {}",
                       numero, plataforma::texto_ultimo_erro());
            return;
        }
        TerminateProcess(processo, 1);
        bool saiu = WaitForSingleObject(processo, 10'000) == WAIT_OBJECT_0;
        CloseHandle(processo);
        log::alvo(log::ALVO_LIB)
            ->info("navegador que ficou no perfil do player encerrado (processo {})", numero);
        if (!saiu) {
            return;
        }
    }
}

// Autoplay sem gesto (a rádio começa sozinha), sem as telas de primeira
// execução do navegador, sem redução de relógios nem de processos numa
// janela escondida, perfil próprio em {dados}/web. Se o navegador do
// perfil já roda, este processo lhe passa o endereço e sai: por isso a
// concha vigia janelas, não o processo que lançou.
Resultado<void, std::string> lancar_navegador(const std::wstring& navegador,
                                              const std::wstring& perfil, const std::wstring& url,
                                              HANDLE job) {
    std::wstring linha =
        entre_aspas(navegador) + L" --app=" + entre_aspas(url) + L" --user-data-dir=" +
        entre_aspas(perfil) +
        L" --autoplay-policy=no-user-gesture-required --no-first-run "
        L"--no-default-browser-check --disable-background-timer-throttling "
        L"--disable-renderer-backgrounding --disable-backgrounding-occluded-windows "
        L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
    STARTUPINFOW inicio{};
    inicio.cb = sizeof inicio;
    PROCESS_INFORMATION processo{};
    // Suspenso até entrar no job. Fora do job do vigia (que deixa sair):
    // o job da concha é que liga a vida do navegador à do player.
    DWORD modo = CREATE_SUSPENDED | CREATE_BREAKAWAY_FROM_JOB;
    BOOL criado = CreateProcessW(navegador.c_str(), linha.data(), nullptr, nullptr, FALSE, modo,
                                 nullptr, nullptr, &inicio, &processo);
    if (!criado && GetLastError() == ERROR_ACCESS_DENIED) {
        // Num job que não deixa sair, o job da concha fica aninhado.
        criado = CreateProcessW(navegador.c_str(), linha.data(), nullptr, nullptr, FALSE,
                                CREATE_SUSPENDED, nullptr, nullptr, &inicio, &processo);
    }
    if (!criado) {
        return falha("não consegui abrir o navegador: " + plataforma::texto_ultimo_erro());
    }
    if (!AssignProcessToJobObject(job, processo.hProcess)) {
        auto erro = plataforma::texto_ultimo_erro();
        TerminateProcess(processo.hProcess, 1);
        CloseHandle(processo.hThread);
        CloseHandle(processo.hProcess);
        return falha("não consegui pôr o navegador no job: " + erro);
    }
    ResumeThread(processo.hThread);
    CloseHandle(processo.hThread);
    CloseHandle(processo.hProcess);
    return {};
}

} // namespace zafo::plataforma::windows
