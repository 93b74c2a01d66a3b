#pragma once

// A instância única tomada por um teste que precisa ser a primeira cópia.
#include "plataforma/instancia_unica.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <variant>

namespace zafo::teste {

// A guarda da pasta; nada (e uma falha no teste) se não deu para tomar ou se
// outra cópia já a tinha.
inline std::unique_ptr<plataforma::InstanciaUnica>
tomar_primeira(const std::filesystem::path& dados) {
    auto tomada = plataforma::tomar_instancia_unica(dados);
    if (!tomada) {
        ADD_FAILURE() << tomada.erro();
        return nullptr;
    }
    auto* guarda = std::get_if<std::unique_ptr<plataforma::InstanciaUnica>>(&tomada.valor());
    if (guarda == nullptr) {
        ADD_FAILURE() << "a pasta já tinha uma cópia";
        return nullptr;
    }
    return std::move(*guarda);
}

} // namespace zafo::teste
