/*
 * Records plays into the local history queue file and uploads them to the backend's app-logs
 * function in batches. registrar_reproducao builds a Registro, appends its line under
 * estado.trava_fila, and occasionally trims the file. enviar_fila reads the queue, posts it oldest
 * first in batches of TAMANHO_LOTE, and removes what the backend accepted from the file. Both
 * return without doing anything when no activation is stored. Reads and rewrites of the queue file
 * hold trava_fila, while the network requests run without it.
 */
#include "historico/envio.hpp"

#include "ativacao/ativacao.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "historico/fila.hpp"
#include "historico/fila_envio.hpp"
#include "plataforma/arquivos.hpp"

#include <algorithm>
#include <mutex>
#include <openssl/rand.h>
#include <optional>
#include <random>

namespace zafo::historico {
namespace {

// O gerador do OpenSSL quase nunca falha; se falhar, o do sistema basta
// para ids e sorteio (nada aqui é segredo).
void bytes_aleatorios(std::uint8_t* destino, int n) {
    if (RAND_bytes(destino, n) == 1) {
        return;
    }
    std::random_device dispositivo;
    for (int i = 0; i < n; ++i) {
        // Each random_device call yields an unsigned int, and only its low byte is kept.
        destino[i] = static_cast<std::uint8_t>(dispositivo());
    }
}

api::ErroApi erro_fila() {
    return {"fila", "Não consegui atualizar o histórico local."};
}

Json corpo_logs(const std::vector<Registro>& registros, std::size_t de, std::size_t ate) {
    Json logs = Json::array();
    for (std::size_t i = de; i < ate; ++i) {
        // Covers the half-open range [de, ate): de 0 and ate 3 sends registros 0, 1 and 2.
        logs.push_back(para_json(registros[i]));
    }
    Json corpo;
    corpo["logs"] = std::move(logs);
    return corpo;
}

// RespostaLogs: um objeto; os contadores, se vierem, são inteiros e não servem para mais nada.
Resultado<Json, std::string> ler_resposta_logs(const Json& corpo) {
    if (!corpo.is_object()) {
        return falha(std::string("a resposta de app-logs não é um objeto"));
    }
    for (const char* nome : {"recebidos", "gravados", "descartados"}) {
        auto it = corpo.find(nome);
        // Absent or null counters are accepted. Only a present non-integer fails, and then that
        // batch is not counted as accepted.
        if (it != corpo.end() && !it->is_null() && !json::inteiro_64(*it)) {
            return falha(std::string(nome) + " deveria ser um inteiro na resposta de app-logs");
        }
    }
    return corpo;
}

std::string ler_sob_trava(EstadoApp& estado) {
    std::lock_guard trava(estado.trava_fila);
    auto conteudo = plataforma::ler_arquivo(estado.caminho_fila);
    return conteudo ? std::move(conteudo.valor()) : std::string();
}

// Tira do arquivo os aceitos desta leitura; a falha fica no registro.
Resultado<void, api::ErroApi> regravar(EstadoApp& estado, FilaParaEnvio& fila,
                                       std::size_t aceitos) {
    // The lock is held only for tirar_aceitos and is released before logging.
    Resultado<void, std::string> r = [&] {
        std::lock_guard trava(estado.trava_fila);
        return fila.tirar_aceitos(estado.caminho_fila, aceitos);
    }();
    if (!r) {
        log::alvo(log::ALVO_HISTORICO)
            ->error("não consegui atualizar a fila do histórico: {}", r.erro());
        return falha(erro_fila());
    }
    return {};
}

// Uma leitura da fila, mandada em lotes dos mais antigos. Devolve quantos o
// backend aceitou e se o último lote estava cheio, ou o erro que parou.
struct Rodada {
    std::size_t aceitos = 0;
    bool ultimo_cheio = false;
};

Resultado<Rodada, api::ErroApi> uma_rodada(EstadoApp& estado, FilaParaEnvio& fila,
                                           const std::string& token,
                                           const api::ConfigBackend& config,
                                           const GanchosEnvio& ganchos) {
    const auto& registros = fila.registros();
    // A hook value of 0 is treated as 1, so the file is rewritten after every batch.
    const std::size_t por_regravacao = std::max<std::size_t>(ganchos.lotes_por_regravacao, 1);
    Rodada rodada;
    std::size_t regravados = 0;
    std::size_t lotes = 0;
    std::optional<api::ErroApi> erro;
    while (rodada.aceitos < registros.size()) {
        // fim is capped by the size of this snapshot, so records appended to the file during the
        // round wait for a later read.
        const std::size_t fim = std::min(registros.size(), rodada.aceitos + TAMANHO_LOTE);
        auto corpo = corpo_logs(registros, rodada.aceitos, fim);
        if (ganchos.antes_do_pedido) {
            ganchos.antes_do_pedido();
        }
        auto resposta = api::chamar_funcao(*estado.cliente, config, "app-logs", token, corpo,
                                           ler_resposta_logs);
        if (ganchos.depois_do_pedido) {
            ganchos.depois_do_pedido();
        }
        if (!resposta) {
            erro = resposta.erro();
            break;
        }
        // A round whose last batch held exactly TAMANHO_LOTE records may have left newer lines in
        // the file. subir uses this flag to decide whether to read again.
        rodada.ultimo_cheio = fim - rodada.aceitos == TAMANHO_LOTE;
        rodada.aceitos = fim;
        // Rewrites happen every por_regravacao accepted batches. With 2 and three batches, the
        // file is rewritten after the second batch and once more after the loop for the third.
        if (++lotes % por_regravacao == 0) {
            if (auto r = regravar(estado, fila, rodada.aceitos); !r) {
                return falha(r.erro());
            }
            regravados = rodada.aceitos;
        }
    }
    // This also runs after a failed request, so batches accepted before the error are removed from
    // the file before the error is returned.
    if (rodada.aceitos > regravados) {
        if (auto r = regravar(estado, fila, rodada.aceitos); !r) {
            return falha(r.erro());
        }
    }
    if (erro) {
        return falha(std::move(*erro));
    }
    return rodada;
}

// Rodada após rodada: uma nova leitura só quando a anterior acabou num lote
// cheio, para levar o que chegou enquanto ela subia.
Resultado<std::size_t, api::ErroApi> subir(EstadoApp& estado, const std::string& token,
                                           const api::ConfigBackend& config,
                                           const GanchosEnvio& ganchos) {
    std::size_t enviados = 0;
    for (;;) {
        // Each round rereads the file. By then the accepted records have been removed, and any
        // records appended in the meantime are included.
        FilaParaEnvio fila(ler_sob_trava(estado));
        if (fila.registros().empty()) {
            return enviados;
        }
        auto rodada = uma_rodada(estado, fila, token, config, ganchos);
        if (!rodada) {
            return falha(rodada.erro());
        }
        enviados += rodada->aceitos;
        // A short last batch means the snapshot ran out, so the loop stops. A full one triggers
        // another read, even if that read turns out empty.
        if (!rodada->ultimo_cheio) {
            return enviados;
        }
    }
}

Resultado<void, std::string> guardar(EstadoApp& estado, const Registro& registro,
                                     const Acaso& acaso) {
    auto linha = para_linha(registro);
    if (!linha) {
        return falha(linha.erro());
    }
    std::lock_guard trava(estado.trava_fila);
    if (auto r = acrescentar_linha(estado.caminho_fila, linha.valor()); !r) {
        return r;
    }
    // Trimming runs only when the draw is zero, still under the queue lock. With acaso_do_sistema,
    // zero is one of 256 byte values.
    if (acaso.sorteio_aparar() != 0) {
        return {};
    }
    return aparar_fila(estado.caminho_fila);
}

} // namespace

Acaso acaso_do_sistema() {
    return {[] {
                std::uint8_t bytes[16];
                bytes_aleatorios(bytes, sizeof bytes);
                return uuid_v4(bytes);
            },
            [] {
                std::uint8_t b = 0;
                bytes_aleatorios(&b, 1);
                return b;
            }};
}

Resultado<void, std::string> registrar_reproducao(EstadoApp& estado, const Reproducao& reproducao,
                                                  const Acaso& acaso) {
    auto ativacao = ativacao::ler_ativacao(estado.cofre());
    if (!ativacao) {
        // Without an activation the play is dropped and success is returned, so callers see no
        // error.
        return {};
    }
    Registro registro = novo_registro(reproducao, acaso.novo_id_local(), ativacao->radio_id);
    if (auto r = guardar(estado, registro, acaso); !r) {
        log::alvo(log::ALVO_LIB)->error("não consegui guardar o histórico: {}", r.erro());
        return r;
    }
    return {};
}

void enviar_fila(EstadoApp& estado, const api::ConfigBackend& config) {
    enviar_fila(estado, config, GanchosEnvio{});
}

void enviar_fila(EstadoApp& estado, const api::ConfigBackend& config, const GanchosEnvio& ganchos) {
    auto ativacao = ativacao::ler_ativacao(estado.cofre());
    if (!ativacao) {
        return;
    }
    auto log = log::alvo(log::ALVO_LIB);
    auto enviados = subir(estado, ativacao->token, config, ganchos);
    if (!enviados) {
        // Failures are only logged. Whatever was not accepted stays in the file for a later call.
        log->warn("histórico não subiu agora ({}); fica guardado", enviados.erro().codigo);
    } else if (enviados.valor() > 0) {
        log->info("{} registros do histórico enviados", enviados.valor());
    }
}

} // namespace zafo::historico
