// O registro do manifesto guardado no cofre: o que se lê volta igual.
#include "cofre/manifesto_guardado.hpp"
#include "comum.hpp"

using zafo::fuzz::exigir;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
    auto m = zafo::cofre::manifesto_local_de_texto(zafo::fuzz::texto(dados, n));
    if (!m) {
        // A refused text must say why it was refused.
        exigir(!m.erro().empty(), "erro sem texto");
        return 0;
    }
    // The accepted record is written through para_json and read again. Its version, hash, receipt
    // time and manifest must all match the first reading.
    auto texto = zafo::cofre::para_json(m.valor()).dump();
    auto de_novo = zafo::cofre::manifesto_local_de_texto(texto);
    exigir(static_cast<bool>(de_novo), "o manifesto escrito não se lê");
    const auto& a = m.valor();
    const auto& b = de_novo.valor();
    exigir(a.versao == b.versao && a.sha256 == b.sha256 && a.recebido_ms == b.recebido_ms &&
               a.manifesto == b.manifesto,
           "o manifesto não volta igual");
    return 0;
}
