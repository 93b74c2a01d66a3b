/*
 * Declares the handler object for the routes the player calls. It has one public entry point and
 * private handlers, one per route. The device-scoped handlers (sync, media URLs, logs, heartbeat)
 * receive an already resolved Dispositivo and the parsed JSON body. Apart from a reference to the
 * shared Backend, it keeps no state of its own.
 */
#pragma once

#include "backend.hpp"
#include "dispositivos.hpp"

#include <httplib.h>

namespace zafo::backend {

// As rotas que o player usa: entrada por senha, funções, downloads e atualizações.
class ApiPublica {
public:
    explicit ApiPublica(Backend& backend) : b_(backend) {}

    // Aplica a falha injetada no caminho (se houver), atende e anota a requisição.
    void atender(const httplib::Request& req, httplib::Response& res);

private:
    void despachar(const httplib::Request& req, httplib::Response& res);
    void entrar_com_senha(const httplib::Request& req, httplib::Response& res);
    void app_ativar(const httplib::Request& req, httplib::Response& res);
    void funcao_do_dispositivo(const std::string& nome, const httplib::Request& req,
                               httplib::Response& res);
    void app_sync(const Dispositivo& d, const nlohmann::json& corpo, httplib::Response& res);
    void midia_urls(const Dispositivo& d, const nlohmann::json& corpo, const httplib::Request& req,
                    httplib::Response& res);
    void app_logs(const Dispositivo& d, const nlohmann::json& corpo, httplib::Response& res);
    void app_heartbeat(const Dispositivo& d, const nlohmann::json& corpo, httplib::Response& res);
    void baixar_faixa(const httplib::Request& req, httplib::Response& res);
    void manifesto_atualizacao(const httplib::Request& req, httplib::Response& res);
    void baixar_pacote(const httplib::Request& req, httplib::Response& res);
    void anotar(const httplib::Request& req, int status);
    std::string url_base(const httplib::Request& req) const;
    void falha_interna(httplib::Response& res, const std::string& detalhe);

    // This is a non-owning reference, so the Backend must outlive this object. In servir both live
    // on the same stack frame.
    Backend& b_;
};

} // namespace zafo::backend
