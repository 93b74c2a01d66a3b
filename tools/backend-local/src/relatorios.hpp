#pragma once

#include "banco.hpp"
#include "relogio.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zafo::backend {

struct Reproducao {
    std::string id_local;
    std::string dispositivo_id;
    std::optional<std::string> radio_id;
    std::string faixa_id;
    std::string tipo;
    std::string tocou_em;
    std::optional<std::int64_t> duracao_tocada_ms;
    bool pulada = false;
    std::int64_t recebido_ms = 0;
};

struct Heartbeat {
    std::int64_t id = 0;
    std::string dispositivo_id;
    std::optional<std::string> faixa_atual_id;
    std::optional<std::int64_t> versao_manifesto;
    std::string versao_app;
    std::int64_t recebido_ms = 0;
};

// Um registro de reprodução como o player manda: id_local, faixa_id, tipo e
// tocou_em textos, pulada booleano; radio_id texto e duracao_tocada_ms inteiro
// de 64 bits, quando presentes.
bool registro_valido(const nlohmann::json& registro);

struct ContagemLogs {
    std::int64_t recebidos = 0;
    std::int64_t gravados = 0;
    std::int64_t descartados = 0;
};

nlohmann::json para_json(const Reproducao& r);
nlohmann::json para_json(const Heartbeat& h);

// O que os computadores contam: reproduções (sem repetir id_local) e sinais de vida.
class Relatorios {
public:
    Relatorios(Banco& banco, const Relogio& relogio) : banco_(banco), relogio_(relogio) {}

    // Registros malformados são descartados; um id_local já recebido não é gravado de novo.
    Resultado<ContagemLogs> gravar_reproducoes(const std::string& dispositivo_id,
                                               const nlohmann::json& logs);
    Feito gravar_heartbeat(const Heartbeat& heartbeat);
    Resultado<std::vector<Reproducao>> reproducoes();
    Resultado<std::vector<Heartbeat>> heartbeats();

private:
    Banco& banco_;
    const Relogio& relogio_;
};

} // namespace zafo::backend
