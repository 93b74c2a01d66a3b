#include "plataforma/concha/linux/concha_gtk.hpp"

#include "base/guarda.hpp"
#include "base/log.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/concha/linux/gtk_incluir.hpp"
#include "plataforma/erro_sistema.hpp"
#include "plataforma/pastas.hpp"
#include "plataforma/processo.hpp"

#include <atomic>
#include <unistd.h>

namespace zafo {
namespace plataforma::gtk {
namespace {

constexpr const char* NOME_ICONE = "zafo-player";

// Tarefas postadas que ainda estão na fila quando a concha acaba viram nada:
// elas guardam a vida da concha, não a concha.
struct Vida {
    std::atomic<bool> viva{true};
};

struct TarefaPostada {
    std::shared_ptr<Vida> vida;
    std::function<void()> tarefa;
};

gboolean rodar_tarefa(gpointer dados) {
    auto* t = static_cast<TarefaPostada*>(dados);
    if (t->vida->viva.load() && t->tarefa) {
        guardar(log::ALVO_LIB, "tarefa da thread principal", t->tarefa);
    }
    return G_SOURCE_REMOVE;
}

void apagar_tarefa(gpointer dados) {
    delete static_cast<TarefaPostada*>(dados);
}

// O AppIndicator e o painel leem o ícone de um arquivo: grava o PNG embutido
// na pasta de dados a cada início (troca inteira, que sobrevive a uma queda de
// energia). PNG e não SVG: ler um SVG traz a librsvg inteira para o processo.
Resultado<std::filesystem::path, std::string> gravar_icone(const std::filesystem::path& pasta,
                                                           const std::string& png) {
    if (png.empty()) {
        return falha(std::string("o ícone veio vazio"));
    }
    if (auto r = criar_pastas(pasta, true); !r) {
        return falha(r.erro().texto);
    }
    auto destino = pasta / (std::string(NOME_ICONE) + ".png");
    if (auto r = substituir_arquivo(destino, png, true); !r) {
        return falha(r.erro().texto);
    }
    // o SVG de versões anteriores ganharia do PNG na busca pelo nome
    std::error_code erro;
    std::filesystem::remove(pasta / (std::string(NOME_ICONE) + ".svg"), erro);
    if (erro) {
        log::alvo(log::ALVO_LIB)->warn("não consegui apagar o ícone antigo: {}", erro.message());
    }
    return destino;
}

class ConchaGtk final : public Concha {
public:
    ConchaGtk(AcoesConcha acoes, std::string icone_png, std::filesystem::path pasta_dados)
        : acoes_(std::move(acoes)), icone_png_(std::move(icone_png)),
          pasta_dados_(std::move(pasta_dados)) {}

    ~ConchaGtk() override {
        vida_->viva = false;
        janela_.reset();
        bandeja_.reset();
    }

    Resultado<void, std::string> montar_bandeja() {
        auto pasta_icones = pasta_dados_ / "icones";
        auto icone = gravar_icone(pasta_icones, icone_png_);
        if (icone) {
            arquivo_icone_ = icone.valor();
        } else {
            log::alvo(log::ALVO_LIB)->warn("não consegui gravar o ícone: {}", icone.erro());
        }
        AcoesBandeja acoes{[this] { trazer_para_frente(); }, acoes_.pedir_pausa, acoes_.pedir_pulo,
                           [this] { encerrar(0); }};
        auto bandeja = Bandeja::criar(std::move(acoes), pasta_icones, NOME_ICONE);
        if (!bandeja) {
            return falha(bandeja.erro());
        }
        bandeja_ = std::move(bandeja.valor());
        return {};
    }

    void postar(std::function<void()> tarefa) override {
        // Prioridade normal, não a de ocioso: os comandos da página que rodam
        // aqui não devem esperar o desenho da tela.
        g_idle_add_full(G_PRIORITY_DEFAULT, rodar_tarefa,
                        new TarefaPostada{vida_, std::move(tarefa)}, apagar_tarefa);
    }

    int executar(std::function<std::string(PapelPagina)> url_da_pagina) override {
        if (!janela_) {
            // As páginas e o processo de rede do WebKit nascem com o que o
            // núcleo tiver aberto, se nada disser o contrário.
            plataforma::nao_herdar_nenhum();
            // A janela do Linux é uma só: toca e mostra as telas.
            ConfigJanela config{url_da_pagina(PapelPagina::unica), pasta_dados_ / "web",
                                arquivo_icone_, [this] { pedido_de_fechar(); }};
            auto janela = Janela::abrir(std::move(config));
            if (!janela) {
                log::alvo(log::ALVO_LIB)->error("não consegui abrir a janela: {}", janela.erro());
                return 1;
            }
            janela_ = std::move(janela.valor());
            url_da_pagina_ = std::move(url_da_pagina);
        }
        gtk_main();
        return codigo_;
    }

