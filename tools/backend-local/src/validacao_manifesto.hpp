#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zafo::backend {

struct FalhaManifesto {
    std::string caminho;
    std::string mensagem;
};

// Confere um manifesto de formato 1 antes de publicar: o player recusa um documento inteiro
// por uma só regra quebrada, então é melhor recusar aqui.
std::vector<FalhaManifesto> validar_manifesto(const nlohmann::ordered_json& manifesto);

bool eh_horario(const std::string& texto);
bool eh_data(const std::string& texto);
bool eh_carimbo(const std::string& texto);

} // namespace zafo::backend
