#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zafo::backend {

void responder_json(httplib::Response& res, int status, const nlohmann::json& corpo);
void responder_json(httplib::Response& res, int status, const nlohmann::ordered_json& corpo);
// Recusa no formato que o player lê: {"erro": texto, "codigo": código}.
void recusar(httplib::Response& res, int status, const std::string& codigo,
             const std::string& erro);
std::optional<nlohmann::json> corpo_json(const httplib::Request& req);
std::optional<std::string> token_portador(const httplib::Request& req);
// Troca o corpo por um que entrega só os primeiros bytes e derruba a conexão.
void cortar_resposta(httplib::Response& res, std::size_t bytes);

} // namespace zafo::backend
