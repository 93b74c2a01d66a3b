// Compilado sem GTK (ZAFO_JANELA desligado): só o modo sem janela existe.
#include "plataforma/concha/concha.hpp"

namespace zafo {

Resultado<std::unique_ptr<Concha>, std::string> nova_concha_com_janela(AcoesConcha, std::string) {
    return falha(std::string("este programa foi compilado sem janela"));
}

} // namespace zafo
