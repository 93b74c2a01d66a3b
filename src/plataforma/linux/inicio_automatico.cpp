/*
 * Turns start-at-login on or off by writing or deleting a desktop entry named after ID_APLICATIVO
 * in the user's autostart folder. The folder comes from XDG_CONFIG_HOME when that is absolute,
 * otherwise from .config in the home folder. The Exec line quotes the executable path and appends
 * --autostart.
 */
#include "plataforma/inicio_automatico.hpp"

#include "plataforma/arquivos.hpp"
#include "plataforma/erro_sistema.hpp"
#include "plataforma/pastas.hpp"

#include <cstdlib>
#include <unistd.h>

namespace zafo::plataforma {
namespace {

// Argumento entre aspas na chave Exec: " ` $ \ levam barra (que, por ser
// um valor de texto, é escrita dobrada), e % vira %%.
std::string citar_exec(const std::string& argumento) {
    std::string saida = "\"";
    for (char c : argumento) {
        if (c == '"' || c == '`' || c == '$') {
            saida += "\\\\";
            saida += c;
        } else if (c == '\\') {
            // A single backslash in the path is written as four, so after the entry's string
            // unescaping it is still an escaped backslash inside the quotes.
            saida += "\\\\\\\\";
        } else if (c == '%') {
            saida += "%%";
        } else {
            saida += c;
        }
    }
    return saida + "\"";
}

} // namespace

Resultado<std::filesystem::path, std::string> caminho_inicio_automatico() {
    std::filesystem::path base;
    // An empty or relative XDG_CONFIG_HOME is ignored; only a value starting with / is taken.
    if (const char* v = std::getenv("XDG_CONFIG_HOME"); v && *v && v[0] == '/') {
        base = v;
    } else if (std::string home = pasta_pessoal(); !home.empty()) {
        base = std::filesystem::path(home) / ".config";
    } else {
        // Nunca uma pasta comum a todos: outro usuário poderia pôr ali o que roda.
        return falha(std::string("não encontrei a pasta pessoal do usuário"));
    }
    return base / "autostart" / (std::string(ID_APLICATIVO) + ".desktop");
}

std::filesystem::path executavel_atual() {
    std::error_code erro;
    auto caminho = std::filesystem::read_symlink("/proc/self/exe", erro);
    // If /proc/self/exe cannot be read, the entry gets the bare name zafo-player instead of a full
    // path.
    return erro ? std::filesystem::path("zafo-player") : caminho;
}

Resultado<void, std::string> ajustar_inicio_automatico(bool ligar,
                                                       const std::filesystem::path& executavel) {
    auto onde = caminho_inicio_automatico();
    if (!onde) {
        return falha(onde.erro());
    }
    const auto& caminho = onde.valor();
    if (!ligar) {
        auto r = apagar_arquivo(caminho);
        // Turning off when the entry is already absent counts as success; only other delete errors
        // are reported.
        if (!r && !r.erro().nao_existe()) {
            return falha(r.erro().texto);
        }
        return {};
    }
    // The autostart folder may not exist yet on a fresh account, so it is created before writing.
    if (auto r = criar_pastas(caminho.parent_path()); !r) {
        return falha(r.erro().texto);
    }
    std::string conteudo = "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Zafo Player\n"
                           "Comment=Rádio da loja\n"
                           "Exec=" +
                           citar_exec(executavel.string()) +
                           " --autostart\n"
                           "Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n";
    if (auto r = substituir_arquivo(caminho, conteudo); !r) {
        return falha(r.erro().texto);
    }
    return {};
}

} // namespace zafo::plataforma
