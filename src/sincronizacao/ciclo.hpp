#pragma once

// Um ciclo de sincronização: pergunta a versão publicada, guarda o manifesto
// novo como pendente, baixa as faixas, promove, limpa, e avisa a página.
#include "api/erro_api.hpp"
#include "base/resultado.hpp"
#include "sincronizacao/contexto.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zafo {
struct EstadoApp;
}

namespace zafo::sincronizacao {

enum class SituacaoSync { Ok, Baixando, SemPublicacao };

struct ResultadoSync {
    SituacaoSync situacao = SituacaoSync::Ok;
    std::optional<std::int64_t> versao_atual;
    std::int64_t versao_publicada = 0;
    std::uint64_t faltam = 0;
    bool trocou = false;
    std::int64_t em_ms = 0;
};

Json para_json(const ResultadoSync& r);

// O ciclo inteiro, com a trava `sincronizando`, o heartbeat, o envio da
// fila, o evento sync-resultado e a linha de registro do desfecho.
Resultado<ResultadoSync, api::ErroApi> executar_ciclo(EstadoApp& estado,
                                                      const ContextoSync& contexto);

} // namespace zafo::sincronizacao
