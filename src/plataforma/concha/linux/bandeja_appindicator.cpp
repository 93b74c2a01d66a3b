/*
 * Creates the AppIndicator tray icon with a four-item GTK menu whose "activate" signals call the
 * std::functions kept in the Bandeja's own `acoes_`. Everything is built by criar. The inspection
 * methods read back the live GTK state, label, sensitivity, indicator id, title and icon, so tests
 * can check the menu and drive it as a user would. The destructor makes the indicator passive
 * before releasing it and the menu.
 */
#include "plataforma/concha/linux/bandeja_appindicator.hpp"

#include "base/guarda.hpp"
#include "base/log.hpp"
#include "plataforma/concha/linux/gtk_incluir.hpp"

namespace zafo::plataforma::gtk {
namespace {

constexpr const char* ID_INDICADOR = "zafo-player-principal";
constexpr const char* TITULO = "Zafo Player";

// The handler receives a pointer into `acoes_`, not a copy, so the Bandeja must keep one address
// while its items exist. An empty function is skipped; otherwise it runs inside guardar with the
// library log target and a label.
GtkWidget* novo_item(GtkWidget* menu, const char* rotulo, std::function<void()>* acao) {
    GtkWidget* item = gtk_menu_item_new_with_label(rotulo);
    // The unary plus turns the captureless lambda into a plain function pointer, which is what
    // G_CALLBACK takes.
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer dados) {
                         auto* f = static_cast<std::function<void()>*>(dados);
                         if (*f) {
                             guardar(log::ALVO_LIB, "item da bandeja", *f);
                         }
                     }),
                     acao);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

std::string texto(const char* c) {
    // The GTK and AppIndicator getters can return null; this maps null to an empty string rather
    // than constructing std::string from a null pointer.
    return c ? std::string(c) : std::string();
}

} // namespace

Resultado<std::unique_ptr<Bandeja>, std::string>
Bandeja::criar(AcoesBandeja acoes, const std::filesystem::path& pasta_icone,
               const std::string& nome_icone) {
    // Plain new because the constructor is private; the heap address keeps the `&b->acoes_`
    // pointers given to the signals valid.
    std::unique_ptr<Bandeja> b(new Bandeja(std::move(acoes)));
    b->indicador_ =
        app_indicator_new_with_path(ID_INDICADOR, nome_icone.c_str(),
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, pasta_icone.c_str());
    if (!b->indicador_) {
        // On this return `b` is destroyed, and its destructor skips the null indicator and menu.
        return falha(std::string("não consegui criar o ícone da bandeja"));
    }
    app_indicator_set_icon_full(b->indicador_, nome_icone.c_str(), TITULO);
    app_indicator_set_title(b->indicador_, TITULO);

    b->menu_ = gtk_menu_new();
    // O menu vive com a bandeja, mesmo se o indicador trocar de dono.
    g_object_ref_sink(b->menu_);
    // The creation order fixes the indices used by itens and acionar: 0 open, 1 pause, 2 skip, 3
    // quit.
    b->abrir_ = novo_item(b->menu_, "Abrir o player", &b->acoes_.abrir);
    b->pausar_ = novo_item(b->menu_, "Pausar", &b->acoes_.pausar);
    b->pular_ = novo_item(b->menu_, "Pular música", &b->acoes_.pular);
    b->sair_ = novo_item(b->menu_, "Encerrar (só para suporte)", &b->acoes_.sair);
    gtk_widget_show_all(b->menu_);
    app_indicator_set_menu(b->indicador_, GTK_MENU(b->menu_));
    // O AppIndicator não entrega o clique esquerdo ao programa (o painel abre
    // o menu); o clique do meio é o que abre a janela direto.
    app_indicator_set_secondary_activate_target(b->indicador_, b->abrir_);
    // Only after the menu is attached does the icon become visible; the destructor sets it back to
    // passive.
    app_indicator_set_status(b->indicador_, APP_INDICATOR_STATUS_ACTIVE);
    return b;
}

Bandeja::~Bandeja() {
    if (indicador_) {
        app_indicator_set_status(indicador_, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicador_);
    }
    if (menu_) {
        // Destroying drops the references GTK holds; the unref then releases the one taken by
        // g_object_ref_sink in criar.
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
}

Resultado<void, std::string> Bandeja::definir_texto_pausar(const std::string& texto) {
    if (!pausar_) {
        return falha(std::string("o menu da bandeja não existe"));
    }
    // The label changes in place; this fails only when the menu was never built.
    gtk_menu_item_set_label(GTK_MENU_ITEM(pausar_), texto.c_str());
    return {};
}

Resultado<void, std::string> Bandeja::definir_pular_habilitado(bool habilitado) {
    if (!pular_) {
        return falha(std::string("o menu da bandeja não existe"));
    }
    gtk_widget_set_sensitive(pular_, habilitado);
    return {};
}

std::vector<ItemBandeja> Bandeja::itens() const {
    std::vector<ItemBandeja> lista;
    // gtk_container_get_children returns a new list the caller must free, without taking
    // references to the items; for a fresh menu the second entry reads as {"Pausar", true}.
    GList* filhos = gtk_container_get_children(GTK_CONTAINER(menu_));
    for (GList* l = filhos; l; l = l->next) {
        auto* item = GTK_MENU_ITEM(l->data);
        lista.push_back({texto(gtk_menu_item_get_label(item)),
                         gtk_widget_get_sensitive(GTK_WIDGET(item)) != FALSE});
    }
    g_list_free(filhos);
    return lista;
}

std::string Bandeja::id() const {
    return texto(app_indicator_get_id(indicador_));
}
std::string Bandeja::titulo() const {
    return texto(app_indicator_get_title(indicador_));
}
std::string Bandeja::icone() const {
    return texto(app_indicator_get_icon(indicador_));
}
std::string Bandeja::pasta_tema_icone() const {
    return texto(app_indicator_get_icon_theme_path(indicador_));
}

int Bandeja::item_clique_secundario() const {
    GtkWidget* alvo = app_indicator_get_secondary_activate_target(indicador_);
    GList* filhos = gtk_container_get_children(GTK_CONTAINER(menu_));
    // g_list_index gives -1 when the target is not in the menu, and a null target also gives -1;
    // with `abrir_` as the target the result is 0.
    int indice = g_list_index(filhos, alvo);
    g_list_free(filhos);
    return alvo ? indice : -1;
}

Resultado<void, std::string> Bandeja::acionar(std::size_t indice) {
    GList* filhos = gtk_container_get_children(GTK_CONTAINER(menu_));
    auto* item = static_cast<GtkWidget*>(g_list_nth_data(filhos, static_cast<guint>(indice)));
    // Freeing the list before using the item is fine: the menu still owns the widget.
    g_list_free(filhos);
    // An index past the end, such as 4 with four items, makes g_list_nth_data return null.
    if (!item) {
        return falha(std::string("o menu da bandeja não tem esse item"));
    }
    // gtk_widget_is_sensitive also checks the parents, matching what a user can actually click;
    // the activation then emits the same "activate" signal a click would.
    if (!gtk_widget_is_sensitive(item)) {
        return falha(std::string("o item está desabilitado"));
    }
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    return {};
}

} // namespace zafo::plataforma::gtk
