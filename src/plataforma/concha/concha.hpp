#pragma once

// A concha do programa: o laço da thread principal e, no modo com janela, a
// janela com a página e o ícone da bandeja. Sem janela, só o laço.
#include "base/resultado.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace zafo {

// Que página a concha abre. `unica` toca e mostra as telas (a janela do
// Linux); no Windows o Edge abre duas: a que toca, escondida, e a das telas.
enum class PapelPagina { unica, tocador, telas };

// A página de antes termina o fade dela antes disto e então fecha.
inline constexpr std::chrono::seconds ESPERA_FECHAR_ANTERIOR{10};

// O endereço de uma página com `sucessora=1` na busca (antes do fragmento).
std::string endereco_de_sucessora(const std::string& url);

// O que a concha pede ao núcleo quando o usuário mexe na janela ou na bandeja.
// Todos rodam na thread principal.
struct AcoesConcha {
    std::function<void()> pedir_pausa; // item "Pausar"/"Tocar"
    std::function<void()> pedir_pulo;  // item "Pular música"
    // Lido a cada pedido de fechar a janela: true esconde, false encerra.
    std::function<bool()> continuar_com_janela_fechada;
};

class Concha {
public:
    virtual ~Concha() = default;

    // Roda `tarefa` na thread principal. Pode ser chamado de qualquer thread.
    virtual void postar(std::function<void()> tarefa) = 0;
    // Roda o laço principal na thread que chama e abre a janela (se houver).
    // `url_da_pagina` dá um endereço novo (com código de uso único) a cada
    // chamada; só na thread principal. Devolve o código de saída.
    virtual int executar(std::function<std::string(PapelPagina)> url_da_pagina) = 0;
    // Encerra o laço com `codigo`. Qualquer thread.
    virtual void encerrar(int codigo) = 0;

    // Mostra, restaura e dá foco à janela; sem janela, nada. Thread principal.
    virtual void trazer_para_frente() = 0;

    // A página que toca é trocada por uma nova de tempos em tempos: o processo
    // do navegador que a mostra cresce com as trocas de faixa e só devolve a
    // memória quando acaba. A nova abre escondida (papel igual, com
    // `sucessora=1` no endereço), espera a vez de tocar e a recebe numa troca
    // de faixa da de antes; aí pede para assumir.
    //
    // Abre a sucessora escondida; nada se já há uma. Thread principal.
    virtual void abrir_sucessora() = 0;
    // A sucessora já toca: passa a ser a página que toca (e a mostrada, onde
    // a página que toca é a mostrada); a de antes fecha depois de
    // `ESPERA_FECHAR_ANTERIOR`, o fim do fade dela. Sem sucessora, nada.
    // Thread principal.
    virtual void assumir_sucessora() = 0;

    // Os dois itens da bandeja que o player controla. Thread principal.
    virtual Resultado<void, std::string> definir_texto_pausar(const std::string& texto) = 0;
    virtual Resultado<void, std::string> definir_pular_habilitado(bool habilitado) = 0;
};

// Só o laço de tarefas, sem GTK: modo --sem-janela.
std::unique_ptr<Concha> nova_concha_sem_janela();

// Janela e bandeja do sistema, com o ícone do programa em PNG. Devolve o erro
// quando não há como abrir a tela ou montar a bandeja.
Resultado<std::unique_ptr<Concha>, std::string> nova_concha_com_janela(AcoesConcha acoes,
                                                                       std::string icone_png);

} // namespace zafo
