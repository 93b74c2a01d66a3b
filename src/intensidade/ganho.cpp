/*
 * Derives a loudness-correction gain in dB from a measurement and adds it in place to the
 * output-gain field of an Ogg Opus header. achar_primeira_pagina checks that the buffer opens with
 * a stream-starting Ogg page, sums its lacing table, requires the first packet to end on that page
 * and verifies the page CRC. somar_ganho_opus then checks that the packet is OpusHead, adds the
 * gain in 1/256 dB steps to the stored signed 16-bit value and recomputes the CRC. Every failure
 * returns before any byte is written, so a rejected buffer stays untouched.
 */
#include "intensidade/ganho.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ogg/ogg.h>
#include <span>
#include <string>
#include <string_view>

namespace zafo::intensidade {
namespace {

// Cabeçalho da página Ogg: "OggS", versão, tipo, posição (8), série (4),
// número (4), CRC (4), quantos segmentos; depois a tabela de segmentos.
constexpr std::size_t TAMANHO_CABECALHO_PAGINA = 27;
constexpr std::size_t POSICAO_CRC = 22;
constexpr std::size_t POSICAO_SEGMENTOS = 26;
constexpr std::uint8_t INICIO_DE_FLUXO = 0x02;
// "OpusHead", versão, canais, pre-skip (2), taxa (4), ganho (2), mapeamento.
constexpr std::size_t TAMANHO_MINIMO_OPUSHEAD = 19;
constexpr std::size_t POSICAO_GANHO = 16;
constexpr double PASSOS_POR_DB = 256.0; // ganho em Q7.8

std::uint8_t byte_em(std::string_view b, std::size_t i) {
    return static_cast<std::uint8_t>(b[i]);
}

std::uint32_t ler_u32(std::string_view b, std::size_t i) {
    // Reads little-endian. The top byte is widened to uint32 before its shift so bit 31 is not
    // shifted into a plain int.
    return byte_em(b, i) | (byte_em(b, i + 1) << 8) | (byte_em(b, i + 2) << 16) |
           (static_cast<std::uint32_t>(byte_em(b, i + 3)) << 24);
}

// O CRC da página, pela libogg: ela zera o campo do CRC num cabeçalho e
// escreve nele a soma do cabeçalho com os dados. O cabeçalho vai copiado (até
// 282 bytes); os dados só são lidos.
std::uint32_t crc_pagina(std::string_view pagina, std::size_t inicio_dados) {
    std::string cabecalho(pagina.substr(0, inicio_dados));
    ogg_page p{};
    p.header = reinterpret_cast<unsigned char*>(cabecalho.data());
    p.header_len = static_cast<long>(cabecalho.size());
    p.body = reinterpret_cast<unsigned char*>(const_cast<char*>(pagina.data() + inicio_dados));
    p.body_len = static_cast<long>(pagina.size() - inicio_dados);
    ogg_page_checksum_set(&p);
    // The CRC ends up in the copy and is read back little-endian from byte 22.
    return ler_u32(cabecalho, POSICAO_CRC);
}

void escrever_u32(std::span<char> b, std::size_t i, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) {
        b[i + k] = static_cast<char>((v >> (8 * k)) & 0xff);
    }
}

struct PrimeiraPagina {
    std::size_t tamanho;      // cabeçalho, tabela e dados
    std::size_t inicio_dados; // onde começa o primeiro pacote
    std::size_t tamanho_pacote;
};

Resultado<PrimeiraPagina, std::string> achar_primeira_pagina(std::string_view b) {
    if (b.size() < TAMANHO_CABECALHO_PAGINA || b.substr(0, 4) != "OggS" || byte_em(b, 4) != 0) {
        return falha(std::string("não começa com uma página Ogg"));
    }
    if (!(byte_em(b, 5) & INICIO_DE_FLUXO)) {
        return falha(std::string("a primeira página Ogg não abre o fluxo"));
    }
    std::size_t segmentos = byte_em(b, POSICAO_SEGMENTOS);
    std::size_t inicio_dados = TAMANHO_CABECALHO_PAGINA + segmentos;
    // The segment table itself must fit in the buffer before its entries are read.
    if (b.size() < inicio_dados) {
        return falha(std::string("primeira página Ogg cortada"));
    }
    std::size_t dados = 0;
    std::size_t pacote = 0;
    bool fechou = false;
    // A lacing value of 255 continues the packet and the first smaller value closes it. For
    // example, 255, 255, 19 gives a 529-byte first packet, while all segments still count toward
    // the page size.
    for (std::size_t i = 0; i < segmentos; ++i) {
        std::size_t laco = byte_em(b, TAMANHO_CABECALHO_PAGINA + i);
        dados += laco;
        if (!fechou) {
            pacote += laco;
            fechou = laco < 255;
        }
    }
    if (b.size() < inicio_dados + dados) {
        return falha(std::string("primeira página Ogg cortada"));
    }
    if (!fechou) {
        return falha(std::string("o primeiro pacote não cabe na primeira página"));
    }
    auto pagina = b.substr(0, inicio_dados + dados);
    // Checked before any change, so rewriting the CRC later cannot make an already damaged page
    // look valid.
    if (crc_pagina(pagina, inicio_dados) != ler_u32(b, POSICAO_CRC)) {
        return falha(std::string("CRC da primeira página Ogg não confere"));
    }
    return PrimeiraPagina{pagina.size(), inicio_dados, pacote};
}

} // namespace

