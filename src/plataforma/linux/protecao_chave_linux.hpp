#pragma once

// Proteção da chave do aparelho no Linux: AES-256-GCM com uma chave derivada
// (HKDF-SHA256) da identidade da máquina e do usuário. Um blob copiado para
// outra máquina ou outro usuário não abre.
#include "base/cifra.hpp"
#include "plataforma/protecao_chave.hpp"

#include <functional>

namespace zafo::plataforma {

class ProtecaoMaquinaUsuario final : public ProtecaoChave {
public:
    using LeitorMaquina = std::function<Resultado<std::string, int>()>;

    ProtecaoMaquinaUsuario(LeitorMaquina ler_maquina, unsigned usuario)
        : ler_maquina_(std::move(ler_maquina)), usuario_(usuario) {}

    Resultado<std::string, std::string> proteger(const std::string& segredo) const override;
    Resultado<std::string, std::string> desproteger(const std::string& blob) const override;
    std::size_t menor_blob() const override;

private:
    // A cifra da chave derivada desta máquina e deste usuário.
    Resultado<Cifra, std::string> cifra_da_maquina() const;

    LeitorMaquina ler_maquina_;
    unsigned usuario_;
};

} // namespace zafo::plataforma
