#include "base/laco_tarefas.hpp"
#include "plataforma/concha/concha.hpp"

#include <iostream>

namespace zafo {
namespace {

class ConchaSemJanela final : public Concha {
public:
    void postar(std::function<void()> tarefa) override { laco_.postar(std::move(tarefa)); }

    int executar(std::function<std::string(PapelPagina)> url_da_pagina) override {
        // O endereço com um código de uso único vai uma vez para a saída
        // padrão: é por ele que um navegador (ou um teste) abre a página.
        std::cout << url_da_pagina(PapelPagina::unica) << std::endl;
        url_da_pagina_ = std::move(url_da_pagina);
        return laco_.executar();
    }

    // Quem abre páginas aqui é quem lê a saída: a sucessora vai para ela também.
    void abrir_sucessora() override {
        if (url_da_pagina_) {
            std::cout << endereco_de_sucessora(url_da_pagina_(PapelPagina::unica)) << std::endl;
        }
    }
    void assumir_sucessora() override {}

    void encerrar(int codigo) override { laco_.encerrar(codigo); }
    void trazer_para_frente() override {}

    // Sem bandeja de verdade, os itens só guardam o estado pedido.
    Resultado<void, std::string> definir_texto_pausar(const std::string& texto) override {
        texto_pausar_ = texto;
        return {};
    }
    Resultado<void, std::string> definir_pular_habilitado(bool habilitado) override {
        pular_habilitado_ = habilitado;
        return {};
    }

private:
    LacoTarefas laco_;
    std::function<std::string(PapelPagina)> url_da_pagina_;
    std::string texto_pausar_ = "Pausar";
    bool pular_habilitado_ = true;
};

} // namespace

std::unique_ptr<Concha> nova_concha_sem_janela() {
    return std::make_unique<ConchaSemJanela>();
}

} // namespace zafo
