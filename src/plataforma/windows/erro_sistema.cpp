#include "plataforma/erro_sistema.hpp"

#include "plataforma/windows/texto_windows.hpp"
#include "plataforma/windows/windows_incluir.hpp"

namespace zafo::plataforma {

// Os códigos aqui são os do Windows (GetLastError), não os do errno.
std::string texto_erro_sistema(int codigo) {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(codigo), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string texto;
    if (n > 0 && buffer != nullptr) {
        // O sistema termina o texto com ponto e quebra de linha.
        std::wstring_view v(buffer, n);
        while (!v.empty() && (v.back() == L'\r' || v.back() == L'\n' || v.back() == L' ')) {
            v.remove_suffix(1);
        }
        texto = windows::estreito(v).value_or("");
    }
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    if (texto.empty()) {
        texto = "erro desconhecido";
    }
    return texto + " (os error " + std::to_string(codigo) + ")";
}

bool ErroSistema::nao_existe() const {
    return codigo == ERROR_FILE_NOT_FOUND || codigo == ERROR_PATH_NOT_FOUND;
}

std::string texto_ultimo_erro() {
    return texto_erro_sistema(static_cast<int>(GetLastError()));
}

} // namespace zafo::plataforma
