#include "plataforma/proxy_sistema.hpp"

namespace zafo::plataforma {

// No Linux o proxy do usuário são as variáveis de ambiente, que o cliente já lê.
std::optional<ProxySistema> proxy_do_sistema() {
    return std::nullopt;
}

} // namespace zafo::plataforma
