/*
 * Lets the page keep keys in a file in the data folder. The validator and the "guardar" command
 * parse changes with the same mudancas_de_json. Both commands share one Arquivo, kept alive by the
 * shared pointer their lambdas capture.
 */
#include "app/comandos_chaves_pagina.hpp"

#include "base/log.hpp"
#include "estado/chaves_pagina.hpp"

#include <memory>

namespace zafo {

using ponte::Resposta;

ponte::Conferir conferir_chaves_pagina() {
    return [](const Json& v) -> std::optional<std::string> {
        auto m = chaves_pagina::mudancas_de_json(v);
        if (!m) {
            return m.erro();
        }
        return std::nullopt;
    };
}

void registrar_comandos_chaves_pagina(ponte::Catalogo& catalogo, const EstadoApp& estado) {
    auto arquivo = std::make_shared<chaves_pagina::Arquivo>(estado.pasta_dados);
    catalogo.registrar("ler_chaves_pagina", [arquivo](const Json&) {
        // A read failure is logged in full, but the page only gets a fixed message. A successful
        // read with nothing stored yet answers chaves: null.
        auto lidas = arquivo->ler();
        if (!lidas) {
            log::alvo(log::ALVO_LIB)->warn("{}", lidas.erro());
            return Resposta::recusa(std::string("Não consegui ler o que a página guardou."));
        }
        Json resposta;
        resposta["chaves"] =
            lidas.valor() ? chaves_pagina::chaves_para_json(*lidas.valor()) : Json(nullptr);
        return Resposta::ok(std::move(resposta));
    });
    catalogo.registrar("guardar_chaves_pagina", [arquivo](const Json& args) {
        // Já conferido pela ponte: a leitura não falha aqui.
        auto mudancas = chaves_pagina::mudancas_de_json(args["chaves"]);
        if (!mudancas) {
            return Resposta::recusa(mudancas.erro());
        }
        // Only the parsed changes reach the file. A storage error is logged and replaced by a
        // fixed message for the page.
        auto feito = arquivo->guardar(mudancas.valor());
        if (!feito) {
            log::alvo(log::ALVO_LIB)->warn("{}", feito.erro());
            return Resposta::recusa(std::string("Não consegui guardar o que a página mudou."));
        }
        return Resposta::ok(nullptr);
    });
}

} // namespace zafo
