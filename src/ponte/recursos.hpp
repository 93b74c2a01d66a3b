#pragma once

// Os arquivos da página, embutidos no executável na compilação (os de texto
// já comprimidos com gzip).
#include "base/resultado.hpp"

#include <span>
#include <string>
#include <string_view>

namespace zafo::ponte {

struct Recurso {
    std::string_view caminho; // "/index.html", "/js/ponte.js", ...
    std::string_view tipo;    // Content-Type
    bool gzip;                // `dados` está comprimido com gzip
    std::string_view dados;
};

std::span<const Recurso> recursos();

// "/" é "/index.html". Nada se não houver.
const Recurso* achar_recurso(std::string_view caminho);

// Os bytes originais do recurso (descomprimidos quando preciso).
Resultado<std::string, std::string> conteudo_recurso(std::string_view caminho);

// Descomprime um conteúdo gzip inteiro.
Resultado<std::string, std::string> descomprimir_gzip(std::string_view dados);

} // namespace zafo::ponte
