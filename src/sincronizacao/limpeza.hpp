#pragma once

// Limpeza do cofre: faixas que nenhum manifesto usa saem depois de 7 dias.
#include "cofre/cofre.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace zafo::sincronizacao {

inline constexpr std::string_view ENTRADA_LIMPEZA = "limpeza";
inline constexpr std::int64_t PRAZO_LIMPEZA_MS = 604'800'000;

using Listador =
    std::function<Resultado<std::vector<std::string>, std::string>(const std::filesystem::path&)>;

// Sem a lista inteira da pasta, nada é feito neste ciclo.
void manter_cofre(const cofre::Cofre& cofre, const std::set<std::string>& manter,
                  std::int64_t agora_ms, const Listador& listar = cofre::listar_arquivos);

} // namespace zafo::sincronizacao
