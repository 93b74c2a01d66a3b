#pragma once

// O ícone na área de notificação (Shell_NotifyIconW) e seu menu de quatro
// itens. Vive na thread principal, presa à janela escondida da concha (uma
// janela de nível superior: só essas recebem o TaskbarCreated).
#include "base/resultado.hpp"
#include "plataforma/windows/windows_incluir.hpp"

#include <functional>
#include <memory>
#include <string>

namespace zafo::plataforma::windows {

struct AcoesBandeja {
    std::function<void()> abrir;
    std::function<void()> pausar;
    std::function<void()> pular;
    std::function<void()> sair;
};

// A mensagem que o ícone manda à janela da concha.
inline constexpr UINT MENSAGEM_BANDEJA = WM_APP + 1;

// O que um evento do ícone pede. Com NOTIFYICON_VERSION_4 um clique chega
// duas vezes (o botão e o NIN_SELECT; o botão direito e o WM_CONTEXTMENU):
// só um de cada par vale.
enum class AcaoIcone { nada, abrir, menu };
AcaoIcone acao_do_evento(LPARAM evento);

class Bandeja {
public:
    // O ícone que o Explorer ainda não aceita (a barra de tarefas não subiu)
    // fica para o próximo TaskbarCreated: a bandeja nasce do mesmo jeito.
    static std::unique_ptr<Bandeja> criar(HWND janela, AcoesBandeja acoes);
    ~Bandeja();
    Bandeja(const Bandeja&) = delete;
    Bandeja& operator=(const Bandeja&) = delete;

    void definir_texto_pausar(const std::string& texto);
    void definir_pular_habilitado(bool habilitado);
    // O que chega à janela pela MENSAGEM_BANDEJA.
    void tratar(WPARAM ponto, LPARAM evento);
    // O Explorer reiniciou (TaskbarCreated): o ícone precisa voltar. Devolve
    // se o Explorer o aceitou.
    bool recolocar();
    bool visivel() const { return visivel_; }

private:
    Bandeja(HWND janela, AcoesBandeja acoes);
    bool adicionar();
    void abrir_menu(POINT ponto);

    HWND janela_;
    AcoesBandeja acoes_;
    HICON icone_ = nullptr;
    std::wstring texto_pausar_ = L"Pausar";
    bool pular_habilitado_ = true;
    bool visivel_ = false;
};

} // namespace zafo::plataforma::windows
