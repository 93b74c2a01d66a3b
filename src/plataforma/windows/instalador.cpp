#include "plataforma/instalador.hpp"

#include "plataforma/erro_sistema.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/windows/texto_windows.hpp"
#include "plataforma/windows/windows_incluir.hpp"

#include <aclapi.h>
#include <sddl.h>

namespace zafo::plataforma {
namespace {

std::string erro_de(const std::filesystem::path& caminho) {
    return caminho.string() + ": " + texto_ultimo_erro();
}

// A pasta aceita um arquivo novo deste usuário (criado e apagado na hora).
bool pasta_gravavel(const std::filesystem::path& pasta) {
    auto teste = pasta / L"zafo-player-teste-escrita.tmp";
    HANDLE h = CreateFileW(teste.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(h);
    return true;
}

// Grupos de qualquer um que entra na máquina: Todos, Usuários autenticados,
// Usuários, Interativo, Convidados.
bool sid_de_todos(PSID sid) {
    for (auto tipo : {WinWorldSid, WinAuthenticatedUserSid, WinBuiltinUsersSid, WinInteractiveSid,
                      WinBuiltinGuestsSid}) {
        if (IsWellKnownSid(sid, tipo)) {
            return true;
        }
    }
    return false;
}

// Alguma entrada da lista de acesso da pasta deixa um desses grupos criar ou
// trocar arquivos nela; uma pasta sem lista deixa todo mundo.
bool pasta_de_outros(const std::filesystem::path& pasta) {
    PACL lista = nullptr;
    PSECURITY_DESCRIPTOR descritor = nullptr;
    if (GetNamedSecurityInfoW(pasta.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &lista, nullptr, &descritor) != ERROR_SUCCESS) {
        return true;
    }
    constexpr DWORD ESCRITA = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_DATA |
                              FILE_APPEND_DATA | FILE_DELETE_CHILD | GENERIC_WRITE | GENERIC_ALL |
                              WRITE_DAC | WRITE_OWNER | DELETE;
    bool de_outros = lista == nullptr;
    for (DWORD i = 0; !de_outros && lista && i < lista->AceCount; ++i) {
        void* entrada = nullptr;
        if (!GetAce(lista, i, &entrada)) {
            continue;
        }
        auto* cabeca = static_cast<ACE_HEADER*>(entrada);
        if (cabeca->AceType != ACCESS_ALLOWED_ACE_TYPE || (cabeca->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        auto* permitida = static_cast<ACCESS_ALLOWED_ACE*>(entrada);
        de_outros = (permitida->Mask & ESCRITA) != 0 && sid_de_todos(&permitida->SidStart);
    }
    LocalFree(descritor);
    return de_outros;
}

// Abre o programa solto deste processo (fora do job do vigia, que o mataria
// ao acabar) e encerra este: o vigia acaba também, e o programa novo traz o dele.
Resultado<void, std::string> abrir_e_sair(const std::filesystem::path& programa,
                                          std::wstring linha) {
    STARTUPINFOW inicio{};
    inicio.cb = sizeof inicio;
    PROCESS_INFORMATION processo{};
    if (!CreateProcessW(programa.c_str(), linha.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS | CREATE_BREAKAWAY_FROM_JOB,
                        nullptr, nullptr, &inicio, &processo)) {
        return falha("não consegui abrir " + programa.string() + ": " + texto_ultimo_erro());
    }
    CloseHandle(processo.hThread);
    CloseHandle(processo.hProcess);
    ExitProcess(CODIGO_FIM_PEDIDO);
}

HANDLE alca_de(const PacoteBaixado::Alca& a) {
    return reinterpret_cast<HANDLE>(a.valor);
}

} // namespace

// Instalado por usuário pelo instalador, que é também o pacote de atualização:
// a pasta precisa aceitar os arquivos novos, e só deste usuário.
bool atualiza_sozinho(const std::filesystem::path& executavel) {
    const auto pasta = executavel.parent_path();
    return pasta_gravavel(pasta) && !pasta_de_outros(pasta);
}

std::string alvo_atualizacao() {
    return "windows-x86_64";
}

// O pacote no Windows é o instalador (NSIS), não o executável.
std::filesystem::path caminho_pacote_novo(const std::filesystem::path& executavel) {
    return executavel.parent_path() / "zafo-player-instalador.exe";
}

std::filesystem::path caminho_anterior(const std::filesystem::path& executavel) {
    return executavel.parent_path() / "zafo-player.anterior.exe";
}

Resultado<PacoteBaixado, std::string> PacoteBaixado::criar(const std::filesystem::path& caminho) {
    if (!DeleteFileW(caminho.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        return falha("não consegui criar " + erro_de(caminho));
    }
    HANDLE h = CreateFileW(caminho.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return falha("não consegui criar " + erro_de(caminho));
    }
    return PacoteBaixado(caminho, Alca{reinterpret_cast<std::intptr_t>(h), 0, 0});
}

PacoteBaixado::PacoteBaixado(PacoteBaixado&& outro) noexcept
    : caminho_(std::move(outro.caminho_)), alca_(outro.alca_) {
    outro.alca_.valor = -1;
}

PacoteBaixado::~PacoteBaixado() {
    fechar();
}

void PacoteBaixado::fechar() {
    if (alca_.valor != -1) {
        CloseHandle(alca_de(alca_));
        alca_.valor = -1;
    }
}

Resultado<void, std::string> PacoteBaixado::escrever(std::string_view dados) {
    while (!dados.empty()) {
        DWORD escritos = 0;
        DWORD n = static_cast<DWORD>(std::min<std::size_t>(dados.size(), 1u << 20));
        if (!WriteFile(alca_de(alca_), dados.data(), n, &escritos, nullptr)) {
            return falha("não consegui gravar " + erro_de(caminho_));
        }
        dados.remove_prefix(escritos);
    }
    return {};
}

// Gravado e fechado, o arquivo é aberto de novo só para ler e sem dividir a
// escrita nem o apagar: os bytes lidos aqui são os que o instalador roda.
Resultado<std::string, std::string> PacoteBaixado::gravar_e_ler() {
    if (!FlushFileBuffers(alca_de(alca_))) {
        return falha("não consegui gravar " + erro_de(caminho_));
    }
    fechar();
    HANDLE h = CreateFileW(caminho_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return falha("não consegui ler " + erro_de(caminho_));
    }
    alca_.valor = reinterpret_cast<std::intptr_t>(h);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        return falha("não consegui ler " + erro_de(caminho_));
    }
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
        return falha(caminho_.string() + " não é um arquivo comum");
    }
    const std::uint64_t tamanho = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    std::string bytes(static_cast<std::size_t>(tamanho), '\0');
    std::size_t lidos = 0;
    while (lidos < bytes.size()) {
        DWORD n = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - lidos, 1u << 20));
        DWORD r = 0;
        if (!ReadFile(h, bytes.data() + lidos, n, &r, nullptr) || r == 0) {
            return falha("não consegui ler " + erro_de(caminho_));
        }
        lidos += r;
    }
    return bytes;
}

// O instalador roda em silêncio (/S), espera este processo sair para trocar
// os arquivos, guarda o anterior e abre a versão nova no fim (sem janela se
// este roda sem, /SEMJANELA); aqui só o lançamos (com a abertura que impede a
// escrita ainda de pé) e saímos.
Resultado<void, std::string> instalar_pacote(PacoteBaixado& pacote,
                                             const std::filesystem::path& /*executavel*/,
                                             const std::string& /*versao*/, bool sem_janela) {
    return abrir_e_sair(pacote.caminho(), windows::entre_aspas(pacote.caminho().native()) +
                                              (sem_janela ? L" /S /SEMJANELA" : L" /S"));
}

Resultado<void, std::string> recomecar(const std::filesystem::path& executavel,
                                       const std::vector<std::string>& argumentos) {
    return abrir_e_sair(executavel, windows::linha_de_comando(executavel, argumentos));
}

// O executável que roda não pode ser apagado, mas pode mudar de nome: sai
// do caminho antes de o anterior entrar.
Resultado<void, std::string> voltar_para_anterior(const std::filesystem::path& executavel) {
    const auto anterior = caminho_anterior(executavel);
    auto recusado = executavel;
    recusado += L".recusado";
    const DWORD modo = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (!MoveFileExW(executavel.c_str(), recusado.c_str(), modo)) {
        return falha(executavel.string() + ": " + texto_ultimo_erro());
    }
    if (!MoveFileExW(anterior.c_str(), executavel.c_str(), modo)) {
        auto erro = texto_ultimo_erro();
        MoveFileExW(recusado.c_str(), executavel.c_str(), modo);
        return falha(anterior.string() + ": " + erro);
    }
    return {};
}

} // namespace zafo::plataforma
