#pragma once

#include <chrono>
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
// Content-Type application/json (parâmetros como charset à parte).
bool corpo_declarado_json(const httplib::Request& req);
// Inteiro que cabe em 64 bits com sinal (o leitor aceita sem sinal acima disso).
bool inteiro_64(const nlohmann::json& v);
// Troca o corpo por um que entrega só os primeiros bytes, fica calado por
// `silencio` (uma transferência parada) e derruba a conexão.
void cortar_resposta(httplib::Response& res, std::size_t bytes,
                     std::chrono::milliseconds silencio = {});

// Manda o corpo já pronto em blocos, sem Content-Length.
void responder_sem_tamanho(httplib::Response& res);

} // namespace zafo::backend
