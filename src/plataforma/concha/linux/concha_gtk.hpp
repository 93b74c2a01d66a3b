#pragma once

// A concha com janela (GTK, WebKit, AppIndicator). Compilada à parte, num
// módulo que o programa só carrega quando abre a janela (concha_janela.cpp);
// o modo sem janela nem chega a carregar o GTK. O resto, conferência por
// dentro para os testes: tudo roda na thread principal e só serve para a
// concha criada por nova_concha_com_janela.
#include "plataforma/concha/concha.hpp"
#include "plataforma/concha/linux/bandeja_appindicator.hpp"
#include "plataforma/concha/linux/janela_gtk.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace zafo::plataforma::gtk {

struct RetratoConcha {
    bool janela_aberta = false;
    RetratoJanela janela;
    std::vector<ItemBandeja> itens;
    std::string id_bandeja;
    std::string titulo_bandeja;
    std::string icone_bandeja;
    std::filesystem::path pasta_icone_bandeja;
    int item_clique_secundario = -1;
    std::filesystem::path arquivo_icone;
};

// O pedido e a resposta da entrada do módulo (zafo_abrir_concha_gtk).
struct PedidoConcha {
    AcoesConcha acoes;
    std::string icone_png;
    Resultado<std::unique_ptr<Concha>, std::string> resposta =
        falha(std::string("a janela não respondeu"));
};
inline constexpr const char* ENTRADA_MODULO = "zafo_abrir_concha_gtk";
using EntradaModulo = void (*)(PedidoConcha*);

Resultado<std::unique_ptr<Concha>, std::string> nova_concha_gtk(AcoesConcha acoes,
                                                                std::string icone_png);

Resultado<RetratoConcha, std::string> retratar(Concha& concha);
// Escolhe um item do menu da bandeja (0 = o primeiro).
Resultado<void, std::string> acionar_item_bandeja(Concha& concha, std::size_t indice);
// Pede para fechar a janela como o botão da barra de título.
Resultado<void, std::string> pedir_fechar_janela(Concha& concha);

} // namespace zafo::plataforma::gtk
