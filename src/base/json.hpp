#pragma once

// JSON vindo de fora (a página, o disco, o backend) com aninhamento limitado:
// o analisador do nlohmann desce por recursão e um texto fundo demais
// derrubaria o processo antes de qualquer conferência.
#include "base/resultado.hpp"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zafo {

inline constexpr std::size_t PROFUNDIDADE_JSON = 64;

// Verdadeiro se nenhum objeto ou arranjo passa de `limite` níveis (colchetes
// e chaves dentro de textos não contam). Não confere o resto da sintaxe.
bool profundidade_json_ate(std::string_view texto, std::size_t limite = PROFUNDIDADE_JSON);

// Analisa com a profundidade conferida antes; o erro diz qual dos dois falhou.
template <class J = nlohmann::json>
Resultado<J, std::string> analisar_json(std::string_view texto,
                                        std::size_t limite = PROFUNDIDADE_JSON) {
    if (!profundidade_json_ate(texto, limite)) {
        return falha("JSON com mais de " + std::to_string(limite) + " níveis");
    }
    J valor = J::parse(texto, nullptr, false);
    if (valor.is_discarded()) {
        return falha(std::string("JSON inválido"));
    }
    return valor;
}

// O mesmo no jeito de `J::parse(texto, nullptr, false)`: descartado se falhar.
template <class J = nlohmann::json>
J analisar_json_ou_descartado(std::string_view texto, std::size_t limite = PROFUNDIDADE_JSON) {
    auto r = analisar_json<J>(texto, limite);
    return r ? std::move(r).valor() : J(J::value_t::discarded);
}

} // namespace zafo
