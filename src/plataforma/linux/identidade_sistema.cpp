#include "plataforma/identidade_sistema.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace zafo::plataforma {
namespace {

constexpr std::array<const char*, 2> ARQUIVOS_ID = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
// O mesmo limite do valor que o sistema guarda: 128 caracteres.
constexpr std::size_t LIMITE_ID = 256;

} // namespace

Resultado<std::string, int> ler_guid_maquina() {
    int ultimo_erro = ENOENT;
    for (const char* caminho : ARQUIVOS_ID) {
        std::ifstream arquivo(caminho, std::ios::binary);
        if (!arquivo) {
            ultimo_erro = errno != 0 ? errno : ENOENT;
            continue;
        }
        std::string conteudo;
        conteudo.resize(LIMITE_ID + 1);
        arquivo.read(conteudo.data(), static_cast<std::streamsize>(conteudo.size()));
        conteudo.resize(static_cast<std::size_t>(arquivo.gcount()));
        if (conteudo.size() > LIMITE_ID) {
            return falha(static_cast<int>(EOVERFLOW));
        }
        return conteudo;
    }
    return falha(ultimo_erro);
}

std::optional<std::string> ler_nome_computador() {
    if (const char* nome = std::getenv("COMPUTERNAME")) {
        return std::string(nome);
    }
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) {
        return std::nullopt;
    }
    return std::string(buffer);
}

} // namespace zafo::plataforma
