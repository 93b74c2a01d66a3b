// A cabeça do pedido HTTP, o enquadramento do corpo e o corpo em blocos,
// entregue em pedaços de tamanhos vindos da própria entrada.
#include "ponte/http.hpp"

#include "comum.hpp"

#include <algorithm>
#include <cctype>

using namespace zafo::ponte::http;
using zafo::fuzz::exigir;

// The input is split at the first blank line. The part before it is the request head, and the part
// after it feeds the chunk reader.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
    auto entrada = zafo::fuzz::texto(dados, n);
    auto fim = entrada.find("\r\n\r\n");
    // With no blank line, or a head past LIMITE_CABECA, only the first LIMITE_CABECA bytes are
    // parsed. A success is tolerated only when the input has at least four bytes.
    if (fim == std::string_view::npos || fim + 4 > LIMITE_CABECA) {
        auto r = analisar_cabeca(entrada.substr(0, std::min(entrada.size(), LIMITE_CABECA)));
        exigir(!r || entrada.size() >= 4, "cabeça sem fim aceita");
        return 0;
    }
    // The head passed on ends with its CRLF CRLF terminator, fim + 4 bytes in all.
    auto pedido = analisar_cabeca(entrada.substr(0, fim + 4));
    if (!pedido) {
        // A refused head must carry a status of 400 or higher.
        exigir(pedido.erro().status >= 400, "recusa sem status de erro");
        return 0;
    }
    const auto& p = pedido.valor();
    exigir(p.cabecalhos.size() <= LIMITE_CABECALHOS, "cabeçalhos demais aceitos");
    // Every accepted header name is non-empty and lowercase, and no value keeps CR, LF or NUL.
    for (const auto& [nome, valor] : p.cabecalhos) {
        exigir(!nome.empty(), "nome de cabeçalho vazio");
        exigir(
            std::none_of(nome.begin(), nome.end(), [](unsigned char c) { return std::isupper(c); }),
            "nome de cabeçalho com maiúscula");
        exigir(valor.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
               "valor de cabeçalho com quebra de linha");
    }
    (void)p.manter_conexao();

    // The body limit is small so that fuzzed inputs can reach it.
    constexpr std::size_t limite = 4096;
    auto enq = enquadramento(p, limite);
    // Only chunked framing goes on to the chunk reader. Any other accepted framing must declare a
    // size within the limit.
    if (!enq || enq.valor().tipo != Enquadramento::Tipo::Blocos) {
        exigir(!enq || enq.valor().tamanho <= limite, "tamanho acima do limite aceito");
        return 0;
    }
    auto resto = entrada.substr(fim + 4);
    LeitorBlocos leitor;
    std::string corpo;
    std::size_t pos = 0;
    // O primeiro byte do resto diz o tamanho dos pedaços.
    std::size_t passo = resto.empty() ? 1 : static_cast<unsigned char>(resto.front()) % 16 + 1;
    std::size_t chegou = 0;
    auto estado = LeitorBlocos::Estado::Continua;
    // The rest arrives as a growing prefix, passo bytes more each round; passo 5 gives views of 5,
    // 10 and 15 bytes. consumir keeps its place in pos, and the loop stops once the state leaves
    // Continua or every byte has arrived.
    while (estado == LeitorBlocos::Estado::Continua && chegou < resto.size()) {
        chegou = std::min(resto.size(), chegou + passo);
        auto visto = resto.substr(0, chegou);
        estado = leitor.consumir(visto, pos, corpo, limite);
        // After every round, pos must stay within the bytes seen so far and the body must stay
        // under the limit.
        exigir(pos <= visto.size(), "posição além do que chegou");
        exigir(corpo.size() <= limite, "corpo acima do limite");
    }
    return 0;
}
