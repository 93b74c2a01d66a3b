#pragma once

// O miolo das leituras, igual nos dois sistemas: só muda como se lê do
// arquivo aberto. Só para as implementações da plataforma.
#include "base/resultado.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/erro_sistema.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace zafo::plataforma {

// `ler(destino, n, lidos)` lê até `n` bytes (menos só no fim do arquivo) e
// devolve 0 ou o código do erro do sistema; `tamanho` é o que o sistema disse
// do arquivo quando aberto.
template <class Ler>
Resultado<Leitura, ErroSistema> ler_cabecalho_e_resto(Ler&& ler, std::size_t tamanho,
                                                      std::span<std::uint8_t> cabecalho) {
    std::size_t lidos_cab = 0;
    if (int e = ler(reinterpret_cast<char*>(cabecalho.data()), cabecalho.size(), lidos_cab);
        e != 0) {
        return falha(ErroSistema::de(e));
    }
    Leitura leitura{{}, lidos_cab};
    if (lidos_cab < cabecalho.size()) {
        return leitura;
    }
    std::size_t esperado = tamanho > cabecalho.size() ? tamanho - cabecalho.size() : 0;
    leitura.resto.resize(esperado);
    std::size_t lidos = 0;
    if (int e = ler(leitura.resto.data(), esperado, lidos); e != 0) {
        return falha(ErroSistema::de(e));
    }
    leitura.resto.resize(lidos);
    // O arquivo pode ter crescido depois da consulta do tamanho.
    char extra[4096];
    for (;;) {
        std::size_t mais = 0;
        if (int e = ler(extra, sizeof extra, mais); e != 0) {
            return falha(ErroSistema::de(e));
        }
        leitura.resto.append(extra, mais);
        if (mais < sizeof extra) {
            break;
        }
    }
    leitura.tamanho_total = lidos_cab + leitura.resto.size();
    return leitura;
}

// O miolo de ler_em_pedacos: pedaços de 64 KiB até o fim do arquivo.
template <class Ler>
Resultado<void, ErroSistema>
entregar_em_pedacos(Ler&& ler, const std::function<void(std::string_view)>& pedaco) {
    std::string buffer(1 << 16, '\0');
    for (;;) {
        std::size_t lidos = 0;
        if (int e = ler(buffer.data(), buffer.size(), lidos); e != 0) {
            return falha(ErroSistema::de(e));
        }
        if (lidos > 0) {
            pedaco(std::string_view(buffer.data(), lidos));
        }
        if (lidos < buffer.size()) {
            return {};
        }
    }
}

} // namespace zafo::plataforma
