#pragma once

#include "backend.hpp"

#include <httplib.h>

namespace zafo::backend {

// Interface só para testes (127.0.0.1): falhas injetadas, o que chegou, e as ações do operador.
class ApiAdmin {
public:
    explicit ApiAdmin(Backend& backend) : b_(backend) {}
    void atender(const httplib::Request& req, httplib::Response& res);

private:
    void falhas(const httplib::Request& req, httplib::Response& res);
    void requisicoes(const httplib::Request& req, httplib::Response& res);
    void acao(const std::string& nome, const nlohmann::json& corpo, httplib::Response& res);

    Backend& b_;
};

} // namespace zafo::backend
