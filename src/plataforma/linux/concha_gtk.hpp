#pragma once

// Conferência da concha com janela por dentro, para os testes. Tudo aqui roda
// na thread principal e só serve para a concha criada por nova_concha_com_janela.
#include "plataforma/concha.hpp"
#include "plataforma/linux/bandeja_appindicator.hpp"
#include "plataforma/linux/janela_gtk.hpp"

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

Resultado<RetratoConcha, std::string> retratar(Concha& concha);
// Escolhe um item do menu da bandeja (0 = o primeiro).
Resultado<void, std::string> acionar_item_bandeja(Concha& concha, std::size_t indice);
// Pede para fechar a janela como o botão da barra de título.
Resultado<void, std::string> pedir_fechar_janela(Concha& concha);

} // namespace zafo::plataforma::gtk
