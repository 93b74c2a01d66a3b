/*
 * Shows a startup failure to the user as a topmost, foreground error message box titled with the
 * product name.
 */
#include "plataforma/falha_de_inicio.hpp"

#include "plataforma/windows/texto_windows.hpp"
#include "plataforma/windows/windows_incluir.hpp"

namespace zafo::plataforma {

void mostrar_falha_de_inicio(const std::string& texto) {
    MessageBoxW(nullptr, windows::largo(texto).c_str(), L"Zafo Player",
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

} // namespace zafo::plataforma
