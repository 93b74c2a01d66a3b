#pragma once

// O registro de um manifesto guardado no cofre (o atual e o pendente) e o
// nome das entradas que a sincronização e a importação usam.
#include "base/json.hpp"
#include "base/resultado.hpp"
#include "cofre/cofre.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zafo::cofre {

inline constexpr std::string_view ENTRADA_MANIFESTO = "manifesto";
inline constexpr std::string_view ENTRADA_PENDENTE = "manifesto-pendente";
inline constexpr std::string_view ENTRADA_INDICE = "indice";

// NOLINTNEXTLINE(bugprone-exception-escape): o destrutor do nlohmann::json pode pedir memória.
struct ManifestoLocal {
    std::int64_t versao = 0;
    std::optional<std::string> sha256;
    std::int64_t recebido_ms = 0;
    Json manifesto;
};

Json para_json(const ManifestoLocal& m);
Resultado<ManifestoLocal, std::string> manifesto_local_de_texto(std::string_view texto);

// O registro guardado na entrada `nome`, ou nada (ausente em silêncio;
// ilegível com uma linha de erro no registro).
std::optional<ManifestoLocal> ler_manifesto_guardado(const Cofre& cofre, std::string_view nome);

} // namespace zafo::cofre
