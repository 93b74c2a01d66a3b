#include "plataforma/pastas.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace zafo::plataforma {
namespace {

std::string variavel(const char* nome) {
    const char* valor = std::getenv(nome);
    return valor ? std::string(valor) : std::string();
}

std::string pasta_pessoal() {
    std::string home = variavel("HOME");
    if (!home.empty()) {
        return home;
    }
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        return pw->pw_dir;
    }
    return {};
}

} // namespace

Resultado<std::filesystem::path, std::string> pasta_dados() {
    if (std::string forcada = variavel("ZAFO_PASTA_DADOS"); !forcada.empty()) {
        return std::filesystem::path(forcada);
    }
    std::filesystem::path base = variavel("XDG_DATA_HOME");
    if (base.empty() || base.is_relative()) {
        std::string home = pasta_pessoal();
        if (home.empty()) {
            return falha(std::string("não encontrei a pasta pessoal do usuário"));
        }
        base = std::filesystem::path(home) / ".local" / "share";
    }
    return base / ID_APLICATIVO;
}

std::filesystem::path pasta_logs(const std::filesystem::path& dados) {
    return dados / "logs";
}

std::filesystem::path pasta_execucao(const std::filesystem::path& dados) {
    std::filesystem::path runtime = variavel("XDG_RUNTIME_DIR");
    if (!runtime.empty() && runtime.is_absolute() && std::filesystem::is_directory(runtime)) {
        return runtime;
    }
    return dados;
}

} // namespace zafo::plataforma
