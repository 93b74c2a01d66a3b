/*
 * Turns starting at login on or off for the current user through two HKEY_CURRENT_USER values that
 * share one entry name: the Run command line and the approval record kept beside it. Turning it on
 * writes the Run value first and then the approval. Turning it off deletes both in the same order,
 * and a value that is already gone counts as success. Registry failures come back as text that
 * names the action, followed by the system message. caminho_inicio_automatico only builds a path
 * for display and reads nothing.
 */
#include "plataforma/inicio_automatico.hpp"

#include "plataforma/erro_sistema.hpp"
#include "plataforma/windows/texto_windows.hpp"
#include "plataforma/windows/windows_incluir.hpp"

namespace zafo::plataforma {
namespace {

constexpr const wchar_t* CHAVE_RUN = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// A aprovação que o Gerenciador de Tarefas guarda ao lado: o primeiro byte 2
// diz "ligada"; 3 diria que o usuário a desligou lá.
constexpr const wchar_t* CHAVE_APROVACAO =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr const wchar_t* NOME_ENTRADA = L"Zafo Player";

std::string erro_registro(const char* acao, LSTATUS r) {
    return std::string(acao) + ": " + texto_erro_sistema(static_cast<int>(r));
}

Resultado<void, std::string> gravar_valor(const wchar_t* chave, DWORD tipo, const void* dados,
                                          DWORD tamanho) {
    HKEY h = nullptr;
    // Opens the key or creates it when missing, so the approval key works even on a profile that
    // never had it; only KEY_SET_VALUE is asked for.
    LSTATUS r = RegCreateKeyExW(HKEY_CURRENT_USER, chave, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_SET_VALUE, nullptr, &h, nullptr);
    if (r != ERROR_SUCCESS) {
        return falha(erro_registro("não abri a chave do início automático", r));
    }
    r = RegSetValueExW(h, NOME_ENTRADA, 0, tipo, static_cast<const BYTE*>(dados), tamanho);
    // The key is closed before the result is checked, so it is released on both paths.
    RegCloseKey(h);
    if (r != ERROR_SUCCESS) {
        return falha(erro_registro("não gravei a entrada do início automático", r));
    }
    return {};
}

Resultado<void, std::string> apagar_valor(const wchar_t* chave) {
    LSTATUS r = RegDeleteKeyValueW(HKEY_CURRENT_USER, chave, NOME_ENTRADA);
    // Not found counts as success, so turning it off twice, or with only one value present, still
    // succeeds.
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) {
        return falha(erro_registro("não apaguei a entrada do início automático", r));
    }
    return {};
}

} // namespace

Resultado<std::filesystem::path, std::string> caminho_inicio_automatico() {
    return std::filesystem::path(L"HKEY_CURRENT_USER\\" + std::wstring(CHAVE_RUN) + L"\\" +
                                 NOME_ENTRADA);
}

std::filesystem::path executavel_atual() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        // When the call fails, this returns a bare file name instead of an error.
        if (n == 0) {
            return std::filesystem::path("zafo-player.exe");
        }
        // A result equal to the buffer size means the path was cut off: with 260 units and a
        // 300-unit path the call returns 260, so the buffer doubles to 520 and the call runs
        // again.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

// A linha de comando: o executável entre aspas (o caminho pode ter espaços)
// e o único argumento --autostart.
Resultado<void, std::string> ajustar_inicio_automatico(bool ligar,
                                                       const std::filesystem::path& executavel) {
    if (!ligar) {
        // If the Run value cannot be deleted, the approval value is left as it is.
        if (auto r = apagar_valor(CHAVE_RUN); !r) {
            return r;
        }
        return apagar_valor(CHAVE_APROVACAO);
    }
    std::wstring comando = L"\"" + executavel.native() + L"\" --autostart";
    // The size counts the terminating null: a 30-unit command is written as (30+1)*2 = 62 bytes.
    if (auto r = gravar_valor(CHAVE_RUN, REG_SZ, comando.c_str(),
                              static_cast<DWORD>((comando.size() + 1) * sizeof(wchar_t)));
        !r) {
        return r;
    }
    // Written only after Run succeeds, so a failed Run write leaves no approval behind.
    const BYTE aprovada[12] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return gravar_valor(CHAVE_APROVACAO, REG_BINARY, aprovada, sizeof aprovada);
}

} // namespace zafo::plataforma
