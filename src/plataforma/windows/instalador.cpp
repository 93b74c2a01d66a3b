#include "plataforma/instalador.hpp"

#include "plataforma/erro_sistema.hpp"
#include "plataforma/windows/windows_incluir.hpp"

namespace zafo::plataforma {

// Instalado por usuário pelo instalador, que é também o pacote de atualização.
bool atualiza_sozinho(const std::filesystem::path& /*executavel*/) {
    return true;
}

std::string alvo_atualizacao() {
    return "windows-x86_64";
}

// O pacote no Windows é o instalador (NSIS), não o executável.
std::filesystem::path caminho_pacote_novo(const std::filesystem::path& executavel) {
    return executavel.parent_path() / "zafo-player-instalador.exe";
}

// O instalador roda em silêncio (/S), espera este processo sair para trocar
// os arquivos e abre a versão nova no fim; aqui só o lançamos e saímos.
Resultado<void, std::string> instalar_e_recomecar(const std::filesystem::path& pacote,
                                                  const std::filesystem::path& /*executavel*/,
                                                  const std::vector<std::string>& /*argumentos*/) {
    std::wstring linha = L"\"" + pacote.native() + L"\" /S";
    STARTUPINFOW inicio{};
    inicio.cb = sizeof inicio;
    PROCESS_INFORMATION processo{};
    if (!CreateProcessW(pacote.c_str(), linha.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS, nullptr, nullptr, &inicio,
                        &processo)) {
        return falha("não consegui abrir o instalador " + pacote.string() + ": " +
                     texto_ultimo_erro());
    }
    CloseHandle(processo.hThread);
    CloseHandle(processo.hProcess);
    ExitProcess(0);
}

} // namespace zafo::plataforma
