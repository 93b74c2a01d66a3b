/*
 * Looks up the page's embedded files by path and returns their original bytes. conteudo_recurso
 * finds the entry with achar_recurso, then copies its bytes as they are or passes them to
 * descomprimir_gzip.
 */
#include "ponte/recursos.hpp"

#include <zlib.h>

namespace zafo::ponte {

// Linear scan of the table from recursos(). The first entry whose path matches exactly wins, so
// "/index.html?v=2" finds nothing.
const Recurso* achar_recurso(std::string_view caminho) {
    if (caminho == "/") {
        caminho = "/index.html";
    }
    for (const auto& r : recursos()) {
        if (r.caminho == caminho) {
            return &r;
        }
    }
    return nullptr;
}

Resultado<std::string, std::string> descomprimir_gzip(std::string_view dados) {
    z_stream z{};
    // 16 + MAX_WBITS: só aceita o envelope gzip.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        return falha(std::string("inflateInit2 falhou"));
    }
    std::string saida;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados.data()));
    z.avail_in = static_cast<uInt>(dados.size());
    char buffer[16384];
    int r = Z_OK;
    // Each pass refills the 16 KiB buffer and appends what inflate produced. The loop ends at
    // stream end, on any error, or on Z_BUF_ERROR with no input left, which means the data was
    // truncated and is rejected below.
    while (r == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        r = inflate(&z, Z_NO_FLUSH);
        saida.append(buffer, sizeof buffer - z.avail_out);
        if (r == Z_BUF_ERROR && z.avail_in == 0) {
            break;
        }
    }
    inflateEnd(&z);
    if (r != Z_STREAM_END) {
        return falha(std::string("conteúdo gzip inválido"));
    }
    return saida;
}

Resultado<std::string, std::string> conteudo_recurso(std::string_view caminho) {
    const Recurso* r = achar_recurso(caminho);
    if (!r) {
        return falha("recurso inexistente: " + std::string(caminho));
    }
    if (!r->gzip) {
        return std::string(r->dados);
    }
    return descomprimir_gzip(r->dados);
}

} // namespace zafo::ponte
