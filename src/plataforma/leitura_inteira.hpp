#pragma once

// O miolo das leituras e da limpeza de temporários, igual nos dois sistemas:
// só muda a chamada ao sistema. Só para as implementações da plataforma.
#include "base/resultado.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/erro_sistema.hpp"
#include "plataforma/memoria.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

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
    reservar_bloco_grande(leitura.resto, esperado);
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

// O miolo de apagar_temporarios: `apagar(caminho)` devolve true se apagou,
// false se o arquivo já não estava, ou o erro do sistema.
template <class Apagar>
Resultado<std::size_t, ErroSistema> apagar_temporarios_com(const std::filesystem::path& pasta,
                                                           Apagar&& apagar) {
    std::error_code erro;
    std::filesystem::directory_iterator it(pasta, erro);
    if (erro) {
        if (erro == std::errc::no_such_file_or_directory) {
            return std::size_t{0};
        }
        return falha(ErroSistema::de(erro.value()));
    }
    std::size_t apagados = 0;
    std::optional<ErroSistema> primeiro_erro;
    for (; it != std::filesystem::directory_iterator(); it.increment(erro)) {
        const auto& caminho = it->path();
        std::error_code tipo_erro;
        if (caminho.extension() != ".tmp" ||
            it->symlink_status(tipo_erro).type() != std::filesystem::file_type::regular) {
            continue;
        }
        auto r = apagar(caminho);
        if (r) {
            apagados += r.valor() ? 1 : 0;
        } else if (!primeiro_erro) {
            primeiro_erro = r.erro();
        }
    }
    if (erro && !primeiro_erro) {
        primeiro_erro = ErroSistema::de(erro.value());
    }
    if (primeiro_erro) {
        return falha(*primeiro_erro);
    }
    return apagados;
}

} // namespace zafo::plataforma
