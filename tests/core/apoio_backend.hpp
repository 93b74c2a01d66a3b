#pragma once

// O backend local de verdade, num processo próprio, numa pasta temporária.
#include "apoio.hpp"
#include "base/json.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zafo::teste {

class BackendLocal {
public:
    BackendLocal();
    const std::string& url() const { return url_; }
    const std::string& url_admin() const { return url_admin_; }

    // Chamadas à interface de administração; o corpo da resposta em JSON.
    nlohmann::json admin_post(const std::string& caminho, const Json& corpo) const;
    nlohmann::json admin_get(const std::string& caminho) const;
    void admin_delete(const std::string& caminho) const;

    // Cria uma conta; devolve os ids das rádios, na ordem.
    std::vector<std::string> criar_conta(const std::string& email, const std::string& senha,
                                         const std::vector<std::string>& radios) const;
    // Uma falha em `caminho` (status, corte, atraso), como a administração aceita.
    void injetar_falha(const Json& falha) const;
    // Os pedidos recebidos em `caminho`.
    nlohmann::json requisicoes(const std::string& caminho) const;

private:
    PastaTemporaria dados_;
    std::optional<Processo> processo_;
    std::string url_;
    std::string url_admin_;
};

} // namespace zafo::teste
