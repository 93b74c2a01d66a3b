/*
 * Finds the per-user folders the program uses on Linux. The home folder comes from HOME or, if
 * HOME is empty, from the password database. pasta_dados builds the data folder from it, and that
 * result is the base that pasta_logs and pasta_execucao take. Every call reads the environment
 * again.
 */
#include "plataforma/pastas.hpp"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace zafo::plataforma {
namespace {

// An unset variable and one set to an empty string both give an empty string, so callers only test
// empty().
std::string variavel(const char* nome) {
    const char* valor = std::getenv(nome);
    return valor ? std::string(valor) : std::string();
}

} // namespace

std::string pasta_pessoal() {
    std::string home = variavel("HOME");
    if (!home.empty()) {
        return home;
    }
    return pasta_pessoal_do_usuario(getuid());
}

// Starts from the size sysconf suggests, or 4096 if it gives none, and doubles the buffer on
// ERANGE while it is under 1 MiB: 4096, 8192, 16384 and so on. An ERANGE at 1 MiB, any other
// error, or a user with no entry gives an empty string.
std::string pasta_pessoal_do_usuario(unsigned usuario) {
    // getpwuid_r: a versão sem _r devolve memória estática, comum às threads.
    long sugerido = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(sugerido > 0 ? static_cast<std::size_t>(sugerido) : 4096);
    for (;;) {
        passwd registro{};
        passwd* achado = nullptr;
        int r = getpwuid_r(static_cast<uid_t>(usuario), &registro, buffer.data(), buffer.size(),
                           &achado);
        if (r == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (r != 0 || achado == nullptr || achado->pw_dir == nullptr) {
            return {};
        }
        return achado->pw_dir;
    }
}

Resultado<std::filesystem::path, std::string> pasta_dados() {
    if (std::string forcada = variavel("ZAFO_PASTA_DADOS"); !forcada.empty()) {
        return std::filesystem::path(forcada);
    }
    std::filesystem::path base = variavel("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored as if it were unset. With HOME=/home/u the result is
    // /home/u/.local/share/br.com.zafo.player.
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
    // Falls back to the data folder when the variable is unset, relative or not an existing
    // directory.
    if (!runtime.empty() && runtime.is_absolute() && std::filesystem::is_directory(runtime)) {
        return runtime;
    }
    return dados;
}

} // namespace zafo::plataforma
