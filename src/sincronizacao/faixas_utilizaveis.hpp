#pragma once

// As faixas de um manifesto que o núcleo baixa e guarda: id em forma de UUID
// e SHA-256 em 64 dígitos hexadecimais; a primeira de cada id vale.
#include "base/json.hpp"
#include "cofre/cofre.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zafo::sincronizacao {

struct FaixaUtilizavel {
    std::string id;
    std::string sha256_opus;
};

std::vector<FaixaUtilizavel> faixas_utilizaveis(const Json& manifesto);

// A faixa está no cofre, com ao menos o tamanho de uma entrada válida; uma
// curta demais (gravação cortada) conta como faltando e é baixada de novo.
bool faixa_guardada(const cofre::Cofre& cofre, std::string_view id);

} // namespace zafo::sincronizacao
