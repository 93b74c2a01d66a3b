#pragma once

// As faixas de um manifesto que o núcleo baixa e guarda: id em forma de UUID
// e SHA-256 em 64 dígitos hexadecimais; a primeira de cada id vale.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zafo::sincronizacao {

struct FaixaUtilizavel {
    std::string id;
    std::string sha256_opus;
};

bool forma_uuid(std::string_view id);
bool sha256_hex(std::string_view texto);

std::vector<FaixaUtilizavel> faixas_utilizaveis(const nlohmann::ordered_json& manifesto);

} // namespace zafo::sincronizacao
