/*
 * Reads machine identity on Linux: the machine GUID and the key identity both come from the same
 * two machine-id files, and the computer name falls back to the host name from gethostname.
 */
#include "plataforma/identidade_sistema.hpp"

#include <cstdlib>
#include <unistd.h>

namespace zafo::plataforma {
namespace {

const std::vector<std::filesystem::path>& arquivos_id() {
    static const std::vector<std::filesystem::path> arquivos = {"/etc/machine-id",
                                                                "/var/lib/dbus/machine-id"};
    return arquivos;
}

} // namespace

Resultado<std::string, int> ler_guid_maquina() {
    return ler_id_maquina_de(arquivos_id());
}

Resultado<std::string, int> identidade_para_chave() {
    return identidade_para_chave(arquivos_id(), ler_nome_host());
}

std::optional<std::string> ler_nome_computador() {
    if (const char* nome = std::getenv("COMPUTERNAME")) {
        return std::string(nome);
    }
    return ler_nome_host();
}

std::optional<std::string> ler_nome_host() {
    // The zero-filled buffer and a length one byte short leave a terminating null even when
    // gethostname truncates the name.
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) {
        return std::nullopt;
    }
    return std::string(buffer);
}

} // namespace zafo::plataforma
