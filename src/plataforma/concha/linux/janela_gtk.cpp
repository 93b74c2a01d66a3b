#include "plataforma/concha/linux/janela_gtk.hpp"

#include "base/guarda.hpp"
#include "base/log.hpp"
#include "plataforma/concha/linux/armazenamento_web.hpp"
#include "plataforma/concha/linux/gtk_incluir.hpp"

#include <utility>

namespace zafo::plataforma::gtk {
namespace {

constexpr const char* TITULO = "Zafo Player";

// esquema://máquina:porta de um endereço; vazio se não der para ler.
std::string origem_de(const char* uri) {
    if (!uri) {
        return {};
    }
    GUri* u = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!u) {
        return {};
    }
    std::string origem = g_uri_get_scheme(u);
    origem += "://";
    if (const char* maquina = g_uri_get_host(u)) {
        origem += maquina;
    }
    origem += ":" + std::to_string(g_uri_get_port(u));
    g_uri_unref(u);
    return origem;
}

gboolean ao_fechar(GtkWidget*, GdkEvent*, gpointer dados) {
    auto* config = static_cast<ConfigJanela*>(dados);
    if (config->ao_pedir_fechar) {
        guardar(log::ALVO_LIB, "pedido de fechar a janela", config->ao_pedir_fechar);
    }
    // Quem decide esconder ou encerrar é a concha; a janela nunca é destruída
    // enquanto o programa roda, para a página (e o som) seguirem vivos.
    return TRUE;
}

// A página só navega dentro da própria origem e nunca abre outras janelas.
gboolean ao_decidir(WebKitWebView*, WebKitPolicyDecision* decisao, WebKitPolicyDecisionType tipo,
                    gpointer dados) {
    const auto& origem = *static_cast<const std::string*>(dados);
    if (tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decisao);
        return TRUE;
    }
    if (tipo != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return FALSE;
    }
    auto* acao = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decisao));
    const char* destino = webkit_uri_request_get_uri(webkit_navigation_action_get_request(acao));
    if (g_strcmp0(destino, "about:blank") == 0 || origem_de(destino) == origem) {
        return FALSE;
    }
    log::alvo(log::ALVO_LIB)
        ->warn("navegação para fora da página recusada: {}", destino ? destino : "");
    webkit_policy_decision_ignore(decisao);
    return TRUE;
}

// Menu de contexto só onde ele serve para algo: campos de texto e seleção.
gboolean ao_menu_contexto(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* alvo,
                          gpointer) {
    bool util = webkit_hit_test_result_context_is_editable(alvo) ||
                webkit_hit_test_result_context_is_selection(alvo);
    return util ? FALSE : TRUE;
}

// Se o processo da página cair, a rádio para: carrega de novo o endereço com
// a ficha, já que a página tira a ficha da barra de endereço ao começar.
void ao_cair_processo(WebKitWebView* pagina, WebKitWebProcessTerminationReason motivo,
                      gpointer dados) {
    if (motivo == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        return;
    }
    log::alvo(log::ALVO_LIB)
        ->warn("não consegui manter a página aberta: o processo dela terminou ({}); recarregando",
               motivo == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memória" : "falha");
    webkit_web_view_load_uri(pagina, static_cast<const std::string*>(dados)->c_str());
}

// Liga ou desliga um recurso do WebKit pelo identificador; false se não existe.
bool ajustar_recurso(WebKitSettings* ajustes, const char* identificador, bool ligado) {
    WebKitFeatureList* lista = webkit_settings_get_all_features();
    bool achou = false;
    for (gsize i = 0; i < webkit_feature_list_get_length(lista); ++i) {
        WebKitFeature* recurso = webkit_feature_list_get(lista, i);
        if (g_strcmp0(webkit_feature_get_identifier(recurso), identificador) == 0) {
            webkit_settings_set_feature_enabled(ajustes, recurso, ligado);
            achou = true;
        }
    }
    webkit_feature_list_unref(lista);
    return achou;
}

// Pressão de memória: acima do primeiro limite o WebKit larga caches e
// recolhe lixo; acima do segundo, com mais força. Nunca mata o processo.
// Cada medida lê o /proc/self/smaps inteiro do processo da página: a cada
// 30 s, e não a cada 10, o player na bandeja gasta 1 a 2 % menos de
// processador, e a memória de uma página parada não muda tão depressa.
WebKitMemoryPressureSettings* nova_pressao_memoria() {
    WebKitMemoryPressureSettings* pressao = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressao, LIMITE_MEMORIA_MB);
    webkit_memory_pressure_settings_set_conservative_threshold(pressao, 0.25);
    webkit_memory_pressure_settings_set_strict_threshold(pressao, 0.4);
    webkit_memory_pressure_settings_set_kill_threshold(pressao, 0);
    webkit_memory_pressure_settings_set_poll_interval(pressao, 30);
    return pressao;
}

} // namespace

