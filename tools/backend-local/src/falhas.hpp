#pragma once

#include "resultado.hpp"

#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zafo::backend {

// Falha injetada pelos testes num caminho ("/functions/v1/app-sync", ou prefixo terminado em *).
struct Falha {
    std::int64_t id = 0;
    std::string caminho;
    std::optional<int> status;
    std::string corpo;
    std::string tipo_conteudo = "application/json";
    std::optional<std::size_t> cortar_apos_bytes;
    // Com o corte: quanto tempo a conexão fica calada antes de cair (transferência parada).
    std::int64_t silencio_ms = 0;
    std::int64_t atraso_ms = 0;
    // Resposta em blocos, sem Content-Length (um servidor que não anuncia o tamanho).
    bool sem_tamanho = false;
    std::int64_t vezes = -1; // quantas requisições ainda atinge; -1 = todas
};

Resultado<Falha> falha_de_json(const nlohmann::json& corpo);
nlohmann::json para_json(const Falha& falha);

class Falhas {
public:
    std::int64_t adicionar(Falha falha);
    // A primeira falha que casa com o caminho, já descontada uma vez.
    std::optional<Falha> tomar(const std::string& caminho);
    std::vector<Falha> listar();
    bool remover(std::int64_t id);
    void limpar();

private:
    std::mutex trava_;
    std::int64_t proximo_id_ = 1;
    std::vector<Falha> falhas_;
};

struct RequisicaoRecebida {
    std::int64_t seq = 0;
    std::int64_t em_ms = 0;
    std::string metodo;
    std::string caminho;
    std::string consulta;
    nlohmann::json cabecalhos;
    std::string corpo;
    int status = 0;
};

nlohmann::json para_json(const RequisicaoRecebida& r);

// Memória das últimas requisições, sem segredos (cabeçalhos de credencial e senhas trocados).
class RegistroRequisicoes {
public:
    void anotar(RequisicaoRecebida requisicao);
    std::vector<RequisicaoRecebida> listar(const std::string& caminho = "");
    void limpar();

    static constexpr std::size_t capacidade = 5000;

private:
    std::mutex trava_;
    std::int64_t proximo_seq_ = 1;
    std::deque<RequisicaoRecebida> lista_;
};

} // namespace zafo::backend
