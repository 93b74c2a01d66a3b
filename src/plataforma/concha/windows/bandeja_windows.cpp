/*
 * Draws a small tray icon at run time, registers it with the Windows shell and turns the shell's
 * notify messages into the actions in acoes_. criar draws the icon and tries adicionar; recolocar
 * repeats adicionar when the taskbar comes back. The pause text and the skip flag are stored by
 * the setters and only read when abrir_menu builds the popup, so changes show up at the next
 * opening. The destructor removes the icon with the same window and id used to add it.
 */
#include "plataforma/concha/windows/bandeja_windows.hpp"

#include "base/guarda.hpp"
#include "base/log.hpp"
#include "plataforma/windows/texto_windows.hpp"
#include "plataforma/windows/windows_incluir.hpp"

#include <windowsx.h>

namespace zafo::plataforma::windows {
namespace {

// Together with janela_ this is the key the shell uses for the icon, so ADD, MODIFY, SETVERSION
// and DELETE must all pass the same pair.
constexpr UINT ID_ICONE = 1;
// Values start at 1 because TrackPopupMenu with TPM_RETURNCMD returns 0 when the menu is
// dismissed, which falls to the default branch.
enum Item : UINT { ABRIR = 1, PAUSAR, PULAR, SAIR };

// O ícone desenhado na hora (o Windows não lê o SVG do programa): o "Z" da
// marca em branco sobre o quadrado na cor dela.
HICON desenhar_icone() {
    // A zero metric falls back to 16, so lado is never zero.
    const int lado = GetSystemMetrics(SM_CXSMICON) > 0 ? GetSystemMetrics(SM_CXSMICON) : 16;
    HDC tela = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(tela);
    HBITMAP cor = CreateCompatibleBitmap(tela, lado, lado);
    HBITMAP mascara = CreateBitmap(lado, lado, 1, 1, nullptr);
    HGDIOBJ antigo = SelectObject(dc, cor);
    RECT r{0, 0, lado, lado};
    HBRUSH fundo = CreateSolidBrush(RGB(0xE8, 0x4A, 0x1C));
    FillRect(dc, &r, fundo);
    DeleteObject(fundo);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    // A negative height asks for a character height of lado pixels, so the letter fills the
    // square.
    HFONT fonte = CreateFontW(-lado, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                              DEFAULT_PITCH, L"Segoe UI");
    HGDIOBJ fonte_antiga = SelectObject(dc, fonte);
    DrawTextW(dc, L"Z", 1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, fonte_antiga);
    DeleteObject(fonte);
    // The colour bitmap is deselected from the memory DC before it is used for the icon and then
    // deleted.
    SelectObject(dc, antigo);
    ICONINFO info{TRUE, 0, 0, mascara, cor};
    HICON icone = CreateIconIndirect(&info);
    DeleteObject(cor);
    DeleteObject(mascara);
    DeleteDC(dc);
    ReleaseDC(nullptr, tela);
    return icone;
}

} // namespace

// A mouse click gives NIN_SELECT and Enter or Space gives NIN_KEYSELECT, and both open the player.
// Mouse moves and every other event give nada.
AcaoIcone acao_do_evento(LPARAM evento) {
    switch (LOWORD(evento)) {
    case NIN_SELECT:
    case NIN_KEYSELECT:
        return AcaoIcone::abrir;
    case WM_CONTEXTMENU:
        return AcaoIcone::menu;
    default:
        return AcaoIcone::nada;
    }
}

Bandeja::Bandeja(HWND janela, AcoesBandeja acoes) : janela_(janela), acoes_(std::move(acoes)) {}

// A failed add does not fail creation; the icon is added later through recolocar.
std::unique_ptr<Bandeja> Bandeja::criar(HWND janela, AcoesBandeja acoes) {
    std::unique_ptr<Bandeja> b(new Bandeja(janela, std::move(acoes)));
    b->icone_ = desenhar_icone();
    if (!b->adicionar()) {
        log::alvo(log::ALVO_LIB)
            ->warn("a bandeja ainda não aceitou o ícone; ele entra quando a barra de tarefas "
                   "aparecer");
    }
    return b;
}

Bandeja::~Bandeja() {
    NOTIFYICONDATAW dados{};
    dados.cbSize = sizeof dados;
    dados.hWnd = janela_;
    dados.uID = ID_ICONE;
    Shell_NotifyIconW(NIM_DELETE, &dados);
    if (icone_) {
        DestroyIcon(icone_);
    }
}

// NIF_SHOWTIP: com NOTIFYICON_VERSION_4 a dica só aparece com ele.
bool Bandeja::adicionar() {
    NOTIFYICONDATAW dados{};
    dados.cbSize = sizeof dados;
    dados.hWnd = janela_;
    dados.uID = ID_ICONE;
    dados.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    dados.uCallbackMessage = MENSAGEM_BANDEJA;
    // If drawing failed, the stock application icon is used.
    dados.hIcon = icone_ ? icone_ : LoadIconW(nullptr, IDI_APPLICATION);
    // The copy stops one short of the buffer, and the zeroed struct keeps the terminator.
    wcsncpy(dados.szTip, L"Zafo Player", sizeof dados.szTip / sizeof dados.szTip[0] - 1);
    // Um TaskbarCreated sem o Explorer ter perdido o ícone: o ADD recusa, o
    // MODIFY vale.
    visivel_ = Shell_NotifyIconW(NIM_ADD, &dados) || Shell_NotifyIconW(NIM_MODIFY, &dados);
    if (!visivel_) {
        return false;
    }
    // The version is set only after the icon exists, and the event layout that tratar expects
    // depends on it.
    dados.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &dados);
    return true;
}

