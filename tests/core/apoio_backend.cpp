/*
 * Runs the real local backend executable as a child process on a temporary data folder. It learns
 * the service and administration URLs from two lines the process prints at startup. Admin calls
 * then go through short-lived httplib clients, and corpo_ou_erro turns every reply into JSON or
 * throws. The constructor must finish reading both lines before any admin call, since url_admin_
 * is empty until then.
 */
#include "apoio_backend.hpp"

#include "base/json.hpp"

#include <httplib.h>
#include <stdexcept>

namespace zafo::teste {
namespace {

std::string depois_de(const std::string& linha, const std::string& marca) {
    auto pos = linha.find(marca);
    // Returns the text after the marker, or an empty string when the marker is absent.
    return pos == std::string::npos ? std::string() : linha.substr(pos + marca.size());
}

httplib::Client cliente_de(const std::string& url) {
    httplib::Client c(url);
    c.set_read_timeout(30, 0);
    return c;
}

nlohmann::json corpo_ou_erro(const httplib::Result& r, const std::string& caminho) {
    if (!r) {
        throw std::runtime_error("administração sem resposta em " + caminho);
    }
    // Any status of 300 or above throws, with the response body in the message. An empty body
    // becomes a null JSON value instead of a parse error.
    if (r->status >= 300) {
        throw std::runtime_error("administração respondeu " + std::to_string(r->status) + " em " +
                                 caminho + ": " + r->body);
    }
    return r->body.empty() ? nlohmann::json() : nlohmann::json::parse(r->body);
}

} // namespace

BackendLocal::BackendLocal() {
    // Port 0 leaves the choice of ports to the backend, so the URLs can only be known from its
    // output. The child gets an empty extra environment.
    processo_.emplace(std::vector<std::string>{ZAFO_BACKEND_EXECUTAVEL, "servir", "--dados",
                                               dados_.caminho().string(), "--porta", "0",
                                               "--admin-porta", "0"},
                      std::vector<std::pair<std::string, std::string>>{});
    std::string linha;
    if (!processo_->esperar_linha("Backend local ouvindo em ", &linha)) {
        throw std::runtime_error("o backend local não subiu: " + processo_->erro_padrao());
    }
    url_ = depois_de(linha, "Backend local ouvindo em ");
    // esperar_linha resumes after the last line it found, so this works only if the administration
    // line is printed after the listening line.
    if (!processo_->esperar_linha("Administração (só testes) em ", &linha)) {
        throw std::runtime_error("o backend local não abriu a administração");
    }
    url_admin_ = depois_de(linha, "Administração (só testes) em ");
}

nlohmann::json BackendLocal::admin_post(const std::string& caminho, const Json& corpo) const {
    auto c = cliente_de(url_admin_);
    return corpo_ou_erro(c.Post(caminho.c_str(), corpo.dump(), "application/json"), caminho);
}

nlohmann::json BackendLocal::admin_get(const std::string& caminho) const {
    auto c = cliente_de(url_admin_);
    return corpo_ou_erro(c.Get(caminho.c_str()), caminho);
}

void BackendLocal::admin_delete(const std::string& caminho) const {
    auto c = cliente_de(url_admin_);
    corpo_ou_erro(c.Delete(caminho.c_str()), caminho);
}

std::vector<std::string> BackendLocal::criar_conta(const std::string& email,
                                                   const std::string& senha,
                                                   const std::vector<std::string>& radios) const {
    auto r = admin_post("/admin/contas", {{"email", email}, {"senha", senha}, {"radios", radios}});
    std::vector<std::string> ids;
    // The radio ids are returned in the order the response lists them.
    for (const auto& radio : r["radios"]) {
        ids.push_back(radio["id"].get<std::string>());
    }
    return ids;
}

void BackendLocal::injetar_falha(const Json& falha) const {
    admin_post("/admin/falhas", falha);
}

nlohmann::json BackendLocal::requisicoes(const std::string& caminho) const {
    // caminho is appended to the query string without any encoding.
    return admin_get("/admin/requisicoes?caminho=" + caminho);
}

} // namespace zafo::teste
