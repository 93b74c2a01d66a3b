#pragma once

// JSON vindo de fora (a página, o disco, o backend) com aninhamento limitado:
// o analisador do nlohmann desce por recursão e um texto fundo demais
// derrubaria o processo antes de qualquer conferência.
#include "base/resultado.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zafo {

// O JSON do programa: guarda os membros na ordem em que entram, então o que
// se grava e se envia sai na ordem em que foi montado.
using Json = nlohmann::ordered_json;

inline constexpr std::size_t PROFUNDIDADE_JSON = 64;

// Verdadeiro se nenhum objeto ou arranjo passa de `limite` níveis (colchetes
// e chaves dentro de textos não contam). Não confere o resto da sintaxe.
bool profundidade_json_ate(std::string_view texto, std::size_t limite = PROFUNDIDADE_JSON);

// O texto da recusa de um JSON fundo demais.
inline std::string erro_profundidade(std::size_t limite = PROFUNDIDADE_JSON) {
    return "JSON com mais de " + std::to_string(limite) + " níveis";
}

// Analisa com a profundidade conferida antes; o erro diz qual dos dois falhou.
template <class J = Json>
Resultado<J, std::string> analisar_json(std::string_view texto,
                                        std::size_t limite = PROFUNDIDADE_JSON) {
    if (!profundidade_json_ate(texto, limite)) {
        return falha(erro_profundidade(limite));
    }
    J valor = J::parse(texto, nullptr, false);
    if (valor.is_discarded()) {
        return falha(std::string("JSON inválido"));
    }
    return valor;
}

// O mesmo no jeito de `J::parse(texto, nullptr, false)`: descartado se falhar.
template <class J = Json>
J analisar_json_ou_descartado(std::string_view texto, std::size_t limite = PROFUNDIDADE_JSON) {
    auto r = analisar_json<J>(texto, limite);
    return r ? std::move(r).valor() : J(J::value_t::discarded);
}

} // namespace zafo

// Regras de leitura de JSON comuns a todos os registros.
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
    if (!profundidade_json_ate(texto)) {
        return falha(erro_profundidade());
    }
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
