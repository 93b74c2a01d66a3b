// O manifesto de atualização publicado e o registro de adiamento.
#include "atualizacao/manifesto_atualizacao.hpp"
#include "comum.hpp"

using namespace zafo::atualizacao;
using zafo::fuzz::exigir;

// Each input is read as an update manifest for two targets and then as a postponement record, and
// a manifest that is refused must carry an error text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
    auto entrada = zafo::fuzz::texto(dados, n);
    for (std::string_view alvo : {"linux-x86_64", "windows-x86_64"}) {
        auto m = ler_manifesto_atualizacao(entrada, alvo);
        if (!m) {
            exigir(!m.erro().empty(), "erro sem texto");
            continue;
        }
        // The version text kept in the manifest must parse again to the same value the reader
        // stored in versao_lida.
        auto versao = ler_versao(m.valor().versao);
        exigir(versao && versao.valor() == m.valor().versao_lida, "versão lida diferente do texto");
        exigir(!m.valor().url.empty(), "manifesto sem endereço");
    }
    auto a = ler_adiamento(entrada);
    // Whatever ler_adiamento makes of the input, writing it with para_texto and reading it again
    // must give an equal record.
    exigir(ler_adiamento(para_texto(a)) == a, "o adiamento não volta igual");
    // As decisões com o registro lido não quebram.
    for (int hora : {0, 3, 12, 23}) {
        (void)decidir(a, "1.2.3", a.dia, hora, hora == 0);
        (void)decidir(a, a.versao, a.dia + 1, hora, false);
    }
    // An empty version becomes 1.0.0 so that adiar_versao always gets one. The new record must
    // yield a non-empty message and survive the same text round trip.
    auto novo = adiar_versao(a, a.versao.empty() ? "1.0.0" : a.versao, a.dia);
    exigir(!mensagem_adiamento(novo).empty(), "mensagem de adiamento vazia");
    exigir(ler_adiamento(para_texto(novo)) == novo, "o adiamento novo não volta igual");
    return 0;
}
