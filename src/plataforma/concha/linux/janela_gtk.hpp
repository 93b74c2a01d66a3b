#pragma once

// A janela principal: GTK 3 com a página num WebKitWebView.
#include "base/resultado.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;

namespace zafo::plataforma::gtk {

inline constexpr int LARGURA_INICIAL = 900;
inline constexpr int ALTURA_INICIAL = 600;
inline constexpr int LARGURA_MINIMA = 640;
inline constexpr int ALTURA_MINIMA = 420;
// Memória da página a partir da qual o WebKit começa a largar caches.
inline constexpr unsigned LIMITE_MEMORIA_MB = 400;

// O contexto e a área da página com os ajustes do player (cache, recursos,
// autoplay); também usados pela medição de memória contra um WebKit cru.
WebKitWebContext* novo_contexto_web(const std::filesystem::path& pasta_web);
GtkWidget* nova_area_web(WebKitWebContext* contexto);

struct ConfigJanela {
    std::string url;
    // Armazenamento local e cache da página.
    std::filesystem::path pasta_web;
    // Ícone (SVG); vazio ou ilegível: a janela fica sem ícone próprio.
    std::filesystem::path arquivo_icone;
    // Pedido de fechar (botão da barra, Alt+F4). A janela nunca fecha sozinha.
    std::function<void()> ao_pedir_fechar;
};

struct RetratoJanela {
    std::string titulo;
    bool visivel = false;
    bool mapeada = false;
    bool redimensionavel = false;
    bool tem_icone = false;
    int largura_padrao = 0;
    int altura_padrao = 0;
    int largura_minima = 0;
    int altura_minima = 0;
    std::string url;
    std::string titulo_pagina; // o <title> do documento carregado
    bool autoplay_liberado = false;
    bool gesto_exigido_para_midia = true;
    bool ferramentas_desenvolvedor = true;
};

// Só na thread principal, depois de gtk_init.
class Janela {
public:
    ~Janela();
    Janela(const Janela&) = delete;
    Janela& operator=(const Janela&) = delete;

    // Cria, maximiza, mostra e dá foco; a página começa a carregar.
    static Resultado<std::unique_ptr<Janela>, std::string> abrir(ConfigJanela config);

    void trazer_para_frente();
    void esconder();
    // A página sucessora: carrega escondida, fora da janela; nada se já há uma.
    void abrir_sucessora(std::string url);
    // A sucessora entra na janela no lugar da página; a de antes é destruída
    // (e o processo dela acaba) depois de `espera`. Sem sucessora, nada.
    void assumir_sucessora(std::chrono::milliseconds espera);
    // Como o botão de fechar da barra de título.
    void pedir_fechar();
    RetratoJanela retratar() const;

private:
    explicit Janela(ConfigJanela config) : config_(std::move(config)) {}

    // Uma área de página com o endereço que ela recarrega se o processo cair
    // (no heap: os sinais guardam o ponteiro).
    struct Pagina {
        GtkWidget* area = nullptr;
        std::unique_ptr<std::string> url;

        Pagina() = default;
        Pagina(Pagina&& outra) noexcept;
        Pagina& operator=(Pagina&& outra) noexcept;
        ~Pagina();
        void destruir();
    };
    Resultado<Pagina, std::string> nova_pagina(std::string url);
    void destruir_anterior();

    ConfigJanela config_;
    std::string origem_;
    GtkWidget* janela_ = nullptr;
    Pagina pagina_;
    Pagina sucessora_;
    Pagina anterior_;
    unsigned fechar_anterior_ = 0; // a fonte do GLib que destrói a anterior
    WebKitWebContext* contexto_ = nullptr;
};

} // namespace zafo::plataforma::gtk