WebKitWebContext* novo_contexto_web(const std::filesystem::path& pasta_web) {
    // O processo de rede lê os ajustes dele no instante em que nasce.
    WebKitMemoryPressureSettings* pressao = nova_pressao_memoria();
    webkit_website_data_manager_set_memory_pressure_settings(pressao);
    WebKitWebsiteDataManager* dados = webkit_website_data_manager_new(
        "base-data-directory", (pasta_web / "dados").c_str(), "base-cache-directory",
        (pasta_web / "cache").c_str(), nullptr);
    auto* contexto =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", dados,
                                        "memory-pressure-settings", pressao, nullptr));
    g_object_unref(dados);
    webkit_memory_pressure_settings_free(pressao);
    // Uma página só, sem histórico: o cache menor basta.
    webkit_web_context_set_cache_model(contexto, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return contexto;
}

GtkWidget* nova_area_web(WebKitWebContext* contexto) {
    // Sem aceleração por hardware: num computador velho de loja a composição
    // por GPU custa mais memória do que poupa, e a página é quase parada.
    // Sem cache de páginas (nunca se volta a uma) e sem o que o player não usa.
    WebKitSettings* ajustes = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "media-playback-requires-user-gesture", FALSE,
        "javascript-can-open-windows-automatically", FALSE,
        "enable-write-console-messages-to-stdout", FALSE, "hardware-acceleration-policy",
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, "enable-page-cache", FALSE, "enable-webgl",
        FALSE, "enable-mediasource", FALSE, "enable-encrypted-media", FALSE, "enable-media-stream",
        FALSE, nullptr);
    // Com a janela escondida na bandeja a página continua sendo o player: os
    // relógios dela não podem cair para um disparo por segundo.
    for (const char* recurso :
         {"HiddenPageDOMTimerThrottling", "PageVisibilityBasedProcessSuppression"}) {
        if (!ajustar_recurso(ajustes, recurso, false)) {
            log::alvo(log::ALVO_LIB)
                ->warn("não consegui desligar {}: o WebKit não o conhece", recurso);
        }
    }
    // A rádio precisa começar a tocar sozinha depois de ligar o computador.
    WebKitWebsitePolicies* politicas =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    auto* area = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto, "settings",
                                         ajustes, "website-policies", politicas, nullptr));
    g_object_unref(ajustes);
    g_object_unref(politicas);
    return area;
}

namespace {

// O armazenamento local da página que a última execução deixou.
void aparar(const std::filesystem::path& pasta_web) {
    auto r = aparar_armazenamento_local(pasta_web);
    if (!r) {
        log::alvo(log::ALVO_LIB)
            ->warn("não consegui aparar o armazenamento da página: {}", r.erro());
    }
}

} // namespace