    void encerrar(int codigo) override {
        // Pela fila: assim vale de qualquer thread e mesmo antes de executar.
        postar([this, codigo] {
            codigo_ = codigo;
            if (janela_) {
                janela_->esconder();
            }
            if (gtk_main_level() > 0) {
                gtk_main_quit();
            }
        });
    }

    void abrir_sucessora() override {
        if (janela_ && url_da_pagina_) {
            plataforma::nao_herdar_nenhum();
            janela_->abrir_sucessora(endereco_de_sucessora(url_da_pagina_(PapelPagina::unica)));
        }
    }

    void assumir_sucessora() override {
        if (janela_) {
            janela_->assumir_sucessora(ESPERA_FECHAR_ANTERIOR);
        }
    }

    void trazer_para_frente() override {
        if (janela_) {
            janela_->trazer_para_frente();
        }
    }

    Resultado<void, std::string> definir_texto_pausar(const std::string& texto) override {
        return bandeja_->definir_texto_pausar(texto);
    }

    Resultado<void, std::string> definir_pular_habilitado(bool habilitado) override {
        return bandeja_->definir_pular_habilitado(habilitado);
    }

    RetratoConcha retratar() const {
        RetratoConcha r;
        r.janela_aberta = janela_ != nullptr;
        if (janela_) {
            r.janela = janela_->retratar();
        }
        r.itens = bandeja_->itens();
        r.id_bandeja = bandeja_->id();
        r.titulo_bandeja = bandeja_->titulo();
        r.icone_bandeja = bandeja_->icone();
        r.pasta_icone_bandeja = bandeja_->pasta_tema_icone();
        r.item_clique_secundario = bandeja_->item_clique_secundario();
        r.arquivo_icone = arquivo_icone_;
        return r;
    }

    Resultado<void, std::string> acionar(std::size_t indice) { return bandeja_->acionar(indice); }

    Resultado<void, std::string> pedir_fechar() {
        if (!janela_) {
            return falha(std::string("a janela ainda não foi aberta"));
        }
        janela_->pedir_fechar();
        return {};
    }

private:
    void pedido_de_fechar() {
        // Sem a preferência à mão, esconder é o lado seguro: a música continua.
        bool continuar =
            !acoes_.continuar_com_janela_fechada || acoes_.continuar_com_janela_fechada();
        if (continuar) {
            janela_->esconder();
        } else {
            encerrar(0);
        }
    }

    AcoesConcha acoes_;
    std::string icone_png_;
    std::filesystem::path pasta_dados_;
    std::filesystem::path arquivo_icone_;
    std::shared_ptr<Vida> vida_ = std::make_shared<Vida>();
    std::unique_ptr<Bandeja> bandeja_;
    std::unique_ptr<Janela> janela_;
    std::function<std::string(PapelPagina)> url_da_pagina_;
    int codigo_ = 0;
};

ConchaGtk* como_gtk(Concha& concha) {
    return dynamic_cast<ConchaGtk*>(&concha);
}

} // namespace

Resultado<RetratoConcha, std::string> retratar(Concha& concha) {
    auto* c = como_gtk(concha);
    if (!c) {
        return falha(std::string("não é a concha com janela"));
    }
    return c->retratar();
}

Resultado<void, std::string> acionar_item_bandeja(Concha& concha, std::size_t indice) {
    auto* c = como_gtk(concha);
    if (!c) {
        return falha(std::string("não é a concha com janela"));
    }
    return c->acionar(indice);
}

Resultado<void, std::string> pedir_fechar_janela(Concha& concha) {
    auto* c = como_gtk(concha);
    if (!c) {
        return falha(std::string("não é a concha com janela"));
    }
    return c->pedir_fechar();
}

Resultado<std::unique_ptr<Concha>, std::string> nova_concha_gtk(AcoesConcha acoes,
                                                                std::string icone_png) {
    auto dados = plataforma::pasta_dados();
    if (!dados) {
        return falha(dados.erro());
    }
    static bool nomes_definidos = false;
    if (!nomes_definidos) {
        // Viram a classe da janela (WM_CLASS) e o nome do programa no painel.
        if (!g_get_prgname()) {
            g_set_prgname("zafo-player");
        }
        g_set_application_name("Zafo Player");
        nomes_definidos = true;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        return falha(std::string("não há tela disponível"));
    }
    auto concha =
        std::make_unique<ConchaGtk>(std::move(acoes), std::move(icone_png), dados.valor());
    if (auto r = concha->montar_bandeja(); !r) {
        return falha(r.erro());
    }
    return std::unique_ptr<Concha>(std::move(concha));
}

} // namespace plataforma::gtk
} // namespace zafo

extern "C" __attribute__((visibility("default"))) void
zafo_abrir_concha_gtk(zafo::plataforma::gtk::PedidoConcha* pedido) {
    pedido->resposta = zafo::plataforma::gtk::nova_concha_gtk(std::move(pedido->acoes),
                                                              std::move(pedido->icone_png));
}
