#pragma once

#include "banco.hpp"
#include "relogio.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zafo::backend {

struct PedidoAtualizacao {
    std::string versao;
    std::string notas;
    std::filesystem::path pacote;
    std::filesystem::path assinatura; // o arquivo .minisig do pacote
    std::string plataforma = "linux-x86_64";
};

struct AtualizacaoPublicada {
    std::string versao;
    std::string plataforma;
    std::string arquivo;
    std::string pub_date;
};

// Pacotes de atualização do programa e o manifesto /updater/latest.json.
class Atualizacoes {
public:
    Atualizacoes(Banco& banco, const Relogio& relogio, std::filesystem::path pasta)
        : banco_(banco), relogio_(relogio), pasta_(std::move(pasta)) {}

    Resultado<AtualizacaoPublicada> publicar(const PedidoAtualizacao& pedido);
    // A versão publicada por último, com um pacote por plataforma.
    Resultado<std::optional<nlohmann::ordered_json>> manifesto(const std::string& url_base);
    std::optional<std::filesystem::path> pacote(const std::string& versao,
                                                const std::string& arquivo) const;

private:
    Banco& banco_;
    const Relogio& relogio_;
    std::filesystem::path pasta_;
};

bool versao_semantica(const std::string& texto);
bool nome_de_arquivo_seguro(const std::string& nome);

} // namespace zafo::backend
