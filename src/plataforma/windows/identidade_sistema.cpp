#include "plataforma/identidade_sistema.hpp"

#include "plataforma/windows/texto_windows.hpp"
#include "plataforma/windows/windows_incluir.hpp"

namespace zafo::plataforma {

// O valor do registro em até 256 bytes (128 unidades UTF-16), só REG_SZ, da
// visão de 64 bits do registro.
Resultado<std::string, int> ler_guid_maquina() {
    wchar_t buffer[128] = {};
    DWORD tamanho = sizeof buffer;
    LSTATUS r =
        RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, buffer, &tamanho);
    if (r != ERROR_SUCCESS) {
        return falha(static_cast<int>(r));
    }
    std::size_t unidades = tamanho / sizeof(wchar_t);
    while (unidades > 0 && buffer[unidades - 1] == L'\0') {
        --unidades;
    }
    auto texto = windows::estreito(std::wstring_view(buffer, unidades));
    if (!texto) {
        return falha(static_cast<int>(ERROR_INVALID_DATA));
    }
    return *texto;
}

// A chave do aparelho no Windows é protegida pelo DPAPI, que já a prende ao
// usuário; a identidade serve a quem pede, com o mesmo recuo para o nome.
Resultado<std::string, int> identidade_para_chave() {
    auto guid = ler_guid_maquina();
    if (guid) {
        return guid.valor();
    }
    auto nome = ler_nome_computador();
    if (!nome || nome->empty()) {
        return falha(guid.erro());
    }
    return "host:" + *nome;
}

// A variável COMPUTERNAME; ausente ou sem Unicode válido, nada.
std::optional<std::string> ler_nome_computador() {
    return windows::variavel_ambiente(L"COMPUTERNAME");
}

std::optional<std::string> ler_nome_host() {
    wchar_t buffer[256] = {};
    DWORD tamanho = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, buffer, &tamanho)) {
        return std::nullopt;
    }
    return windows::estreito(std::wstring_view(buffer, tamanho));
}

} // namespace zafo::plataforma
