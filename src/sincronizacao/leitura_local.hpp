#pragma once

// Leitura do que a sincronização e a importação guardaram no cofre.
#include "cofre/cofre.hpp"
#include "lib/resultado.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zafo::sincronizacao {

inline constexpr std::string_view ENTRADA_MANIFESTO = "manifesto";
inline constexpr std::string_view ENTRADA_PENDENTE = "manifesto-pendente";
inline constexpr std::string_view ENTRADA_INDICE = "indice";

struct ManifestoLocal {
    std::int64_t versao = 0;
    std::optional<std::string> sha256;
    std::int64_t recebido_ms = 0;
    nlohmann::ordered_json manifesto;
};

nlohmann::ordered_json para_json(const ManifestoLocal& m);
Resultado<ManifestoLocal, std::string> manifesto_local_de_texto(std::string_view texto);

// O registro guardado na entrada `nome`, ou nada (ausente em silêncio;
// ilegível com uma linha de erro no registro).
std::optional<ManifestoLocal> ler_manifesto_guardado(const cofre::Cofre& cofre,
                                                     std::string_view nome);

// O documento do manifesto atual, ou null.
nlohmann::ordered_json manifesto_local(const cofre::Cofre& cofre);

// Os bytes da faixa, ou o texto do erro do cofre.
Resultado<std::string, std::string> ler_faixa(const cofre::Cofre& cofre, const std::string& id);

// O índice de faixas importadas; qualquer problema dá um arranjo vazio.
nlohmann::ordered_json listar_faixas(const cofre::Cofre& cofre);

} // namespace zafo::sincronizacao
