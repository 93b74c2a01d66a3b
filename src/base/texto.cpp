/*
 * UTF-8 and text-shape helpers built on one private decoder, which reads a single code point and
 * returns its byte length, or 0 for a bad lead byte, a cut-off sequence, a bad continuation byte,
 * an overlong form, a surrogate or a value above U+10FFFF. Validation stops at the first 0.
 * Trimming and prefix-taking step one byte past an undecodable spot, so malformed input still
 * advances. The UUID and SHA-256 checks test ASCII shape only and decode nothing.
 */
#include "base/texto.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

namespace zafo::texto {
namespace {

// Decodifica um ponto de código em `i`; devolve o tamanho ou 0 se inválido.
std::size_t decodificar(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    // Lead-byte classes: 0xxxxxxx gives 1 byte, 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx
    // gives 4. A stray continuation byte (10xxxxxx) or 0xF8–0xFF gives 0.
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    if (n == 0 || i + n > s.size()) {
        return 0;
    }
    // Keeps only the payload bits of the lead byte; each continuation byte then shifts in 6 more
    // bits. E.g. C3 A9: 0xC3&0x1F = 3, then (3<<6) | 0x29 = 0xE9.
    cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // The smallest value each length may encode, indexed by n; anything lower is overlong. E.g. C0
    // 80 decodes to 0, which is below 0x80, so it is rejected.
    static constexpr std::array<char32_t, 5> minimo = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimo[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return n;
}

bool espaco(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

} // namespace

bool utf8_valido(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t n = decodificar(s, i, cp);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string aparar(std::string_view s) {
    std::size_t inicio = s.size();
    std::size_t fim = 0;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = ' ';
        std::size_t n = decodificar(s, i, cp);
        // An undecodable byte is skipped alone, so the loop always moves forward.
        n = n == 0 ? 1 : n;
        if (!espaco(cp) || cp == 0) {
            // inicio is the first byte of the first kept code point and fim is one past the last
            // kept one, so inner whitespace stays.
            inicio = std::min(inicio, i);
            fim = i + n;
        }
        i += n;
    }
    // Empty or all-whitespace input leaves inicio = size and fim = 0, which yields an empty
    // string.
    return inicio < fim ? std::string(s.substr(inicio, fim - inicio)) : std::string();
}

std::string primeiros_caracteres(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    // Each invalid byte counts as one character. If n exceeds the count, the whole string comes
    // back; n = 0 gives an empty string.
    for (std::size_t contados = 0; i < s.size() && contados < n; ++contados) {
        char32_t cp = 0;
        std::size_t tamanho = decodificar(s, i, cp);
        i += tamanho == 0 ? 1 : tamanho;
    }
    return std::string(s.substr(0, i));
}

namespace {

bool hex(char c) {
    // The cast avoids passing a negative char to isxdigit, which is undefined behaviour.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

} // namespace

bool forma_uuid(std::string_view id) {
    if (id.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        // Hyphens at 8, 13, 18 and 23 give the 8-4-4-4-12 grouping. Hex digits of either case
        // pass.
        bool hifen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hifen ? id[i] != '-' : !hex(id[i])) {
            return false;
        }
    }
    return true;
}

bool forma_sha256(std::string_view texto) {
    return texto.size() == 64 && std::all_of(texto.begin(), texto.end(), hex);
}

} // namespace zafo::texto
