// Monta as três partes do servidor (servidor_http_partes.hpp) e as desmonta
// na ordem: o laço para, os trabalhadores acabam o que escrevem, as conexões
// que sobraram fecham e, por fim, os fluxos são interrompidos.
#include "ponte/servidor_http.hpp"

#include "ponte/servidor_http_partes.hpp"

namespace zafo::ponte::http {

// Members are built in declaration order. sondador therefore exists before the worker callback
// that wakes it, and laco, which keeps references to comum, sondador, trabalhadores and fluxos, is
// built after all of them. thread_laco is built last and destroyed first.
struct ServidorHttp::Impl {
    Comum comum;
    int porta;
    std::unique_ptr<soquete::Sondador> sondador;
    Trabalhadores trabalhadores;
    Fluxos fluxos;
    Laco laco;
    std::thread thread_laco;

    Impl(Limites limites, Rotas rotas, soquete::Escuta escuta, std::unique_ptr<soquete::Sondador> s)
        : comum{limites, std::move(rotas)}, porta(escuta.porta), sondador(std::move(s)),
          trabalhadores(comum, [this] { sondador->acordar(); }), fluxos(comum),
          laco(comum, escuta.soquete, *sondador, trabalhadores, fluxos) {}
};

ServidorHttp::ServidorHttp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ServidorHttp::~ServidorHttp() {
    parar();
}

Resultado<std::unique_ptr<ServidorHttp>, std::string>
ServidorHttp::abrir(int porta_preferida, Limites limites, Rotas rotas) {
    auto escuta = soquete::escutar_local(porta_preferida);
    if (!escuta) {
        return falha(escuta.erro());
    }
    auto sondador = soquete::novo_sondador(Laco::ID_AVISO);
    if (!sondador) {
        // No Laco owns the listening socket yet, so it is closed here.
        soquete::fechar(escuta->soquete);
        return falha(sondador.erro());
    }
    auto impl = std::make_unique<Impl>(limites, std::move(rotas), escuta.valor(),
                                       std::move(sondador.valor()));
    return std::unique_ptr<ServidorHttp>(new ServidorHttp(std::move(impl)));
}

void ServidorHttp::comecar() {
    // A second call does nothing. Workers start before the loop thread, so requests handed off by
    // the loop find them running.
    if (impl_->thread_laco.joinable()) {
        return;
    }
    impl_->trabalhadores.comecar();
    impl_->thread_laco = std::thread([p = impl_.get()] { p->laco.rodar(); });
}

int ServidorHttp::porta() const {
    return impl_->porta;
}

void ServidorHttp::parar() {
    // exchange lets only the first call do the work, whether it comes from the owner or from the
    // destructor. Waking the sondador lets the loop see parando without waiting out its timeout.
    if (!impl_ || impl_->comum.parando.exchange(true)) {
        return;
    }
    impl_->sondador->acordar();
    if (impl_->thread_laco.joinable()) {
        impl_->thread_laco.join();
    }
    impl_->trabalhadores.parar();
    impl_->laco.fechar_todas();
    impl_->fluxos.parar();
}

} // namespace zafo::ponte::http
