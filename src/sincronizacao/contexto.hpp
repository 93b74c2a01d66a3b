#pragma once

// O que um ciclo de sincronização usa além do estado compartilhado: o
// backend, o relógio e o aviso à página. Os testes trocam as três coisas.
#include "api/backend.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace zafo::sincronizacao {

struct ContextoSync {
    api::ConfigBackend config;
    std::function<std::int64_t()> agora_ms;
    // Emite um evento à página; false se não conseguiu.
    std::function<bool(const std::string& evento, const Json& dados)> emitir;
};

// Relógio do sistema em milissegundos desde 1970 (UTC).
std::int64_t agora_ms_sistema();

inline const api::ErroApi& erro_cofre_sync() {
    static const api::ErroApi erro{
        "cofre", "Não consegui guardar a rádio neste computador. Confira o espaço em disco."};
    return erro;
}

} // namespace zafo::sincronizacao
