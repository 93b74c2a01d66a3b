// Os fluxos de eventos: cada um numa thread própria, com o soquete
// bloqueante (com prazo por envio), em blocos até `rotas.fluxo` voltar.
#include "base/guarda.hpp"
#include "base/log.hpp"
#include "ponte/servidor_http_partes.hpp"

namespace zafo::ponte::http {
namespace {

constexpr auto PRAZO_ESCRITA_FLUXO = std::chrono::seconds(10);

} // namespace

bool Fluxos::tem_vaga() {
    std::lock_guard trava(trava_);
    ativos_.remove_if([](Ativo& f) {
        if (!f.acabou) {
            return false;
        }
        f.thread.join();
        soquete::fechar(f.fd);
        return true;
    });
    return ativos_.size() < comum_.limites.fluxos;
}

void Fluxos::abrir(Soquete fd, Pedido pedido, RespostaHttp cabeca) {
    std::lock_guard trava(trava_);
    soquete::bloqueante_com_prazo(fd, PRAZO_ESCRITA_FLUXO);
    auto& f = ativos_.emplace_back();
    f.fd = fd;
    f.thread = std::thread([this, &f, pedido = std::move(pedido),
                            cabeca = std::move(cabeca)]() mutable {
        guardar(log::ALVO_LIB, "fluxo da ponte", [&] {
            if (!soquete::enviar_tudo(f.fd, cabeca_fluxo(cabeca))) {
                return;
            }
            comum_.rotas.fluxo(
                pedido,
                [&](std::string_view dados) { return soquete::enviar_tudo(f.fd, bloco(dados)); },
                [&] { return !soquete::outra_ponta_fechou(f.fd); });
            soquete::enviar_tudo(f.fd, "0\r\n\r\n");
        });
        // O descritor só fecha depois do join: `parar` ainda pode usá-lo.
        f.acabou = true;
    });
}

void Fluxos::parar() {
    std::lock_guard trava(trava_);
    for (auto& f : ativos_) {
        if (!f.acabou) {
            soquete::interromper(f.fd);
        }
        f.thread.join();
        soquete::fechar(f.fd);
    }
    ativos_.clear();
}

} // namespace zafo::ponte::http
