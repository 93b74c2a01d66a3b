#pragma once

// Limpeza do cofre: faixas que nenhum manifesto usa saem depois de 7 dias.
#include "cofre/cofre.hpp"

#include <cstdint>
#include <set>
#include <string>

namespace zafo::sincronizacao {

inline constexpr std::string_view ENTRADA_LIMPEZA = "limpeza";
inline constexpr std::int64_t PRAZO_LIMPEZA_MS = 604'800'000;

void manter_cofre(const cofre::Cofre& cofre, const std::set<std::string>& manter,
                  std::int64_t agora_ms);

} // namespace zafo::sincronizacao
