// Respostas do backend: status e corpo quaisquer viram o registro ou um
// ErroApi com código e mensagem, nunca uma exceção.
#include "api/backend.hpp"

#include "comum.hpp"

#include <cstring>

using namespace zafo::api;
using zafo::Json;
using zafo::fuzz::exigir;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
    if (n < 3) {
        return 0;
    }
    // Dois bytes de status (0 a 65535, para passar também dos de HTTP) e
    // um que escolhe entre a resposta e cada falha de rede.
    long status = static_cast<long>(dados[0]) << 8 | dados[1];
    if (dados[0] < 0x80) {
        status %= 600;
    }
    std::string corpo(zafo::fuzz::texto(dados + 3, n - 3));
    zafo::Resultado<RespostaHttp, ErroRede> troca = RespostaHttp{status, corpo};
    switch (dados[2] % 4) {
    case 1:
        troca = zafo::falha(ErroRede{ErroRede::Tipo::SemResposta, corpo});
        break;
    case 2:
        troca = zafo::falha(ErroRede{ErroRede::Tipo::CorpoIncompleto, corpo});
        break;
    case 3:
        troca = zafo::falha(ErroRede{ErroRede::Tipo::Interrompido, corpo});
        break;
    default:
        break;
    }
    // Só a recusa 4xx (fora o 429) traz código e texto do corpo, que vão como
    // vieram, mesmo vazios; todo outro erro tem os dois.
    auto do_corpo = [](long s) { return s >= 400 && s <= 499 && s != 429; };
    auto r = mapear_resposta(troca, qualquer_objeto);
    if (r) {
        exigir(r.valor().is_object(), "registro que não é objeto");
        exigir(troca && troca.valor().status >= 200 && troca.valor().status < 300,
               "registro de uma troca que não deu 2xx");
    } else {
        exigir((troca && do_corpo(troca.valor().status)) ||
                   (!r.erro().codigo.empty() && !r.erro().mensagem.empty()),
               "erro sem código ou texto");
        (void)r.erro().json().dump();
    }
    // Um leitor que recusa tudo: o erro tem de sair como ErroApi.
    auto recusa = mapear_resposta(troca, [](const Json&) -> zafo::Resultado<Json, std::string> {
        return zafo::falha(std::string("recusado"));
    });
    exigir(!recusa, "leitor recusou e passou");
    auto e = erro_de_status(status, corpo);
    exigir(do_corpo(status) || (!e.codigo.empty() && !e.mensagem.empty()),
           "erro de status sem código ou texto");
    return 0;
}
