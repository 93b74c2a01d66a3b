#include "app/comandos_intensidade.hpp"

#include <string>

namespace zafo {

ponte::Conferir conferir_lista_de_ids() {
    return [](const Json& v) -> std::optional<std::string> {
        if (!v.is_array()) {
            return "esperava uma lista de ids";
        }
        if (v.size() > LIMITE_IDS_INTENSIDADE) {
            return "ids demais";
        }
        for (const auto& id : v) {
            if (!id.is_string()) {
                return "esperava uma lista de ids";
            }
        }
        return std::nullopt;
    };
}

void registrar_comando_intensidades(ponte::Catalogo& catalogo, intensidade::Medidor& medidor) {
    catalogo.registrar("ler_intensidades", [&medidor](const Json& args) {
        auto ids = args["faixa_ids"].get<std::vector<std::string>>();
        // A página pergunta pela faixa que vai tocar: sem medida, ela passa à
        // frente, e a pergunta seguinte já a acha medida.
        medidor.priorizar(ids);
        return ponte::Resposta::ok(medidor.consultar(ids));
    });
}

} // namespace zafo