Resultado<Janela::Pagina, std::string> Janela::nova_pagina(std::string url) {
    Pagina p;
    p.area = nova_area_web(contexto_);
    if (!p.area) {
        return falha(std::string("não consegui criar a área da página"));
    }
    // A janela e a sucessora fora dela: a referência é nossa, não do contêiner.
    g_object_ref_sink(p.area);
    p.url = std::make_unique<std::string>(std::move(url));
    g_signal_connect(p.area, "decide-policy", G_CALLBACK(ao_decidir), &origem_);
    g_signal_connect(p.area, "context-menu", G_CALLBACK(ao_menu_contexto), nullptr);
    g_signal_connect(p.area, "web-process-terminated", G_CALLBACK(ao_cair_processo), p.url.get());
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(p.area), p.url->c_str());
    return p;
}

Janela::Pagina::Pagina(Pagina&& outra) noexcept
    : area(std::exchange(outra.area, nullptr)), url(std::move(outra.url)) {}

Janela::Pagina& Janela::Pagina::operator=(Pagina&& outra) noexcept {
    if (this != &outra) {
        destruir();
        area = std::exchange(outra.area, nullptr);
        url = std::move(outra.url);
    }
    return *this;
}

Janela::Pagina::~Pagina() {
    destruir();
}

void Janela::Pagina::destruir() {
    if (area) {
        // O fim pedido aqui não é queda: nada de recarregar.
        g_signal_handlers_disconnect_by_data(area, url.get());
        gtk_widget_destroy(area);
        g_object_unref(area);
        area = nullptr;
    }
    url.reset();
}

