#pragma once

#include "banco.hpp"
#include "contas.hpp"
#include "relogio.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zafo::backend {

struct Publicacao {
    std::int64_t id = 0;
    std::string radio_id;
    std::int64_t versao = 0;
    std::string manifesto; // texto JSON compacto, exatamente como é entregue
    std::string sha256;
    std::int64_t criado_ms = 0;
    std::vector<std::string> avisos;
};

std::string data_hora_utc(std::int64_t ms);

// Publicações de uma rádio: manifesto no banco, áudios no disco guardados pelo SHA-256.
class Publicacoes {
public:
    Publicacoes(Banco& banco, const Relogio& relogio, std::filesystem::path pasta_midia)
        : banco_(banco), relogio_(relogio), pasta_midia_(std::move(pasta_midia)) {}

    // A pasta tem manifesto.json e um {id}.opus por faixa; a versão é a seguinte da rádio.
    Resultado<Publicacao> publicar(const Radio& radio, const std::filesystem::path& pasta);
    Resultado<std::optional<Publicacao>> ultima(const std::string& radio_id);
    // Faixa (id -> sha256) da última publicação da rádio.
    Resultado<std::map<std::string, std::string>> faixas_da_ultima(const std::string& radio_id);
    // SHA-256 da faixa na publicação mais recente da rádio que a contém.
    Resultado<std::optional<std::string>> sha_da_faixa(const std::string& radio_id,
                                                       const std::string& faixa_id);
    std::filesystem::path arquivo_da_midia(const std::string& sha256) const;
    Resultado<std::vector<Publicacao>> listar();

private:
    Resultado<std::int64_t> proxima_versao(const std::string& radio_id);
    Feito guardar_midia(const std::filesystem::path& origem, const std::string& sha256);
    Feito gravar(Publicacao& pub, const std::map<std::string, std::string>& faixas);

    Banco& banco_;
    const Relogio& relogio_;
    std::filesystem::path pasta_midia_;
};

} // namespace zafo::backend
