#pragma once

// A última versão que chegou a tocar: o player grava, o vigia lê para saber
// se a versão que roda ainda está à prova depois de uma atualização.
#include "base/resultado.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zafo::vigia {

inline constexpr std::string_view NOME_VERSAO_SAUDAVEL = "versao-saudavel";

std::optional<std::string> versao_saudavel(const std::filesystem::path& pasta_dados);

// Grava a versão (no disco antes de voltar) se ainda não é a gravada.
Resultado<void, std::string> marcar_saudavel(const std::filesystem::path& pasta_dados,
                                             const std::string& versao);

// O aviso "a página conectou e o som começou", dado de qualquer thread; só o
// primeiro grava.
class Saude {
public:
    Saude(std::filesystem::path pasta_dados, std::string versao)
        : pasta_dados_(std::move(pasta_dados)), versao_(std::move(versao)) {}
    void avisar();

private:
    std::filesystem::path pasta_dados_;
    std::string versao_;
    std::once_flag feito_;
};

} // namespace zafo::vigia
