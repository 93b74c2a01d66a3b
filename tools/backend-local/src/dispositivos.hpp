#pragma once

#include "banco.hpp"
#include "relogio.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zafo::backend {

struct Dispositivo {
    std::string id;
    std::string conta_id;
    std::string radio_id;
    std::string id_maquina;
    std::string nome_pc;
    std::string versao_app;
    std::int64_t ativado_ms = 0;
    std::optional<std::int64_t> revogado_ms;
};

struct DispositivoAtivado {
    std::string dispositivo_id;
    std::string token;
};

enum class SituacaoToken { valido, desconhecido, revogado };

struct TokenVerificado {
    SituacaoToken situacao = SituacaoToken::desconhecido;
    std::optional<Dispositivo> dispositivo;
};

struct PedidoAtivacao {
    std::string conta_id;
    std::string radio_id;
    std::string id_maquina;
    std::string nome_pc;
    std::string versao_app;
};

// Computadores ligados a uma conta e seus tokens (só o SHA-256 de cada token é guardado).
class Dispositivos {
public:
    Dispositivos(Banco& banco, const Relogio& relogio) : banco_(banco), relogio_(relogio) {}

    // Um computador (conta + id_maquina) tem um só token ativo: ativar de novo troca o token.
    Resultado<DispositivoAtivado> ativar(const PedidoAtivacao& pedido);
    Resultado<TokenVerificado> verificar(const std::string& token);
    // Devolve quantos dispositivos foram revogados.
    Resultado<std::int64_t> revogar(const std::string& dispositivo_id);
    Resultado<std::int64_t> revogar_da_conta(const std::string& conta_id);
    Resultado<std::vector<Dispositivo>> listar();

private:
    Resultado<std::optional<Dispositivo>> buscar(const std::string& dispositivo_id);
    Resultado<std::int64_t> revogar_onde(const char* sql_dispositivos, const char* sql_tokens,
                                         const std::string& chave);

    Banco& banco_;
    const Relogio& relogio_;
};

} // namespace zafo::backend
