/*
 * Converts text between the program's UTF-8 and the UTF-16 of the Windows wide APIs, reads
 * environment variables through the wide API, and builds a command line that CommandLineToArgvW
 * splits back into the same arguments. linha_de_comando quotes each piece with entre_aspas,
 * widening the UTF-8 arguments with largo first.
 */
#include "plataforma/windows/texto_windows.hpp"

#include "plataforma/windows/windows_incluir.hpp"

#include <vector>

namespace zafo::plataforma::windows {

std::wstring largo(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    // The first call, with a null buffer, only measures the result; a non-positive count gives an
    // empty string instead of an error.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring saida(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), saida.data(),
                            n);
    }
    return saida;
}

std::optional<std::string> estreito(std::wstring_view utf16) {
    if (utf16.empty()) {
        return std::string();
    }
    // WC_ERR_INVALID_CHARS makes invalid input, such as a lone surrogate, fail the call with 0
    // instead of being replaced, and that failure is what reaches the caller as nullopt.
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(),
                                static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        return std::nullopt;
    }
    std::string saida(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), static_cast<int>(utf16.size()),
                        saida.data(), n, nullptr, nullptr);
    return saida;
}

std::optional<std::string> variavel_ambiente(const wchar_t* nome) {
    // With a zero-size buffer the call returns the size needed, counting the terminating null; 0
    // means the variable could not be read.
    DWORD n = GetEnvironmentVariableW(nome, nullptr, 0);
    if (n == 0) {
        return std::nullopt;
    }
    std::vector<wchar_t> buffer(n);
    DWORD lidos = GetEnvironmentVariableW(nome, buffer.data(), n);
    // On success the second call returns the length without the null, so lidos is below n;
    // anything else means the value no longer fits, for example because it grew between the two
    // calls.
    if (lidos >= n) {
        return std::nullopt;
    }
    return estreito(std::wstring_view(buffer.data(), lidos));
}

std::wstring entre_aspas(const std::wstring& argumento) {
    std::wstring saida = L"\"";
    std::size_t barras = 0;
    for (wchar_t c : argumento) {
        if (c == L'\\') {
            ++barras;
            continue;
        }
        // Backslashes only need doubling when a quote follows them: two backslashes then a quote
        // become five backslashes and the quote, while backslashes before any other character pass
        // unchanged.
        saida.append(c == L'"' ? barras * 2 + 1 : barras, L'\\');
        barras = 0;
        saida.push_back(c);
    }
    saida.append(barras * 2, L'\\');
    saida.push_back(L'"');
    return saida;
}

std::wstring linha_de_comando(const std::filesystem::path& programa,
                              const std::vector<std::string>& argumentos) {
    // On Windows the path's native form is already UTF-16, so only the arguments go through largo.
    std::wstring linha = entre_aspas(programa.native());
    for (const auto& a : argumentos) {
        linha += L" " + entre_aspas(largo(a));
    }
    return linha;
}

} // namespace zafo::plataforma::windows