bool Bandeja::recolocar() {
    return adicionar();
}

void Bandeja::definir_texto_pausar(const std::string& texto) {
    texto_pausar_ = largo(texto);
}

void Bandeja::definir_pular_habilitado(bool habilitado) {
    pular_habilitado_ = habilitado;
}

// Com NOTIFYICON_VERSION_4 o evento vem na palavra baixa do lParam e o
// ponto do clique no wParam.
void Bandeja::tratar(WPARAM ponto, LPARAM evento) {
    switch (acao_do_evento(evento)) {
    case AcaoIcone::abrir:
        guardar(log::ALVO_LIB, "item da bandeja", acoes_.abrir);
        break;
    case AcaoIcone::menu:
        // The click point arrives packed in wParam, so the lParam macros are applied to it.
        abrir_menu(POINT{GET_X_LPARAM(ponto), GET_Y_LPARAM(ponto)});
        break;
    case AcaoIcone::nada:
        break;
    }
}

// O menu é montado a cada abertura com o texto e o estado do momento.
void Bandeja::abrir_menu(POINT p) {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, ABRIR, L"Abrir o player");
    AppendMenuW(menu, MF_STRING, PAUSAR, texto_pausar_.c_str());
    AppendMenuW(menu, MF_STRING | (pular_habilitado_ ? 0u : MF_GRAYED), PULAR, L"Pular música");
    AppendMenuW(menu, MF_STRING, SAIR, L"Encerrar (só para suporte)");
    // Sem isto o menu não some ao clicar fora dele.
    SetForegroundWindow(janela_);
    UINT escolhido = static_cast<UINT>(TrackPopupMenu(
        menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, p.x, p.y, 0, janela_, nullptr));
    DestroyMenu(menu);
    PostMessageW(janela_, WM_NULL, 0, 0);
    const std::function<void()>* acao = nullptr;
    switch (escolhido) {
    case ABRIR:
        acao = &acoes_.abrir;
        break;
    case PAUSAR:
        acao = &acoes_.pausar;
        break;
    case PULAR:
        // The flag is checked again, so pular runs only while it is enabled.
        acao = pular_habilitado_ ? &acoes_.pular : nullptr;
        break;
    case SAIR:
        acao = &acoes_.sair;
        break;
    default:
        break;
    }
    // An action that was never set is skipped instead of being called.
    if (acao && *acao) {
        guardar(log::ALVO_LIB, "item da bandeja", *acao);
    }
}

} // namespace zafo::plataforma::windows
