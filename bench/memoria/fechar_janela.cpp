// Pede para fechar uma janela X como o botão da barra de título faria
// (WM_DELETE_WINDOW), sem gerenciador de janelas. Uso: bench_fechar_janela XID
#include <X11/Xlib.h>
#include <cstdlib>

int main(int argc, char** argv) {
    Display* tela = argc == 2 ? XOpenDisplay(nullptr) : nullptr;
    if (!tela) {
        return 2;
    }
    XEvent evento{};
    evento.xclient.type = ClientMessage;
    evento.xclient.window = std::strtoul(argv[1], nullptr, 0);
    evento.xclient.message_type = XInternAtom(tela, "WM_PROTOCOLS", False);
    evento.xclient.format = 32;
    evento.xclient.data.l[0] = static_cast<long>(XInternAtom(tela, "WM_DELETE_WINDOW", False));
    evento.xclient.data.l[1] = CurrentTime;
    XSendEvent(tela, evento.xclient.window, False, NoEventMask, &evento);
    XCloseDisplay(tela);
    return 0;
}
