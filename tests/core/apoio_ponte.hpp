#pragma once

// O endereço que o player imprime leva um código de uso único; os testes que
// chamam a ponte direto o trocam pelo token, como a página faz.
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>

namespace zafo::teste {

struct AcessoPonte {
    int porta = 0;
    std::string token;
};

inline std::optional<AcessoPonte> trocar_codigo_do_endereco(const std::string& endereco) {
    std::smatch m;
    if (!std::regex_search(endereco, m, std::regex(R"(127\.0\.0\.1:(\d+)/[^#]*#c=([0-9a-f]+))"))) {
        return std::nullopt;
    }
    AcessoPonte acesso{std::stoi(m[1]), {}};
    httplib::Client c("127.0.0.1", acesso.porta);
    auto r = c.Post("/sessao", nlohmann::json{{"codigo", m[2].str()}}.dump(), "application/json");
    if (!r || r->status != 200) {
        return std::nullopt;
    }
    acesso.token = nlohmann::json::parse(r->body).value("token", "");
    return acesso;
}

} // namespace zafo::teste
