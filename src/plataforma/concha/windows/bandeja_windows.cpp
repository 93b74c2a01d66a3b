#include "plataforma/concha/windows/bandeja_windows.hpp"

#include "base/guarda.hpp"
#include "base/log.hpp"
#include "plataforma/windows/texto_windows.hpp"
#include "plataforma/windows/windows_incluir.hpp"

namespace zafo::plataforma::windows {
namespace {

constexpr UINT ID_ICONE = 1;
enum Item : UINT { ABRIR = 1, PAUSAR, PULAR, SAIR };

// O ícone desenhado na hora (o Windows não lê o SVG do programa): o "Z" da
// marca em branco sobre o quadrado na cor dela.
HICON desenhar_icone() {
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
    HFONT fonte = CreateFontW(-lado, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                              DEFAULT_PITCH, L"Segoe UI");
    HGDIOBJ fonte_antiga = SelectObject(dc, fonte);
    DrawTextW(dc, L"Z", 1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, fonte_antiga);
    DeleteObject(fonte);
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

Bandeja::Bandeja(HWND janela, AcoesBandeja acoes) : janela_(janela), acoes_(std::move(acoes)) {}

Resultado<std::unique_ptr<Bandeja>, std::string> Bandeja::criar(HWND janela, AcoesBandeja acoes) {
    std::unique_ptr<Bandeja> b(new Bandeja(janela, std::move(acoes)));
    b->icone_ = desenhar_icone();
    if (!b->adicionar()) {
        return falha(std::string("não consegui criar o ícone da bandeja"));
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

bool Bandeja::adicionar() {
    NOTIFYICONDATAW dados{};
    dados.cbSize = sizeof dados;
    dados.hWnd = janela_;
    dados.uID = ID_ICONE;
    dados.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    dados.uCallbackMessage = MENSAGEM_BANDEJA;
    dados.hIcon = icone_ ? icone_ : LoadIconW(nullptr, IDI_APPLICATION);
    wcsncpy(dados.szTip, L"Zafo Player", sizeof dados.szTip / sizeof dados.szTip[0] - 1);
    if (!Shell_NotifyIconW(NIM_ADD, &dados)) {
        return false;
    }
    dados.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &dados);
    return true;
}

void Bandeja::recolocar() {
    adicionar();
}

void Bandeja::definir_texto_pausar(const std::string& texto) {
    texto_pausar_ = largo(texto);
}

void Bandeja::definir_pular_habilitado(bool habilitado) {
    pular_habilitado_ = habilitado;
}

// Com NOTIFYICON_VERSION_4 o evento vem na palavra baixa do lParam.
void Bandeja::tratar(LPARAM evento) {
    switch (LOWORD(evento)) {
    case WM_LBUTTONUP:
    case NIN_SELECT:
    case NIN_KEYSELECT:
        guardar(log::ALVO_LIB, "item da bandeja", acoes_.abrir);
        break;
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU:
        abrir_menu();
        break;
    default:
        break;
    }
}

// O menu é montado a cada abertura com o texto e o estado do momento.
void Bandeja::abrir_menu() {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, ABRIR, L"Abrir o player");
    AppendMenuW(menu, MF_STRING, PAUSAR, texto_pausar_.c_str());
    AppendMenuW(menu, MF_STRING | (pular_habilitado_ ? 0u : MF_GRAYED), PULAR, L"Pular música");
    AppendMenuW(menu, MF_STRING, SAIR, L"Encerrar (só para suporte)");
    POINT p{};
    GetCursorPos(&p);
    // Sem isto o menu não some ao clicar fora dele.
    SetForegroundWindow(janela_);
    UINT escolhido = static_cast<UINT>(TrackPopupMenu(
        menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, p.x, p.y, 0, janela_, nullptr));
    DestroyMenu(menu);
    const std::function<void()>* acao = nullptr;
    switch (escolhido) {
    case ABRIR:
        acao = &acoes_.abrir;
        break;
    case PAUSAR:
        acao = &acoes_.pausar;
        break;
    case PULAR:
        acao = pular_habilitado_ ? &acoes_.pular : nullptr;
        break;
    case SAIR:
        acao = &acoes_.sair;
        break;
    default:
        break;
    }
    if (acao && *acao) {
        guardar(log::ALVO_LIB, "item da bandeja", *acao);
    }
}

} // namespace zafo::plataforma::windows
