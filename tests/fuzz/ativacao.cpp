// O registro de ativação guardado no cofre: o que se lê volta igual.
#include "ativacao/ativacao.hpp"

#include "comum.hpp"

using zafo::fuzz::exigir;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
    auto a = zafo::ativacao::de_texto(zafo::fuzz::texto(dados, n));
    if (!a) {
        exigir(!a.erro().empty(), "erro sem texto");
        return 0;
    }
    auto de_novo = zafo::ativacao::de_texto(zafo::ativacao::para_texto(a.valor()));
    exigir(de_novo && de_novo.valor() == a.valor(), "a ativação não volta igual");
    return 0;
}
