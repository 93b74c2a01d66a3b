/*
 * Finds the user's home folder and the app's data, log and run folders on Windows, from
 * environment variables first and shell known folders otherwise.
 */
#include "plataforma/pastas.hpp"

#include "plataforma/windows/texto_windows.hpp"
#include "plataforma/windows/windows_incluir.hpp"

namespace zafo::plataforma {
namespace {

// Returns nothing if the shell call fails. The buffer is freed in every case, as
// SHGetKnownFolderPath requires, and CoTaskMemFree accepts null.
std::optional<std::filesystem::path> pasta_conhecida(REFKNOWNFOLDERID id) {
    wchar_t* caminho = nullptr;
    HRESULT r = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &caminho);
    std::optional<std::filesystem::path> saida;
    if (SUCCEEDED(r) && caminho != nullptr) {
        saida = std::filesystem::path(caminho);
    }
    CoTaskMemFree(caminho);
    return saida;
}

} // namespace

std::string pasta_pessoal() {
    // USERPROFILE wins when set and not empty; otherwise the profile known folder, or an empty
    // string if it is not found or cannot be converted.
    if (auto perfil = windows::variavel_ambiente(L"USERPROFILE"); perfil && !perfil->empty()) {
        return *perfil;
    }
    auto perfil = pasta_conhecida(FOLDERID_Profile);
    return perfil ? windows::estreito(perfil->native()).value_or("") : std::string();
}

// No Windows não há número de usuário a consultar: é a pasta do usuário atual.
std::string pasta_pessoal_do_usuario(unsigned /*usuario*/) {
    return pasta_pessoal();
}

Resultado<std::filesystem::path, std::string> pasta_dados() {
    // ZAFO_PASTA_DADOS, when not empty, replaces the default LocalAppData folder plus
    // ID_APLICATIVO.
    if (auto forcada = windows::variavel_ambiente(L"ZAFO_PASTA_DADOS");
        forcada && !forcada->empty()) {
        return std::filesystem::path(windows::largo(*forcada));
    }
    auto local = pasta_conhecida(FOLDERID_LocalAppData);
    if (!local) {
        return falha(std::string("não encontrei a pasta LocalAppData do usuário"));
    }
    return *local / ID_APLICATIVO;
}

std::filesystem::path pasta_logs(const std::filesystem::path& dados) {
    return dados / "logs";
}

std::filesystem::path pasta_execucao(const std::filesystem::path& dados) {
    // Runtime files share the data folder itself.
    return dados;
}

} // namespace zafo::plataforma
