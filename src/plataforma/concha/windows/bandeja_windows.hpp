#pragma once

// O ícone na área de notificação (Shell_NotifyIconW) e seu menu de quatro
// itens. Vive na thread principal, presa à janela de mensagens da concha.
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

class Bandeja {
public:
    static Resultado<std::unique_ptr<Bandeja>, std::string> criar(HWND janela, AcoesBandeja acoes);
    ~Bandeja();
    Bandeja(const Bandeja&) = delete;
    Bandeja& operator=(const Bandeja&) = delete;

    void definir_texto_pausar(const std::string& texto);
    void definir_pular_habilitado(bool habilitado);
    // O que chega à janela pela MENSAGEM_BANDEJA.
    void tratar(LPARAM evento);
    // O Explorer reiniciou (TaskbarCreated): o ícone precisa voltar.
    void recolocar();

private:
    Bandeja(HWND janela, AcoesBandeja acoes);
    bool adicionar();
    void abrir_menu();

    HWND janela_;
    AcoesBandeja acoes_;
    HICON icone_ = nullptr;
    std::wstring texto_pausar_ = L"Pausar";
    bool pular_habilitado_ = true;
};

} // namespace zafo::plataforma::windows
