#include "plataforma/erro_sistema.hpp"

#include <cerrno>
#include <cstring>

namespace zafo::plataforma {

std::string texto_erro_sistema(int codigo) {
    char buffer[256];
    // Versão GNU: devolve o texto, que pode não estar no buffer.
    const char* texto = strerror_r(codigo, buffer, sizeof buffer);
    return std::string(texto) + " (os error " + std::to_string(codigo) + ")";
}

bool ErroSistema::nao_existe() const {
    return codigo == ENOENT;
}

std::string texto_ultimo_erro() {
    return texto_erro_sistema(errno);
}

} // namespace zafo::plataforma
