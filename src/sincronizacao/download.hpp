#pragma once

// A fase de download: traz para o cofre as faixas que faltam de um manifesto.
#include "api/erro_api.hpp"
#include "base/json.hpp"
#include "cofre/cofre.hpp"
#include "sincronizacao/contexto.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace zafo {
struct EstadoApp;
}

namespace zafo::sincronizacao {

inline constexpr std::size_t LOTE_MIDIA = 20;
inline constexpr auto LIMITE_DOWNLOAD = std::chrono::seconds(900);

struct FimDownload {
    std::optional<api::ErroApi> erro; // sem_internet: interrompida; outro: falhou
    std::uint64_t faltam = 0;
};

FimDownload baixar_faixas(const EstadoApp& estado, const ContextoSync& contexto,
                          const std::string& token, const Json& manifesto);

// Quantas faixas utilizáveis do manifesto não estão no cofre.
std::uint64_t contar_faltando(const cofre::Cofre& cofre, const Json& manifesto);

} // namespace zafo::sincronizacao
