#pragma once

// Ícone da bandeja pelo AppIndicator (StatusNotifierItem) com o menu do player.
#include "base/resultado.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace zafo::plataforma::gtk {

struct AcoesBandeja {
    std::function<void()> abrir;
    std::function<void()> pausar;
    std::function<void()> pular;
    std::function<void()> sair;
};

struct ItemBandeja {
    std::string rotulo;
    bool habilitado = false;
};

// Só na thread principal, depois de gtk_init.
class Bandeja {
public:
    ~Bandeja();
    Bandeja(const Bandeja&) = delete;
    Bandeja& operator=(const Bandeja&) = delete;

    // `pasta_icone` e `nome_icone`: o ícone é `pasta_icone/nome_icone.svg`.
    static Resultado<std::unique_ptr<Bandeja>, std::string>
    criar(AcoesBandeja acoes, const std::filesystem::path& pasta_icone,
          const std::string& nome_icone);

    Resultado<void, std::string> definir_texto_pausar(const std::string& texto);
    Resultado<void, std::string> definir_pular_habilitado(bool habilitado);

    // Para conferência: os itens na ordem do menu e os dados do indicador.
    std::vector<ItemBandeja> itens() const;
    std::string id() const;
    std::string titulo() const;
    std::string icone() const;
    std::string pasta_tema_icone() const;
    // Índice do item ligado ao clique do meio, ou -1.
    int item_clique_secundario() const;
    // Escolhe o item como se o usuário clicasse nele.
    Resultado<void, std::string> acionar(std::size_t indice);

private:
    explicit Bandeja(AcoesBandeja acoes) : acoes_(std::move(acoes)) {}

    AcoesBandeja acoes_;
    AppIndicator* indicador_ = nullptr;
    GtkWidget* menu_ = nullptr;
    GtkWidget* abrir_ = nullptr;
    GtkWidget* pausar_ = nullptr;
    GtkWidget* pular_ = nullptr;
    GtkWidget* sair_ = nullptr;
};

} // namespace zafo::plataforma::gtk
