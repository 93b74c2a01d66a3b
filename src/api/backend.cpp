/*
 * Sends JSON POST requests to the backend and turns each HTTP exchange into either the record a
 * Leitor accepts or an ErroApi. chamar_funcao and entrar_com_senha build the URL and the auth
 * header, then hand off to enviar, which adds the JSON content type and body and passes the result
 * of ClienteHttp::enviar to mapear_resposta. mapear_resposta maps a network failure to
 * sem_internet, a non-2xx status through erro_de_status, and an unparsable or rejected body to
 * interno, logging each case. config_backend removes trailing slashes from the base URL so the
 * paths appended later join it with exactly one slash.
 */
#include "api/backend.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/versao.hpp"

#include <cstdlib>

namespace zafo::api {
namespace {

// O corpo de recusa do backend: {erro, codigo}, ambos opcionais.
struct CorpoErro {
    std::optional<std::string> erro;
    std::optional<std::string> codigo;
};

// Returns nullopt when the body is not a JSON object or when either field exists with a non-string
// type. A missing or null field just stays empty. For example, {"erro":"x","codigo":5} gives
// nullopt, so erro_de_status falls back to recusado.
std::optional<CorpoErro> ler_corpo_erro(const std::string& corpo) {
    Json j = analisar_json_ou_descartado<Json>(corpo);
    if (j.is_discarded() || !j.is_object()) {
        return std::nullopt;
    }
    CorpoErro c;
    // Each pair ties a field name to the optional it fills, so one loop body handles both fields.
    for (auto [nome, destino] : {std::pair{"erro", &c.erro}, std::pair{"codigo", &c.codigo}}) {
        auto it = j.find(nome);
        if (it == j.end() || it->is_null()) {
            continue;
        }
        if (!it->is_string()) {
            return std::nullopt;
        }
        *destino = it->get<std::string>();
    }
    return c;
}

Resultado<Json, ErroApi> enviar(const ClienteHttp& cliente, PedidoHttp pedido, const Json& corpo,
                                const Leitor& ler) {
    // The header is appended after the ones the caller already set, so the Authorization or apikey
    // header stays in the request.
    pedido.cabecalhos.emplace_back("Content-Type", "application/json");
    // Texto inválido em UTF-8 vira U+FFFD em vez de derrubar o pedido.
    pedido.corpo = corpo.dump(-1, ' ', false, Json::error_handler_t::replace);
    return mapear_resposta(cliente.enviar(pedido), ler);
}

} // namespace

ConfigBackend config_backend() {
    const char* v = std::getenv("ZAFO_BACKEND_URL");
    // An empty variable counts as unset.
    std::string url = v && *v ? v : BACKEND_URL_PADRAO;
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return {url, BACKEND_CHAVE_PUBLICA};
}

Resultado<Json, std::string> qualquer_objeto(const Json& corpo) {
    if (!corpo.is_object()) {
        return falha(std::string("a resposta não é um objeto JSON"));
    }
    return corpo;
}

ErroApi erro_de_status(long status, const std::string& corpo) {
    // 429 is tested before the 4xx range, so its body is never read.
    if (status == 429) {
        return erros::muitas_tentativas();
    }
    if (status >= 400 && status <= 499) {
        auto c = ler_corpo_erro(corpo);
        if (c && c->erro) {
            // The backend's erro text becomes the user-facing message. The code defaults to
            // "recusado" when the body carries only erro.
            return {c->codigo.value_or("recusado"), *c->erro};
        }
        return erros::recusado();
    }
    // Every other status outside 2xx ends here, including 5xx and any 3xx left over after
    // redirects.
    return erros::interno();
}

Resultado<Json, ErroApi> mapear_resposta(const Resultado<RespostaHttp, ErroRede>& troca,
                                         const Leitor& ler) {
    auto log = log::alvo(log::ALVO_API);
    if (!troca) {
        // A truncated body is not logged, but it is still reported to the caller as sem_internet.
        if (troca.erro().tipo != ErroRede::Tipo::CorpoIncompleto) {
            log->warn("falha de rede: {}", troca.erro().texto);
        }
        return falha(erros::sem_internet());
    }
    const RespostaHttp& resposta = troca.valor();
    if (resposta.status < 200 || resposta.status > 299) {
        ErroApi erro = erro_de_status(resposta.status, resposta.corpo);
        log->warn("servidor respondeu {}: {}", resposta.status, erro.codigo);
        return falha(std::move(erro));
    }
    Json corpo;
    try {
        corpo = Json::parse(resposta.corpo);
    } catch (const Json::exception& e) {
        log->error("resposta inesperada do servidor: {}", e.what());
        return falha(erros::interno());
    }
    // The Leitor only ever sees a body that parsed. Its error text goes to the log only; the
    // caller always gets interno.
    auto registro = ler(corpo);
    if (!registro) {
        log->error("resposta inesperada do servidor: {}", registro.erro());
        return falha(erros::interno());
    }
    return std::move(registro.valor());
}

Resultado<Json, ErroApi> chamar_funcao(const ClienteHttp& cliente, const ConfigBackend& config,
                                       const std::string& funcao, const std::string& token,
                                       const Json& corpo, const Leitor& ler) {
    PedidoHttp pedido;
    // The function name and the token are inserted as they are, with no escaping.
    pedido.url = config.url_base + "/functions/v1/" + funcao;
    pedido.cabecalhos.emplace_back("Authorization", "Bearer " + token);
    return enviar(cliente, std::move(pedido), corpo, ler);
}

Resultado<Json, ErroApi> entrar_com_senha(const ClienteHttp& cliente, const ConfigBackend& config,
                                          const std::string& email, const std::string& senha,
                                          const Leitor& ler) {
    PedidoHttp pedido;
    // This is the only request that sends chave_publica, and it sends no Authorization header.
    pedido.url = config.url_base + "/auth/v1/token?grant_type=password";
    pedido.cabecalhos.emplace_back("apikey", config.chave_publica);
    Json corpo;
    corpo["email"] = email;
    corpo["password"] = senha;
    return enviar(cliente, std::move(pedido), corpo, ler);
}

} // namespace zafo::api
