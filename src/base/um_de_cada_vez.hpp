#pragma once

// Um trabalho que roda uma execução por vez. Pedidos feitos enquanto ele roda
// viram uma só execução a mais, depois da atual: vale o estado mais novo.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zafo {

class UmDeCadaVez {
public:
    // Marca um pedido. true: nada rodava e quem pediu deve pôr o executor para
    // rodar; false: o executor que já roda atende o pedido.
    bool pedir() {
        std::lock_guard guarda(trava_);
        pendente_ = true;
        if (rodando_) {
            return false;
        }
        rodando_ = true;
        return true;
    }

    // Para o executor, antes de cada execução: true se há pedido (e o toma);
    // false quando não há mais nenhum, e então fica livre.
    bool tomar_pedido() {
        std::lock_guard guarda(trava_);
        if (pendente_) {
            pendente_ = false;
            return true;
        }
        rodando_ = false;
        livre_.notify_all();
        return false;
    }

    // O executor não chegou a rodar: o próximo pedido começa outro.
    void desistir() {
        std::lock_guard guarda(trava_);
        pendente_ = false;
        rodando_ = false;
        livre_.notify_all();
    }

    // Espera até nada rodar; false se o prazo venceu antes.
    bool esperar_livre(std::chrono::milliseconds prazo) {
        std::unique_lock guarda(trava_);
        return livre_.wait_for(guarda, prazo, [this] { return !rodando_; });
    }

private:
    std::mutex trava_;
    std::condition_variable livre_;
    bool rodando_ = false;
    bool pendente_ = false;
};

} // namespace zafo
