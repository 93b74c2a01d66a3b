// A parte de arquivos.hpp que não depende do sistema.
#include "plataforma/arquivos.hpp"

namespace zafo::plataforma {

Resultado<std::string, ErroSistema> ler_arquivo(const std::filesystem::path& caminho) {
    auto lido = ler_arquivo(caminho, std::span<std::uint8_t>());
    if (!lido) {
        return falha(lido.erro());
    }
    return std::move(lido.valor().resto);
}

std::filesystem::path caminho_temporario(const std::filesystem::path& caminho) {
    return std::filesystem::path(caminho).replace_extension(".tmp");
}

} // namespace zafo::plataforma
