#pragma once

// O registro de ativação deste computador e a entrada com e-mail e senha.
#include "api/backend.hpp"
#include "api/erro_api.hpp"
#include "base/resultado.hpp"
#include "cofre/cofre.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zafo {
struct EstadoApp;
}

namespace zafo::ativacao {

inline constexpr std::string_view ENTRADA = "ativacao";

struct Ativacao {
    std::string dispositivo_id;
    std::string radio_id;
    std::string radio_nome;
    std::string radio_slug;
    std::string token;
    std::int64_t versao_publicada = 0;

    bool operator==(const Ativacao&) const = default;
};

std::string para_texto(const Ativacao& a);
Resultado<Ativacao, std::string> de_texto(std::string_view texto);

// Por que não há ativação utilizável: a entrada não existe, ou existe e não
// se lê (cofre ou registro), com o texto do problema.
struct SemAtivacao {
    bool ilegivel = false;
    std::string erro;

    bool operator==(const SemAtivacao&) const = default;
};

// O registro guardado. Ilegível também deixa uma linha de erro no registro.
Resultado<Ativacao, SemAtivacao> ler_ativacao(const cofre::Cofre& cofre);
Resultado<void, std::string> gravar_ativacao(const cofre::Cofre& cofre, const Ativacao& a);
void apagar_ativacao(const cofre::Cofre& cofre);

// O resultado de `ativar` para a página: {"tipo":"ativado","radio_nome"} ou
// {"tipo":"escolher_radio","radios":[...]}.
Resultado<Json, api::ErroApi> ativar(const EstadoApp& estado, const api::ConfigBackend& config,
                                     const std::string& email, const std::string& senha,
                                     const std::optional<std::string>& radio_id);

// {"ativado", "radio_nome"}; nunca falha.
Json estado_ativacao(const cofre::Cofre& cofre);

} // namespace zafo::ativacao
