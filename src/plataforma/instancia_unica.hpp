#pragma once

// Uma só cópia do programa por pasta de dados: trava de arquivo mais um
// soquete local pelo qual uma segunda cópia pede à primeira que apareça.
#include "base/resultado.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace zafo::plataforma {

class InstanciaUnica {
public:
    virtual ~InstanciaUnica() = default;
    // Começa a atender os avisos de outras cópias; `ao_chamar` roda numa
    // thread de serviço a cada aviso.
    virtual void atender(std::function<void()> ao_chamar) = 0;
};

// Uma segunda cópia: a primeira já foi avisada para aparecer.
struct JaRodando {};

// A primeira cópia recebe a guarda; uma segunda avisa a primeira e recebe
// `JaRodando`. Erros do sistema vêm como texto.
using TomadaInstancia = std::variant<std::unique_ptr<InstanciaUnica>, JaRodando>;
Resultado<TomadaInstancia, std::string>
tomar_instancia_unica(const std::filesystem::path& pasta_dados);

} // namespace zafo::plataforma
