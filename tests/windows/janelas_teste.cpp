// Ajudante dos testes da concha sob o wine: vê e mexe nas janelas de outros
// processos do mesmo wineserver, o que o node não alcança.
//   listar                  janelas do navegador substituto: "hwnd visivel minimizada titulo"
//   fechar HWND             o X da janela (WM_CLOSE)
//   minimizar HWND
//   barra-de-tarefas        o aviso de que o Explorer recomeçou (TaskbarCreated)
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <windows.h>

namespace {

void listar() {
    EnumWindows(
        [](HWND h, LPARAM) -> BOOL {
            // Sem mensagem à janela: um processo que não atende não trava a lista.
            wchar_t titulo[512] = {};
            InternalGetWindowText(h, titulo, 512);
            if (wcsncmp(titulo, L"Navegador substituto", 20) == 0) {
                std::printf("%llu %d %d %ls\n",
                            static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(h)),
                            IsWindowVisible(h) ? 1 : 0, IsIconic(h) ? 1 : 0, titulo);
            }
            return TRUE;
        },
        0);
}

HWND janela_do_texto(const char* texto) {
    return reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::strtoull(texto, nullptr, 10)));
}

} // namespace

int main(int argc, char** argv) {
    std::string comando = argc > 1 ? argv[1] : "";
    if (comando == "listar") {
        listar();
    } else if (comando == "fechar" && argc > 2) {
        return PostMessageW(janela_do_texto(argv[2]), WM_CLOSE, 0, 0) ? 0 : 1;
    } else if (comando == "minimizar" && argc > 2) {
        return ShowWindow(janela_do_texto(argv[2]), SW_MINIMIZE) >= 0 ? 0 : 1;
    } else if (comando == "barra-de-tarefas") {
        DWORD_PTR resposta = 0;
        return SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0,
                                   SMTO_ABORTIFHUNG, 5'000, &resposta)
                   ? 0
                   : 1;
    } else {
        std::fprintf(stderr, "comando desconhecido\n");
        return 2;
    }
    return 0;
}
