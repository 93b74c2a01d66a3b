// A janela mora num módulo à parte (GTK, WebKit, AppIndicator), embutido no
// executável: o modo sem janela nunca carrega essas bibliotecas, e o programa
// continua um arquivo só para as atualizações trocarem de uma vez.
#include "plataforma/concha/concha.hpp"
#include "plataforma/concha/linux/concha_gtk.hpp"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

// Os bytes do módulo, postos pelo executável (modulo_janela_embutido.cpp);
// fracos: quem não embute (testes, medições) liga o código da janela direto.
extern "C" {
extern const unsigned char zafo_modulo_janela_inicio[] __attribute__((weak));
extern const unsigned char zafo_modulo_janela_fim[] __attribute__((weak));
}

namespace zafo {
namespace {

using plataforma::gtk::EntradaModulo;

Resultado<void, std::string> escrever_tudo(int fd, const unsigned char* dados,
                                           std::size_t tamanho) {
    while (tamanho > 0) {
        ssize_t n = ::write(fd, dados, tamanho);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return falha(std::string(std::strerror(errno)));
        }
        dados += n;
        tamanho -= static_cast<std::size_t>(n);
    }
    return {};
}

// O módulo vai para um arquivo só na memória e é carregado de lá; nunca é
// descarregado (o GTK não sai de um processo).
Resultado<EntradaModulo, std::string> carregar_embutido() {
    if (!zafo_modulo_janela_inicio || !zafo_modulo_janela_fim) {
        return falha(std::string("este programa foi compilado sem janela"));
    }
    int fd = ::memfd_create("zafo-janela", MFD_CLOEXEC);
    if (fd < 0) {
        return falha("não consegui preparar a janela: " + std::string(std::strerror(errno)));
    }
    auto escrito =
        escrever_tudo(fd, zafo_modulo_janela_inicio,
                      static_cast<std::size_t>(zafo_modulo_janela_fim - zafo_modulo_janela_inicio));
    if (!escrito) {
        ::close(fd);
        return falha("não consegui preparar a janela: " + escrito.erro());
    }
    std::string caminho = "/proc/self/fd/" + std::to_string(fd);
    void* modulo = ::dlopen(caminho.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(fd);
    if (!modulo) {
        const char* erro = ::dlerror();
        return falha("não consegui carregar a janela: " + std::string(erro ? erro : "?"));
    }
    void* entrada = ::dlsym(modulo, plataforma::gtk::ENTRADA_MODULO);
    if (!entrada) {
        return falha(std::string("não consegui carregar a janela: o módulo não tem a entrada"));
    }
    return reinterpret_cast<EntradaModulo>(entrada);
}

Resultado<EntradaModulo, std::string> entrada_da_janela() {
    // Já ligada ao programa (testes da janela, medições): usa essa mesma.
    if (void* ligada = ::dlsym(RTLD_DEFAULT, plataforma::gtk::ENTRADA_MODULO)) {
        return reinterpret_cast<EntradaModulo>(ligada);
    }
    return carregar_embutido();
}

} // namespace

Resultado<std::unique_ptr<Concha>, std::string> nova_concha_com_janela(AcoesConcha acoes,
                                                                       std::string icone_png) {
    static auto entrada = entrada_da_janela();
    if (!entrada) {
        return falha(entrada.erro());
    }
    plataforma::gtk::PedidoConcha pedido{std::move(acoes), std::move(icone_png)};
    entrada.valor()(&pedido);
    return std::move(pedido.resposta);
}

} // namespace zafo
