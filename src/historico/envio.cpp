#include "historico/envio.hpp"

#include "ativacao/ativacao.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "historico/fila.hpp"

#include <algorithm>
#include <mutex>
#include <openssl/rand.h>
#include <random>
#include <unordered_set>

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
        destino[i] = static_cast<std::uint8_t>(dispositivo());
    }
}

api::ErroApi erro_fila() {
    return {"fila", "Não consegui atualizar o histórico local."};
}

Json corpo_logs(const std::vector<Registro>& lote) {
    Json logs = Json::array();
    for (const auto& r : lote) {
        logs.push_back(para_json(r));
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
        if (it != corpo.end() && !it->is_null() && !json::inteiro_64(*it)) {
            return falha(std::string(nome) + " deveria ser um inteiro na resposta de app-logs");
        }
    }
    return corpo;
}

std::vector<Registro> primeiro_lote(EstadoApp& estado) {
    std::lock_guard trava(estado.trava_fila);
    return ler_fila(estado.caminho_fila, TAMANHO_LOTE);
}

// Relê a fila e tira só o lote aceito: o que chegou durante o pedido fica.
Resultado<void, std::string> tirar_da_fila(EstadoApp& estado, const std::vector<Registro>& lote) {
    std::unordered_set<std::string> enviados;
    for (const auto& r : lote) {
        enviados.insert(r.id_local);
    }
    std::lock_guard trava(estado.trava_fila);
    auto fila = ler_fila_para_regravar(estado.caminho_fila);
    if (!fila) {
        return falha(fila.erro());
    }
    std::erase_if(fila.valor(), [&](const Registro& r) { return enviados.count(r.id_local) > 0; });
    return regravar_fila(estado.caminho_fila, fila.valor());
}

// Lote a lote, dos mais antigos; devolve quantos o backend aceitou ou o erro que parou.
Resultado<std::size_t, api::ErroApi> subir(EstadoApp& estado, const std::string& token,
                                           const api::ConfigBackend& config,
                                           const GanchosEnvio& ganchos) {
    std::size_t enviados = 0;
    for (;;) {
        auto lote = primeiro_lote(estado);
        if (lote.empty()) {
            return enviados;
        }
        if (ganchos.antes_do_pedido) {
            ganchos.antes_do_pedido();
        }
        auto resposta = api::chamar_funcao(*estado.cliente, config, "app-logs", token,
                                           corpo_logs(lote), ler_resposta_logs);
        if (!resposta) {
            return falha(resposta.erro());
        }
        if (auto r = tirar_da_fila(estado, lote); !r) {
            log::alvo(log::ALVO_HISTORICO)
                ->error("não consegui atualizar a fila do histórico: {}", r.erro());
            return falha(erro_fila());
        }
        enviados += lote.size();
        if (lote.size() < TAMANHO_LOTE) {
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
        log->warn("histórico não subiu agora ({}); fica guardado", enviados.erro().codigo);
    } else if (enviados.valor() > 0) {
        log->info("{} registros do histórico enviados", enviados.valor());
    }
}

} // namespace zafo::historico