Resultado<std::unique_ptr<Janela>, std::string> Janela::abrir(ConfigJanela config) {
    std::unique_ptr<Janela> j(new Janela(std::move(config)));
    j->origem_ = origem_de(j->config_.url.c_str());
    // Antes de o WebKit abrir os bancos: com eles abertos o processo de rede
    // segura uma leitura o tempo todo e o WAL não pode voltar (medido).
    aparar(j->config_.pasta_web);
    j->contexto_ = novo_contexto_web(j->config_.pasta_web);
    auto pagina = j->nova_pagina(j->config_.url);
    if (!pagina) {
        return falha(pagina.erro());
    }
    j->pagina_ = std::move(pagina.valor());

    j->janela_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* janela = GTK_WINDOW(j->janela_);
    gtk_window_set_title(janela, TITULO);
    gtk_window_set_default_size(janela, LARGURA_INICIAL, ALTURA_INICIAL);
    gtk_widget_set_size_request(j->janela_, LARGURA_MINIMA, ALTURA_MINIMA);
    gtk_window_set_position(janela, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(janela, TRUE);
    if (!j->config_.arquivo_icone.empty()) {
        GError* erro = nullptr;
        GdkPixbuf* icone =
            gdk_pixbuf_new_from_file_at_size(j->config_.arquivo_icone.c_str(), 256, 256, &erro);
        if (icone) {
            gtk_window_set_icon(janela, icone);
            gtk_window_set_default_icon(icone);
            g_object_unref(icone);
        } else {
            log::alvo(log::ALVO_LIB)
                ->warn("não consegui ler o ícone da janela: {}", erro ? erro->message : "");
            g_clear_error(&erro);
        }
    }
    g_signal_connect(j->janela_, "delete-event", G_CALLBACK(ao_fechar), &j->config_);
    gtk_container_add(GTK_CONTAINER(j->janela_), j->pagina_.area);

    gtk_window_maximize(janela);
    gtk_widget_show_all(j->janela_);
    gtk_window_present(janela);
    gtk_widget_grab_focus(j->pagina_.area);
    return j;
}

Janela::~Janela() {
    if (fechar_anterior_) {
        g_source_remove(fechar_anterior_);
    }
    anterior_.destruir();
    sucessora_.destruir();
    pagina_.destruir();
    if (janela_) {
        gtk_widget_destroy(janela_);
    }
    if (contexto_) {
        g_object_unref(contexto_);
    }
}

void Janela::abrir_sucessora(std::string url) {
    if (sucessora_.area) {
        return;
    }
    auto pagina = nova_pagina(std::move(url));
    if (!pagina) {
        log::alvo(log::ALVO_LIB)->error("não consegui abrir a página sucessora: {}", pagina.erro());
        return;
    }
    sucessora_ = std::move(pagina.valor());
}

void Janela::assumir_sucessora(std::chrono::milliseconds espera) {
    if (!sucessora_.area) {
        return;
    }
    // Uma anterior ainda esperando não espera mais: só há lugar para uma.
    destruir_anterior();
    gtk_container_remove(GTK_CONTAINER(janela_), pagina_.area);
    anterior_ = std::move(pagina_);
    pagina_ = std::move(sucessora_);
    gtk_container_add(GTK_CONTAINER(janela_), pagina_.area);
    gtk_widget_show(pagina_.area);
    gtk_widget_grab_focus(pagina_.area);
    // Fora da janela a anterior segue tocando o fim do fade; depois, acaba.
    fechar_anterior_ = g_timeout_add(
        static_cast<guint>(espera.count()),
        [](gpointer dados) -> gboolean {
            auto* janela = static_cast<Janela*>(dados);
            janela->fechar_anterior_ = 0;
            janela->destruir_anterior();
            return G_SOURCE_REMOVE;
        },
        this);
}

void Janela::destruir_anterior() {
    if (fechar_anterior_) {
        g_source_remove(fechar_anterior_);
        fechar_anterior_ = 0;
    }
    anterior_.destruir();
}

void Janela::trazer_para_frente() {
    gtk_widget_show(janela_);
    gtk_window_deiconify(GTK_WINDOW(janela_));
    // Com o horário do servidor X o gerenciador de janelas aceita o foco mesmo
    // quando o pedido veio de outro processo (uma segunda cópia do programa).
    guint32 instante = GDK_CURRENT_TIME;
    GdkWindow* gdk = gtk_widget_get_window(janela_);
    if (gdk && GDK_IS_X11_WINDOW(gdk)) {
        instante = gdk_x11_get_server_time(gdk);
    }
    gtk_window_present_with_time(GTK_WINDOW(janela_), instante);
}

void Janela::esconder() {
    gtk_widget_hide(janela_);
}

void Janela::pedir_fechar() {
    gtk_window_close(GTK_WINDOW(janela_));
}

RetratoJanela Janela::retratar() const {
    RetratoJanela r;
    auto* janela = GTK_WINDOW(janela_);
    r.titulo = gtk_window_get_title(janela) ? gtk_window_get_title(janela) : "";
    r.visivel = gtk_widget_get_visible(janela_);
    r.mapeada = gtk_widget_get_mapped(janela_);
    r.redimensionavel = gtk_window_get_resizable(janela);
    r.tem_icone = gtk_window_get_icon(janela) != nullptr;
    gtk_window_get_default_size(janela, &r.largura_padrao, &r.altura_padrao);
    gtk_widget_get_size_request(janela_, &r.largura_minima, &r.altura_minima);
    auto* pagina = WEBKIT_WEB_VIEW(pagina_.area);
    const char* uri = webkit_web_view_get_uri(pagina);
    r.url = uri ? uri : "";
    const char* titulo_pagina = webkit_web_view_get_title(pagina);
    r.titulo_pagina = titulo_pagina ? titulo_pagina : "";
    r.autoplay_liberado =
        webkit_website_policies_get_autoplay_policy(webkit_web_view_get_website_policies(pagina)) ==
        WEBKIT_AUTOPLAY_ALLOW;
    WebKitSettings* ajustes = webkit_web_view_get_settings(pagina);
    r.gesto_exigido_para_midia = webkit_settings_get_media_playback_requires_user_gesture(ajustes);
    r.ferramentas_desenvolvedor = webkit_settings_get_enable_developer_extras(ajustes);
    return r;
}

} // namespace zafo::plataforma::gtk
