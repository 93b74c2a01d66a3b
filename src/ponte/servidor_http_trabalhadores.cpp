// Os trabalhadores: cada um pega um pedido com o corpo inteiro, chama
// `rotas.atender` e escreve a resposta ele mesmo, sem mais uma troca de
// thread no caminho dos bytes (ler_faixa manda dezenas de MiB). Depois
// devolve a conexão ao laço.
#include "base/guarda.hpp"
#include "base/log.hpp"
#include "ponte/servidor_http_partes.hpp"

namespace zafo::ponte::http {

Trabalhadores::Trabalhadores(const Comum& comum, std::function<void()> acordar_laco)
    : comum_(comum), acordar_laco_(std::move(acordar_laco)) {}

void Trabalhadores::comecar() {
    for (std::size_t i = 0; i < comum_.limites.trabalhadores; ++i) {
        threads_.emplace_back([this] { trabalhar(); });
    }
}

void Trabalhadores::entregar(Tarefa tarefa) {
    {
        std::lock_guard trava(trava_);
        tarefas_.push_back(std::move(tarefa));
    }
    tem_tarefa_.notify_one();
}

std::vector<Concluido> Trabalhadores::recolher_concluidos() {
    std::vector<Concluido> prontos;
    std::lock_guard trava(trava_);
    prontos.swap(concluidos_);
    return prontos;
}

void Trabalhadores::parar() {
    {
        // Quem olhou `parando` antes dele ligar já está esperando: o aviso não se perde.
        std::lock_guard trava(trava_);
    }
    tem_tarefa_.notify_all();
    for (auto& t : threads_) {
        t.join();
    }
    threads_.clear();
}

// O soquete é não bloqueante: espera a vez de escrever em passos curtos,
// para ver `parando`, até o prazo de entrega.
bool Trabalhadores::escrever(Soquete fd, std::string_view cabeca, std::string_view corpo) const {
    const auto prazo = Relogio::now() + comum_.limites.prazo_pedido;
    std::size_t enviados = 0;
    const std::size_t total = cabeca.size() + corpo.size();
    while (enviados < total) {
        auto [a, b] = restante(cabeca, corpo, enviados);
        soquete::Transferencia r = soquete::enviar(fd, a, b);
        if (r.tipo == soquete::Transferencia::Tipo::Bytes) {
            enviados += r.bytes;
            continue;
        }
        if (r.tipo != soquete::Transferencia::Tipo::Esperar) {
            return false;
        }
        auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - Relogio::now());
        if (resta.count() <= 0 || comum_.parando ||
            !soquete::esperar_escrita(fd, std::min(resta, std::chrono::milliseconds(200)))) {
            return false;
        }
    }
    return true;
}

void Trabalhadores::trabalhar() {
    while (true) {
        Tarefa tarefa;
        {
            std::unique_lock espera(trava_);
            tem_tarefa_.wait(espera, [&] { return comum_.parando || !tarefas_.empty(); });
            if (comum_.parando) {
                return;
            }
            tarefa = std::move(tarefas_.front());
            tarefas_.pop_front();
        }
        RespostaHttp r = guardar(
            log::ALVO_LIB, "pedido da ponte", [&] { return comum_.rotas.atender(tarefa.pedido); },
            [](const std::string&) { return RespostaHttp::texto(500, "erro interno"); });
        const bool fechar = r.fechar || !tarefa.manter;
        std::string_view corpo = r.corpo_efetivo();
        const std::string cabeca = cabeca_resposta(r, corpo.size(), fechar);
        const bool entregue =
            escrever(tarefa.fd, cabeca, tarefa.pedido.metodo == "HEAD" ? "" : corpo);
        {
            std::lock_guard trava(trava_);
            concluidos_.push_back({tarefa.id, entregue, fechar});
        }
        acordar_laco_();
    }
}

} // namespace zafo::ponte::http
