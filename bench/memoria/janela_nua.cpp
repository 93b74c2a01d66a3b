// A linha de base da medição de memória: uma janela GTK 3 com um WebKitGTK
// 4.1 cru, com os mesmos ajustes da janela do player, tocando um arquivo.
// Uso: bench_janela_nua PAGINA.html|http://... PASTA_WEB [TITULO]
#include "plataforma/concha/linux/gtk_incluir.hpp"
#include "plataforma/concha/linux/janela_gtk.hpp"
#include "plataforma/memoria.hpp"

#include <string>

int main(int argc, char** argv) {
    // os mesmos ajustes do player, também os do motor da página
    zafo::plataforma::poupar_motor_da_pagina();
    if ((argc != 3 && argc != 4) || !gtk_init_check(&argc, &argv)) {
        return 2;
    }
    namespace gtk = zafo::plataforma::gtk;
    WebKitWebContext* contexto = gtk::novo_contexto_web(argv[2]);
    GtkWidget* area = gtk::nova_area_web(contexto);
    GtkWidget* janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(janela), argc == 4 ? argv[3] : "janela nua");
    gtk_window_set_default_size(GTK_WINDOW(janela), gtk::LARGURA_INICIAL, gtk::ALTURA_INICIAL);
    gtk_container_add(GTK_CONTAINER(janela), area);
    // Fechar esconde, como no player com a bandeja.
    g_signal_connect(janela, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    // um endereço http vem como está (a página servida pela medição); um caminho vira file://
    std::string pagina = argv[1];
    if (!pagina.starts_with("http://")) {
        pagina = "file://" + pagina;
    }
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(area), pagina.c_str());
    gtk_widget_show_all(janela);
    gtk_main();
    return 0;
}
