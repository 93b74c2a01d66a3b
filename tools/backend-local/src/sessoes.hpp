#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zafo::backend {

struct Sessao {
    std::string conta_id;
    std::string email;
};

// Token de acesso da entrada por senha: um JWT HS256, como o do serviço de autenticação.
class Sessoes {
public:
    explicit Sessoes(std::string segredo) : segredo_(std::move(segredo)) {}
    std::string emitir(const Sessao& sessao, std::int64_t agora_s, std::int64_t validade_s) const;
    std::optional<Sessao> verificar(const std::string& token, std::int64_t agora_s) const;

private:
    std::string segredo_;
};

} // namespace zafo::backend
