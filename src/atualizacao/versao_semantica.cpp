/*
 * Parses MAJOR.MINOR.PATCH versions with optional pre-release and build parts, and orders them.
 * ler_versao validates and drops the build part, splits out the pre-release identifiers, then
 * requires exactly three plain numbers. The comparison orders the core numbers first, then the
 * pre-release identifiers one by one.
 */
#include "atualizacao/versao_semantica.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace zafo::atualizacao {
namespace {

bool so_digitos(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Número sem zero à esquerda (o "0" sozinho vale).
bool numero(std::string_view s, std::uint64_t& valor) {
    // Leading zeros are refused, and from_chars fails above the uint64 range, so "007" and a
    // 21-digit number are both rejected.
    if (!so_digitos(s) || (s.size() > 1 && s[0] == '0')) {
        return false;
    }
    auto [fim, erro] = std::from_chars(s.data(), s.data() + s.size(), valor);
    return erro == std::errc() && fim == s.data() + s.size();
}

// Keeps empty pieces, so "1..2" gives three parts with an empty middle one, which later validation
// refuses.
std::vector<std::string_view> partes(std::string_view s, char separador) {
    std::vector<std::string_view> v;
    for (;;) {
        auto pos = s.find(separador);
        v.push_back(s.substr(0, pos));
        if (pos == std::string_view::npos) {
            return v;
        }
        s.remove_prefix(pos + 1);
    }
}

bool identificador(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// Numeric identifiers sort below alphanumeric ones. Two numbers compare by length and then by
// digits, which matches numeric order only because leading zeros were refused.
std::strong_ordering comparar_identificadores(const std::string& a, const std::string& b) {
    bool na = so_digitos(a);
    bool nb = so_digitos(b);
    if (na && nb) {
        // Sem zeros à esquerda: o mais comprido é o maior.
        if (a.size() != b.size()) {
            return a.size() <=> b.size();
        }
        return a.compare(b) <=> 0;
    }
    if (na != nb) {
        return na ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

} // namespace

std::strong_ordering VersaoSemantica::operator<=>(const VersaoSemantica& o) const {
    if (auto c = std::tie(maior, menor, correcao) <=> std::tie(o.maior, o.menor, o.correcao);
        c != 0) {
        return c;
    }
    // When neither has a pre-release, the bool comparison gives equal.
    if (pre.empty() || o.pre.empty()) {
        return pre.empty() <=> o.pre.empty(); // sem pré-versão é maior
    }
    for (std::size_t i = 0; i < pre.size() && i < o.pre.size(); ++i) {
        if (auto c = comparar_identificadores(pre[i], o.pre[i]); c != 0) {
            return c;
        }
    }
    // With a common prefix the shorter list is lower: 1.0.0-alpha < 1.0.0-alpha.1.
    return pre.size() <=> o.pre.size();
}

Resultado<VersaoSemantica, std::string> ler_versao(std::string_view texto) {
    auto invalida = [&] { return falha("versão inválida: " + std::string(texto)); };
    std::string_view resto = texto;
    if (auto mais = resto.find('+'); mais != std::string_view::npos) {
        auto compilacao = partes(resto.substr(mais + 1), '.');
        if (!std::all_of(compilacao.begin(), compilacao.end(), identificador)) {
            return invalida();
        }
        resto = resto.substr(0, mais);
    }
    VersaoSemantica v;
    // Only the first '-' starts the pre-release, so "1.0.0-rc-1" has the single identifier "rc-1".
    if (auto menos = resto.find('-'); menos != std::string_view::npos) {
        for (auto id : partes(resto.substr(menos + 1), '.')) {
            std::uint64_t n = 0;
            if (!identificador(id) || (so_digitos(id) && !numero(id, n))) {
                return invalida();
            }
            v.pre.emplace_back(id);
        }
        resto = resto.substr(0, menos);
    }
    auto nucleo = partes(resto, '.');
    if (nucleo.size() != 3 || !numero(nucleo[0], v.maior) || !numero(nucleo[1], v.menor) ||
        !numero(nucleo[2], v.correcao)) {
        return invalida();
    }
    return v;
}

} // namespace zafo::atualizacao
