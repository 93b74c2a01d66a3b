// Texto minisign: a entrada é chave pública, assinatura e pacote separados
// por um byte zero. Cada parte também é lida sozinha; com as três lidas, a
// conferência roda, e uma assinatura que confere deixa de conferir com o
// pacote mudado.
#include "atualizacao/minisign.hpp"

#include "comum.hpp"

#include <openssl/evp.h>

using namespace zafo::atualizacao;
using zafo::fuzz::exigir;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
    auto entrada = zafo::fuzz::texto(dados, n);
    auto z1 = entrada.find('\0');
    auto z2 = z1 == std::string_view::npos ? z1 : entrada.find('\0', z1 + 1);

    auto b = decodificar_base64(entrada);
    if (b) {
        exigir(codificar_base64(b.valor()) == entrada, "base64 não volta igual");
    }
    if (!entrada.empty()) {
        auto volta = decodificar_base64(codificar_base64(entrada));
        exigir(volta && volta.valor() == entrada, "base64 escrito não se lê");
    }

    if (z2 == std::string_view::npos) {
        (void)ler_chave_publica(entrada);
        (void)ler_assinatura(entrada);
        return 0;
    }
    auto chave = ler_chave_publica(entrada.substr(0, z1));
    auto assinatura = ler_assinatura(entrada.substr(z1 + 1, z2 - z1 - 1));
    auto pacote = entrada.substr(z2 + 1);
    if (!chave || !assinatura) {
        return 0;
    }
    // O arquivo .pub em base64 dá a mesma chave (só uma camada de base64).
    auto texto_chave = entrada.substr(0, z1);
    if (texto_chave.starts_with("untrusted comment:")) {
        auto chave64 = ler_chave_publica(codificar_base64(texto_chave));
        exigir(chave64 && chave64.valor().chave == chave.valor().chave &&
                   chave64.valor().id == chave.valor().id,
               "chave em base64 difere");
    }
    auto ok = conferir(chave.valor(), assinatura.valor(), pacote);
    if (ok) {
        std::string mudado(pacote);
        mudado.push_back('x');
        exigir(!conferir(chave.valor(), assinatura.valor(), mudado), "pacote mudado confere");
    } else {
        exigir(!ok.erro().empty(), "erro sem texto");
    }
    return 0;
}
