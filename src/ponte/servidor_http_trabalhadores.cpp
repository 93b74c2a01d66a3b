// Os trabalhadores: cada um pega um pedido com o corpo inteiro, chama
// `rotas.atender` e escreve a resposta ele mesmo, sem mais uma troca de
// thread no caminho dos bytes (ler_faixa manda dezenas de MiB). Depois
// devolve a conexão ao laço.
#include "base/guarda.hpp"
#include "base/log.hpp"
#include "ponte/servidor_http_partes.hpp"

#include <algorithm>
#include <span>

namespace zafo::ponte::http {

Trabalhadores::Trabalhadores(const Comum& comum, std::function<void()> acordar_laco)
    : comum_(comum), acordar_laco_(std::move(acordar_laco)) {}

namespace {

std::size_t indice(Fila fila) {
    return fila == Fila::Reservada ? 1 : 0;
}

} // namespace

void Trabalhadores::comecar() {
    for (std::size_t i = 0; i < comum_.limites.trabalhadores; ++i) {
        threads_.emplace_back([this] { trabalhar(Fila::Comum); });
    }
    for (std::size_t i = 0; i < comum_.limites.reservados; ++i) {
        threads_.emplace_back([this] { trabalhar(Fila::Reservada); });
    }
}

void Trabalhadores::entregar(Tarefa tarefa) {
    if (comum_.limites.reservados == 0) {
        tarefa.fila = Fila::Comum;
    }
    const std::size_t i = indice(tarefa.fila);
    {
        std::lock_guard trava(trava_);
        tarefas_[i].push_back(std::move(tarefa));
    }
    tem_tarefa_[i].notify_one();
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
    for (auto& aviso : tem_tarefa_) {
        aviso.notify_all();
    }
    for (auto& t : threads_) {
        t.join();
    }
    threads_.clear();
}

namespace {

// Cada parte de um corpo em partes: grande o bastante para poucas voltas, e
// pequena para o primeiro byte sair logo e o navegador ler enquanto a
// próxima é decifrada.
constexpr std::size_t TAMANHO_PARTE = 512 * 1024;

} // namespace

// O soquete é não bloqueante: espera a vez de escrever em passos curtos,
// para ver `parando`, até o prazo de entrega.
bool Trabalhadores::escrever(Soquete fd, std::string_view cabeca, std::string_view corpo,
                             Relogio::time_point prazo) const {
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

// A cabeça sai junto com a primeira parte; se esta falha, sai a recusa do
// corpo no lugar. Uma falha depois deixa o corpo incompleto: a conexão fecha
// sem o resto.
bool Trabalhadores::escrever_partes(Soquete fd, std::string_view cabeca, const RespostaHttp& r,
                                    bool fechar, Relogio::time_point prazo) const {
    const CorpoEmPartes& partes = *r.partes;
    std::string buffer(
        static_cast<std::size_t>(std::min<std::uint64_t>(partes.tamanho, TAMANHO_PARTE)), '\0');
    std::uint64_t enviados = 0;
    while (enviados < partes.tamanho) {
        const auto pedir = static_cast<std::size_t>(
            std::min<std::uint64_t>(partes.tamanho - enviados, TAMANHO_PARTE));
        auto lidos = partes.ler(std::span<char>(buffer.data(), pedir));
        if (!lidos || lidos.valor() == 0) {
            const std::string erro = lidos ? std::string("o corpo acabou antes") : lidos.erro();
            if (!cabeca.empty() && partes.recusar) {
                const RespostaHttp recusa = partes.recusar(erro);
                const std::string_view corpo = recusa.corpo_efetivo();
                return escrever(fd, cabeca_resposta(recusa, corpo.size(), fechar), corpo, prazo);
            }
            log::alvo(log::ALVO_LIB)
                ->warn("resposta cortada em {} de {} bytes: {}", enviados, partes.tamanho, erro);
            return false;
        }
        if (!escrever(fd, cabeca, std::string_view(buffer.data(), lidos.valor()), prazo)) {
            return false;
        }
        cabeca = {};
        enviados += lidos.valor();
    }
    return cabeca.empty() || escrever(fd, cabeca, {}, prazo);
}

bool Trabalhadores::responder(const Tarefa& tarefa, RespostaHttp& r, bool fechar) const {
    const auto prazo = Relogio::now() + comum_.limites.prazo_pedido;
    const bool so_cabeca = tarefa.pedido.metodo == "HEAD";
    if (r.partes) {
        const std::string cabeca =
            cabeca_resposta(r, static_cast<std::size_t>(r.partes->tamanho), fechar);
        return so_cabeca ? escrever(tarefa.fd, cabeca, {}, prazo)
                         : escrever_partes(tarefa.fd, cabeca, r, fechar, prazo);
    }
    std::string_view corpo = r.corpo_efetivo();
    const std::string cabeca = cabeca_resposta(r, corpo.size(), fechar);
    return escrever(tarefa.fd, cabeca, so_cabeca ? "" : corpo, prazo);
}

void Trabalhadores::trabalhar(Fila fila) {
    auto& tarefas = tarefas_[indice(fila)];
    auto& tem_tarefa = tem_tarefa_[indice(fila)];
    while (true) {
        Tarefa tarefa;
        {
            std::unique_lock espera(trava_);
            tem_tarefa.wait(espera, [&] { return comum_.parando || !tarefas.empty(); });
            if (comum_.parando) {
                return;
            }
            tarefa = std::move(tarefas.front());
            tarefas.pop_front();
        }
        RespostaHttp r = guardar(
            log::ALVO_LIB, "pedido da ponte", [&] { return comum_.rotas.atender(tarefa.pedido); },
            [](const std::string&) { return RespostaHttp::texto(500, "erro interno"); });
        const bool fechar = r.fechar || !tarefa.manter;
        const bool entregue = guardar(
            log::ALVO_LIB, "resposta da ponte", [&] { return responder(tarefa, r, fechar); },
            [](const std::string&) { return false; });
        {
            std::lock_guard trava(trava_);
            concluidos_.push_back({tarefa.id, entregue, fechar});
        }
        acordar_laco_();
    }
}

} // namespace zafo::ponte::http
