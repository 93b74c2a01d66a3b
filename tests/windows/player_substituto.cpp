// Um player de mentira para os testes do instalador sob o wine: roda até
// alguém pedir o fim com `--encerrar` (como o de verdade, pelo nome de um
// canal do sistema) e anota em ZAFO_SUBSTITUTO_MARCAS "rodando" ao subir e
// "encerrado" quando termina normalmente. Um processo terminado à força não
// anota nada. Compilado também sem o recurso de versão e sem --encerrar,
// como uma versão antiga do programa.
#include "plataforma/windows/windows_incluir.hpp"

#include <cstdio>
#include <cwchar>

namespace {

const wchar_t* const PEDIDO = L"Local\\zafo-substituto-encerrar";
const wchar_t* const VIVO = L"Local\\zafo-substituto-vivo";

void anotar(const char* linha) {
    const wchar_t* caminho = _wgetenv(L"ZAFO_SUBSTITUTO_MARCAS");
    if (caminho == nullptr) {
        return;
    }
    if (FILE* f = _wfopen(caminho, L"a")) {
        std::fprintf(f, "%s\n", linha);
        std::fclose(f);
    }
}

#ifndef ZAFO_SUBSTITUTO_ANTIGO
// Acorda o que está rodando e espera ele sair; 0 também quando nenhum rodava.
int encerrar() {
    HANDLE pedido = OpenEventW(EVENT_MODIFY_STATE, FALSE, PEDIDO);
    HANDLE vivo = OpenMutexW(SYNCHRONIZE, FALSE, VIVO);
    if (pedido == nullptr || vivo == nullptr) {
        return 0;
    }
    SetEvent(pedido);
    DWORD r = WaitForSingleObject(vivo, 30000);
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED ? 0 : 1;
}
#endif

int rodar() {
    HANDLE vivo = CreateMutexW(nullptr, TRUE, VIVO);
    HANDLE pedido = CreateEventW(nullptr, TRUE, FALSE, PEDIDO);
    if (vivo == nullptr || pedido == nullptr) {
        return 2;
    }
    anotar("rodando");
    WaitForSingleObject(pedido, INFINITE);
    anotar("encerrado");
    ReleaseMutex(vivo);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
#ifndef ZAFO_SUBSTITUTO_ANTIGO
    if (argc > 1 && std::wcscmp(argv[1], L"--encerrar") == 0) {
        return encerrar();
    }
#endif
    (void)argc;
    (void)argv;
    return rodar();
}
