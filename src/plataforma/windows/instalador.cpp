#include "plataforma/instalador.hpp"

#include "plataforma/erro_sistema.hpp"
#include "plataforma/windows/texto_windows.hpp"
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

namespace {

// Aspas em volta de um argumento da linha de comando do Windows, com as
// barras antes de aspas dobradas (a regra do CommandLineToArgvW).
std::wstring entre_aspas(const std::wstring& arg) {
    std::wstring saida = L"\"";
    std::size_t barras = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++barras;
            continue;
        }
        saida.append(c == L'"' ? barras * 2 + 1 : barras, L'\\');
        barras = 0;
        saida.push_back(c);
    }
    saida.append(barras * 2, L'\\');
    saida.push_back(L'"');
    return saida;
}

// Abre o programa solto deste processo e encerra este com status 0.
Resultado<void, std::string> abrir_e_sair(const std::filesystem::path& programa,
                                          std::wstring linha) {
    STARTUPINFOW inicio{};
    inicio.cb = sizeof inicio;
    PROCESS_INFORMATION processo{};
    if (!CreateProcessW(programa.c_str(), linha.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS, nullptr, nullptr, &inicio,
                        &processo)) {
        return falha("não consegui abrir " + programa.string() + ": " + texto_ultimo_erro());
    }
    CloseHandle(processo.hThread);
    CloseHandle(processo.hProcess);
    ExitProcess(0);
}

} // namespace

// O instalador roda em silêncio (/S), espera este processo sair para trocar
// os arquivos e abre a versão nova no fim; aqui só o lançamos e saímos.
Resultado<void, std::string> instalar_pacote(const std::filesystem::path& pacote,
                                             const std::filesystem::path& /*executavel*/) {
    return abrir_e_sair(pacote, entre_aspas(pacote.native()) + L" /S");
}

Resultado<void, std::string> recomecar(const std::filesystem::path& executavel,
                                       const std::vector<std::string>& argumentos) {
    std::wstring linha = entre_aspas(executavel.native());
    for (const auto& a : argumentos) {
        linha += L" " + entre_aspas(windows::largo(a));
    }
    return abrir_e_sair(executavel, std::move(linha));
}

} // namespace zafo::plataforma
