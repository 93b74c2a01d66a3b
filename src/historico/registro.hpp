#pragma once

// Uma reprodução como a página conta e como fica na fila local.
#include "base/json.hpp"
#include "base/resultado.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zafo::historico {

// Até 75 minutos: o que passar disso é erro de medida da página.
inline constexpr std::int64_t DURACAO_MAXIMA_MS = 4'500'000;

// O argumento `reproducao` de registrar_reproducao.
struct Reproducao {
    std::string faixa_id;
    std::optional<std::string> radio_id;
    std::string tipo;
    std::string tocou_em;
    std::optional<std::int64_t> duracao_tocada_ms;
    bool pulada = false;

    bool operator==(const Reproducao&) const = default;
};

// Uma linha da fila: a reprodução com o id que o núcleo lhe deu.
struct Registro {
    std::string id_local;
    Reproducao reproducao;

    bool operator==(const Registro&) const = default;
};

// Lê o argumento da página; o erro diz qual membro não serve.
Resultado<Reproducao, std::string> reproducao_de_json(const Json& v);

// O registro a enfileirar: duração limitada e, sem rádio, a da ativação.
Registro novo_registro(const Reproducao& r, std::string id_local,
                       const std::string& radio_ativacao);

std::int64_t limitar_duracao(std::int64_t ms);

// Membros na ordem da linha; sem rádio ou sem duração, o membro some.
Json para_json(const Registro& r);

// A linha sem o "\n"; falha se algum texto não é UTF-8 válido.
Resultado<std::string, std::string> para_linha(const Registro& r);

// Uma linha lida da fila; nada se não for um registro.
std::optional<Registro> registro_de_linha(std::string_view linha);

// UUID versão 4 em minúsculas, 8-4-4-4-12, a partir de 16 bytes aleatórios.
std::string uuid_v4(const std::uint8_t (&bytes)[16]);

} // namespace zafo::historico
