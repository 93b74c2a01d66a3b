/*
 * Builds the app-heartbeat body from what plays now, the stored manifest version and the app
 * version, and sends it with the activation token, logging failures as warnings. informar_tocando
 * swaps the current track in estado and asks sinais_painel for a signal only when playback changes
 * between nothing and something. A background task is dispatched only when pedir() returns true.
 * That task sends one heartbeat for each successful tomar_pedido(), and a shared Vez hands the
 * turn back through desistir() if the task is destroyed before it finishes its loop.
 */
#include "historico/heartbeat.hpp"

#include "ativacao/ativacao.hpp"
#include "base/fio.hpp"
#include "base/guarda.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "cofre/manifesto_guardado.hpp"

#include <memory>

namespace zafo::historico {
namespace {

// RespostaHeartbeat: só importa que seja lida.
Resultado<Json, std::string> ler_resposta_heartbeat(const Json& corpo) {
    if (!corpo.is_object()) {
        return falha(std::string("a resposta de app-heartbeat não é um objeto"));
    }
    auto resultado = corpo.find("resultado");
    if (resultado == corpo.end() || !resultado->is_string()) {
        return falha(std::string("falta resultado na resposta de app-heartbeat"));
    }
    auto versao = corpo.find("versao_publicada");
    // versao_publicada may be absent or null; any other value must pass json::inteiro_64.
    if (versao != corpo.end() && !versao->is_null() && !json::inteiro_64(*versao)) {
        return falha(std::string("versao_publicada deveria ser um inteiro em app-heartbeat"));
    }
    return corpo;
}

// Solta a vez se a tarefa for descartada sem rodar (a thread não nasceu).
class Vez {
public:
    explicit Vez(UmDeCadaVez& sinais) : sinais_(&sinais) {}
    // sinais_ is still set here only when concluir() never ran, so the task body did not finish
    // its loop.
    ~Vez() {
        if (sinais_ != nullptr) {
            sinais_->desistir();
        }
    }
    Vez(const Vez&) = delete;
    Vez& operator=(const Vez&) = delete;
    void concluir() { sinais_ = nullptr; }

private:
    UmDeCadaVez* sinais_;
};

} // namespace

Json corpo_heartbeat(const EstadoApp& estado) {
    auto faixa = estado.tocando_agora.ler();
    auto manifesto = cofre::ler_manifesto_guardado(estado.cofre(), cofre::ENTRADA_MANIFESTO);
    Json corpo;
    corpo["faixa_atual_id"] = faixa ? Json(*faixa) : Json(nullptr);
    corpo["versao_manifesto"] = manifesto ? Json(manifesto->versao) : Json(nullptr);
    corpo["versao_app"] = estado.versao_app;
    return corpo;
}

void enviar_heartbeat(const EstadoApp& estado, const api::ConfigBackend& config) {
    auto ativacao = ativacao::ler_ativacao(estado.cofre());
    if (!ativacao) {
        return;
    }
    auto r = api::chamar_funcao(*estado.cliente, config, "app-heartbeat", ativacao->token,
                                corpo_heartbeat(estado), ler_resposta_heartbeat);
    if (!r) {
        log::alvo(log::ALVO_LIB)->warn("sinal para o painel falhou: {}", r.erro().codigo);
    }
}

Disparar disparar_em_fundo() {
    return [](std::function<void()> tarefa) {
        if (auto r = lancar_fio({log::ALVO_LIB, "sinal para o painel", std::move(tarefa)}); !r) {
            log::alvo(log::ALVO_LIB)
                ->warn("não consegui iniciar o sinal para o painel: {}", r.erro());
        }
    };
}

bool informar_tocando(EstadoApp& estado, std::optional<std::string> faixa_id,
                      const api::ConfigBackend& config, const Disparar& disparar) {
    const bool tocando = faixa_id.has_value();
    // trocar gives back the previous value. For example, "a" followed by "b" makes both flags
    // true, so the function returns false and sends nothing. Nothing followed by "a" compares true
    // against false, so a signal is requested.
    const bool tocava = estado.tocando_agora.trocar(std::move(faixa_id)).has_value();
    if (tocando == tocava) {
        return false;
    }
    if (estado.sinais_painel.pedir()) {
        auto vez = std::make_shared<Vez>(estado.sinais_painel);
        // config is copied because the task may outlive this call. estado is taken by reference
        // and must outlive the task.
        disparar([&estado, config, vez] {
            // Cada sinal lê o que toca quando sai: as trocas feitas durante um
            // sinal lento saem juntas no seguinte.
            while (estado.sinais_painel.tomar_pedido()) {
                guardar(log::ALVO_LIB, "sinal para o painel",
                        [&] { enviar_heartbeat(estado, config); });
            }
            vez->concluir();
        });
    }
    return true;
}

} // namespace zafo::historico
