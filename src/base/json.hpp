#pragma once

// Regras de leitura de JSON comuns a todos os registros.
#include "base/resultado.hpp"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zafo::json {

// Inteiro que cabe em 64 bits com sinal. O leitor guarda números acima de
// INT64_MAX como sem sinal e os aceita como inteiros; lidos como int64 eles
// dariam a volta e ficariam negativos.
template <class J> bool inteiro_64(const J& v) {
    if (v.is_number_unsigned()) {
        return v.template get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    return v.is_number_integer();
}

// O texto inteiro como JSON; na falha, o texto do leitor.
template <class J> Resultado<J, std::string> ler(std::string_view texto) {
    try {
        return J::parse(texto);
    } catch (const nlohmann::json::exception& e) {
        return falha(std::string(e.what()));
    }
}

// O primeiro membro repetido num mesmo objeto, em qualquer profundidade; nada
// quando não há (nem quando o texto não é JSON: isso quem lê o texto diz).
std::optional<std::string> membro_repetido(std::string_view texto);

} // namespace zafo::json
