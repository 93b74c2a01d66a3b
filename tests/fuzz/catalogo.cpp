// Os argumentos dos comandos da página como a ponte os recebe: uma linha com
// o nome e o corpo JSON. O catálogo é o do programa (a tabela e os tipos de
// argumento dele), com um código que não faz nada em cada comando; o que ele
// deixa passar tem de servir para o código de verdade do comando.
#include "ponte/catalogo.hpp"

#include "app/comandos_intensidade.hpp"
#include "app/inicio.hpp"
#include "base/json.hpp"
#include "comum.hpp"
#include "estado/preferencias.hpp"
#include "historico/registro.hpp"

using namespace zafo::ponte;
using zafo::Json;
using zafo::fuzz::exigir;

namespace {

const Catalogo& catalogo() {
    static const Catalogo c = [] {
        auto c = zafo::catalogo_da_pagina();
        for (const auto& comando : comandos_da_pagina()) {
            c.registrar(comando.nome, [](const Json&) { return Resposta::ok(nullptr); });
        }
        exigir(c.problemas().empty(), "a tabela de comandos não bate com os tipos");
        return c;
    }();
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
    auto entrada = zafo::fuzz::texto(dados, n);
    auto quebra = entrada.find('\n');
    std::string nome(entrada.substr(0, quebra));
    auto corpo = quebra == std::string_view::npos ? std::string_view() : entrada.substr(quebra + 1);
    // Como a ponte: sem corpo, os argumentos são um objeto vazio.
    Json args = Json::object();
    if (!corpo.empty()) {
        auto analisado = zafo::analisar_json<Json>(corpo);
        if (!analisado) {
            return 0;
        }
        args = std::move(analisado.valor());
    }
    auto preparado = catalogo().preparar(nome, args);
    if (auto* recusa = std::get_if<RecusaPonte>(&preparado)) {
        exigir(recusa->status == 400 || recusa->status == 404, "recusa com status inesperado");
        exigir(!recusa->texto.empty(), "recusa sem texto");
        return 0;
    }
    const Comando* cmd = std::get<const Comando*>(preparado);
    exigir(cmd == catalogo().achar(nome), "comando diferente do nome");
    // O que os comandos leem sem conferir de novo.
    for (const auto& argumento : cmd->argumentos) {
        exigir(args.contains(argumento.nome), "argumento aceito sem estar lá");
    }
    if (nome == "importar_pasta") {
        (void)args["caminho"].get<std::string>();
    } else if (nome == "gravar_preferencias") {
        auto p = zafo::preferencias_de_json(args["preferencias"]);
        exigir(static_cast<bool>(p), "preferências aceitas que não se leem");
    } else if (nome == "atualizar_bandeja") {
        (void)args["pausado"].get<bool>();
        (void)args["podePular"].get<bool>();
    } else if (nome == "ativar") {
        (void)args["email"].get<std::string>();
        (void)args["senha"].get<std::string>();
        exigir(args["radioId"].is_string() || args["radioId"].is_null(), "radioId de outro tipo");
    } else if (nome == "registrar_reproducao") {
        auto r = zafo::historico::reproducao_de_json(args["reproducao"]);
        exigir(static_cast<bool>(r), "reprodução aceita que não se lê");
        std::uint8_t bytes[16] = {};
        auto registro = zafo::historico::novo_registro(r.valor(), zafo::historico::uuid_v4(bytes),
                                                       "radio-da-ativacao");
        exigir(registro.reproducao.duracao_tocada_ms.value_or(0) <=
                   zafo::historico::DURACAO_MAXIMA_MS,
               "duração acima do teto");
        // Tudo veio de JSON válido: a linha da fila sai e volta igual.
        auto linha = zafo::historico::para_linha(registro);
        exigir(static_cast<bool>(linha), "registro aceito sem linha");
        auto lido = zafo::historico::registro_de_linha(linha.valor());
        exigir(lido.has_value() && *lido == registro, "a linha da fila não volta igual");
    } else if (nome == "informar_tocando") {
        exigir(args["faixaId"].is_string() || args["faixaId"].is_null(), "faixaId de outro tipo");
    } else if (nome == "ler_faixa") {
        (void)args["id"].get<std::string>();
    } else if (nome == "ler_intensidades") {
        auto ids = args["faixa_ids"].get<std::vector<std::string>>();
        exigir(ids.size() <= zafo::LIMITE_IDS_INTENSIDADE, "ids demais aceitos");
    }
    return 0;
}
