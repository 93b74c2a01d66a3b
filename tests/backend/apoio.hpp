/*
 * Declares the test environment for the backend tests. Ambiente owns a backend, its public and
 * admin APIs, and one loopback HTTP server for each, and it offers request and setup helpers.
 * Ativado and FaixaDeTeste carry activation results and generated tracks.
 */
#pragma once

#include "api_admin.hpp"
#include "api_publica.hpp"
#include "backend.hpp"
#include "servidor_http.hpp"

#include <filesystem>
#include <httplib.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zafo::backend::teste {

using nlohmann::json;

// The apikey that entrar sends by default. Ambiente also sets it as the backend's public key, so
// requests carrying it get past the key check.
inline const std::string chave_publica = "sb_publishable_teste-0000000000000000000000000";

// Token, device id and radio id taken from a successful activation.
struct Ativado {
    std::string token;
    std::string dispositivo_id;
    std::string radio_id;
};

// bytes holds the raw file content, which is both written as the .opus file and hashed into the
// manifest.
struct FaixaDeTeste {
    std::string id;
    std::string tipo;
    std::string bytes;
};

// Um backend de verdade em 127.0.0.1, numa porta livre, com pasta de dados temporária.
class Ambiente {
public:
    explicit Ambiente(Configuracao ajustes = {});
    ~Ambiente();

    Backend& backend() { return *backend_; }
    // Both ports are read from the running servers, so they are meaningful only after construction
    // succeeded.
    int porta() const { return servidor_->porta(); }
    int porta_admin() const { return servidor_admin_->porta(); }
    const std::filesystem::path& pasta() const { return pasta_; }

    httplib::Result post(const std::string& caminho, const std::string& corpo,
                         const httplib::Headers& cabecalhos = {});
    httplib::Result get(const std::string& caminho_ou_url);
    httplib::Result admin_post(const std::string& caminho, const json& corpo);
    httplib::Result admin_get(const std::string& caminho);

    httplib::Result entrar(const std::string& email, const std::string& senha,
                           const std::string& apikey = chave_publica);
    std::string token_acesso(const std::string& email, const std::string& senha);
    httplib::Result ativar_cru(const std::string& token_acesso, const json& corpo);
    Ativado ativar(const std::string& email, const std::string& senha,
                   const std::string& maquina = "maquina-1",
                   const std::optional<std::string>& radio_id = std::nullopt);
    httplib::Result funcao(const std::string& nome, const std::string& token, const json& corpo);

    // Conta com uma rádio; devolve o id da rádio.
    std::string criar_conta(const std::string& email, const std::string& senha = "senha-boa",
                            const std::vector<std::string>& radios = {"Rádio Teste"});
    // Monta uma pasta publicável com faixas de bytes quaisquer.
    std::filesystem::path montar_pasta(const std::string& nome, std::vector<FaixaDeTeste>& faixas,
                                       std::size_t quantidade = 3);
    // Creates a new folder with quantidade tracks, publishes it for radio_id and returns the
    // version number; faixas is refilled with the new tracks.
    std::int64_t publicar(const std::string& radio_id, std::vector<FaixaDeTeste>& faixas,
                          std::size_t quantidade = 3);

private:
    std::filesystem::path pasta_;
    std::unique_ptr<Backend> backend_;
    std::unique_ptr<ApiPublica> api_;
    std::unique_ptr<ApiAdmin> admin_;
    std::unique_ptr<ServidorHttp> servidor_;
    std::unique_ptr<ServidorHttp> servidor_admin_;
};

json corpo(const httplib::Result& r);
json manifesto_minimo(const std::vector<FaixaDeTeste>& faixas);

} // namespace zafo::backend::teste