double ganho_db(const ItemMedida& item) {
    if (item.situacao != ItemMedida::Situacao::Medida || !std::isfinite(item.lufs) ||
        !std::isfinite(item.pico_dbtp)) {
        return 0.0;
    }
    // Takes the smaller of the loudness correction and the peak headroom. For example, 3 dB to the
    // target but only 1 dB to the peak limit gives 1 dB, which is then bounded to the allowed
    // range.
    double ganho = std::min(ALVO_LUFS - item.lufs, PICO_MAXIMO_DBTP - item.pico_dbtp);
    return std::clamp(ganho, GANHO_MINIMO_DB, GANHO_MAXIMO_DB);
}

Resultado<void, std::string> somar_ganho_opus(std::span<char> bytes, double ganho) {
    const std::string_view lidos(bytes.data(), bytes.size());
    // Checked first so a NaN or infinity never reaches the rounding and cast below.
    if (!std::isfinite(ganho)) {
        return falha(std::string("ganho não é um número"));
    }
    auto pagina = achar_primeira_pagina(lidos);
    if (!pagina) {
        return falha(pagina.erro());
    }
    std::string_view pacote = lidos.substr(pagina->inicio_dados, pagina->tamanho_pacote);
    if (pacote.size() < TAMANHO_MINIMO_OPUSHEAD || pacote.substr(0, 8) != "OpusHead") {
        return falha(std::string("o primeiro pacote não é um cabeçalho Opus"));
    }
    std::size_t posicao = pagina->inicio_dados + POSICAO_GANHO;
    // The current gain is a signed 16-bit little-endian value at offset 16 of OpusHead.
    auto atual =
        static_cast<std::int16_t>(byte_em(lidos, posicao) | (byte_em(lidos, posicao + 1) << 8));
    // For example, a stored 0 plus 1.5 dB gives 384. A stored 0 plus -200 dB gives -51200, which
    // is clamped to -32768 so the cast stays in range.
    double novo = std::round(atual + ganho * PASSOS_POR_DB);
    novo = std::clamp(novo, double(std::numeric_limits<std::int16_t>::min()),
                      double(std::numeric_limits<std::int16_t>::max()));
    auto valor = static_cast<std::uint16_t>(static_cast<std::int16_t>(novo));
    bytes[posicao] = static_cast<char>(valor & 0xff);
    bytes[posicao + 1] = static_cast<char>(valor >> 8);
    // lidos views the same memory as bytes, so the CRC covers the gain just written.
    escrever_u32(bytes, POSICAO_CRC,
                 crc_pagina(lidos.substr(0, pagina->tamanho), pagina->inicio_dados));
    return {};
}

} // namespace zafo::intensidade
