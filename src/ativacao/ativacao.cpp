/*
 * Keeps this computer's activation record and obtains one by signing in with e-mail and password.
 * `ativar` logs in for an account token and calls the `app-ativar` function with machine data. The
 * page then gets either a list of radios to pick from or confirmation that the returned record was
 * stored in the vault under ENTRADA. `para_texto` and `de_texto` turn the record into a flat JSON
 * object and back, checking each field. `ler_ativacao` tells a missing entry apart from one that
 * exists but cannot be read.
 */
#include "ativacao/ativacao.hpp"

#include "api/maquina.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/texto.hpp"
#include "estado/estado_app.hpp"

namespace zafo::ativacao {
namespace {

// Returns true only when every named key exists and holds a string. An empty list of names yields
// true.
bool textos(const Json& j, std::initializer_list<const char*> nomes) {
    for (const char* nome : nomes) {
        if (!j.contains(nome) || !j[nome].is_string()) {
            return false;
        }
    }
    return true;
}

api::ErroApi erro_campos() {
    return {"campos", "Preencha o e-mail e a senha."};
}
api::ErroApi erro_credenciais() {
    return {"credenciais", "E-mail ou senha incorretos. Confira os dados que a Zafo enviou."};
}
api::ErroApi erro_cofre() {
    return {"cofre", "Não consegui guardar a ativação neste computador."};
}

// Only the presence of the token is checked; the whole object is returned unchanged for the caller
// to read.
Resultado<Json, std::string> ler_login(const Json& j) {
    if (!j.is_object() || !textos(j, {"access_token"})) {
        return falha(std::string("falta access_token na resposta da entrada"));
    }
    return j;
}

// These checks cover every field that `registro_de` and `escolher_radio` later read without
// checking, so their `get` calls and indexing find the expected types.
Resultado<Json, std::string> ler_resposta_ativar(const Json& j) {
    if (!j.is_object() || !textos(j, {"resultado"})) {
        return falha(std::string("falta resultado na resposta de app-ativar"));
    }
    const auto& resultado = j["resultado"].get_ref<const std::string&>();
    if (resultado == "ok") {
        bool ok = textos(j, {"token_dispositivo", "dispositivo_id", "radio_id"}) &&
                  j.contains("radio") && j["radio"].is_object() &&
                  textos(j["radio"], {"nome", "slug"}) && j.contains("versao_publicada") &&
                  json::inteiro_64(j["versao_publicada"]);
        if (!ok) {
            return falha(std::string("resposta ok de app-ativar incompleta"));
        }
        return j;
    }
    // An empty radios array passes and reaches the page as an empty list.
    if (resultado == "escolher_radio") {
        if (!j.contains("radios") || !j["radios"].is_array()) {
            return falha(std::string("falta radios na resposta de app-ativar"));
        }
        for (const auto& r : j["radios"]) {
            if (!r.is_object() || !textos(r, {"id", "nome", "slug"})) {
                return falha(std::string("rádio incompleta na resposta de app-ativar"));
            }
        }
        return j;
    }
    // Any other resultado value becomes an error with that value appended to the message.
    return falha("resultado desconhecido em app-ativar: " + resultado);
}

// The radio_id key is added only when one was given; otherwise the object has three keys.
Json pedido_ativar(const std::string& versao_app, const std::optional<std::string>& radio_id) {
    Json p;
    p["id_maquina"] = api::id_maquina();
    p["nome_pc"] = api::nome_pc();
    p["versao_app"] = versao_app;
    if (radio_id) {
        p["radio_id"] = *radio_id;
    }
    return p;
}

// Copies only id, nome and slug from each radio, dropping any other fields the server sent.
Json escolher_radio(const Json& resposta) {
    Json saida;
    saida["tipo"] = "escolher_radio";
    saida["radios"] = Json::array();
    for (const auto& r : resposta["radios"]) {
        Json radio;
        radio["id"] = r["id"];
        radio["nome"] = r["nome"];
        radio["slug"] = r["slug"];
        saida["radios"].push_back(std::move(radio));
    }
    return saida;
}

// The braced values follow the Ativacao field order. Name and slug come from the nested "radio"
// object, while the other fields sit at the top level of the answer.
Ativacao registro_de(const Json& ok) {
    return {ok["dispositivo_id"].get<std::string>(),    ok["radio_id"].get<std::string>(),
            ok["radio"]["nome"].get<std::string>(),     ok["radio"]["slug"].get<std::string>(),
            ok["token_dispositivo"].get<std::string>(), ok["versao_publicada"].get<std::int64_t>()};
}

} // namespace

// Radio name and slug are flattened into radio_nome and radio_slug, and the device token is stored
// under "token". `de_texto` expects exactly these keys.
std::string para_texto(const Ativacao& a) {
    Json j;
    j["dispositivo_id"] = a.dispositivo_id;
    j["radio_id"] = a.radio_id;
    j["radio_nome"] = a.radio_nome;
    j["radio_slug"] = a.radio_slug;
    j["token"] = a.token;
    j["versao_publicada"] = a.versao_publicada;
    return j.dump();
}

Resultado<Ativacao, std::string> de_texto(std::string_view texto) {
    auto lido = json::ler<Json>(texto);
    if (!lido) {
        return falha(lido.erro());
    }
    const Json& j = lido.valor();
    if (!j.is_object()) {
        return falha("esperava um objeto, veio " + std::string(j.type_name()));
    }
    // Each string field is checked on its own, so the error names the first one that is missing or
    // not text.
    for (const char* nome : {"dispositivo_id", "radio_id", "radio_nome", "radio_slug", "token"}) {
        if (!textos(j, {nome})) {
            return falha(std::string(nome) + " ausente ou não é texto");
        }
    }
    if (!j.contains("versao_publicada") || !json::inteiro_64(j["versao_publicada"])) {
        return falha(
            std::string("versao_publicada ausente ou não é um inteiro de 64 bits com sinal"));
    }
    return Ativacao{
        j["dispositivo_id"].get<std::string>(), j["radio_id"].get<std::string>(),
        j["radio_nome"].get<std::string>(),     j["radio_slug"].get<std::string>(),
        j["token"].get<std::string>(),          j["versao_publicada"].get<std::int64_t>()};
}

// A missing entry gives SemAtivacao with ilegivel false, an empty message and no log line. Read or
// parse failures give ilegivel true with the problem text, and also log an error.
Resultado<Ativacao, SemAtivacao> ler_ativacao(const cofre::Cofre& cofre) {
    if (!cofre.existe(ENTRADA)) {
        return falha(SemAtivacao{});
    }
    auto log = log::alvo(log::ALVO_ATIVACAO);
    auto texto = cofre.ler(ENTRADA);
    if (!texto) {
        log->error("não consegui ler a ativação do cofre: {}", texto.erro().texto());
        return falha(SemAtivacao{true, texto.erro().texto()});
    }
    auto registro = de_texto(texto.valor());
    if (!registro) {
        log->error("ativação ilegível no cofre: {}", registro.erro());
        return falha(SemAtivacao{true, registro.erro()});
    }
    return std::move(registro.valor());
}

Resultado<void, std::string> gravar_ativacao(const cofre::Cofre& cofre, const Ativacao& a) {
    auto r = cofre.gravar(ENTRADA, para_texto(a));
    if (!r) {
        return falha(r.erro().texto());
    }
    return {};
}

// A failure here is only logged; the caller gets no result to check.
void apagar_ativacao(const cofre::Cofre& cofre) {
    if (auto r = cofre.apagar(ENTRADA); !r) {
        log::alvo(log::ALVO_ATIVACAO)
            ->error("não consegui apagar a ativação: {}", r.erro().texto());
    }
}

Resultado<Json, api::ErroApi> ativar(const EstadoApp& estado, const api::ConfigBackend& config,
                                     const std::string& email, const std::string& senha,
                                     const std::optional<std::string>& radio_id) {
    // Only the e-mail is trimmed. The password is sent exactly as typed, so a password made only
    // of spaces counts as filled in.
    std::string email_aparado = texto::aparar(email);
    if (email_aparado.empty() || senha.empty()) {
        return falha(erro_campos());
    }
    auto login = api::entrar_com_senha(*estado.cliente, config, email_aparado, senha, ler_login);
    if (!login) {
        // A "recusado" login becomes the wrong-credentials message; every other API error reaches
        // the page unchanged.
        return falha(login.erro().codigo == "recusado" ? erro_credenciais() : login.erro());
    }
    // O token da conta só vive até o pedido de ativação.
    const std::string acesso = login.valor()["access_token"].get<std::string>();
    auto resposta =
        api::chamar_funcao(*estado.cliente, config, "app-ativar", acesso,
                           pedido_ativar(estado.versao_app, radio_id), ler_resposta_ativar);
    if (!resposta) {
        return falha(resposta.erro());
    }
    // Choosing a radio stores nothing. The vault is written only after an "ok" answer.
    if (resposta.valor()["resultado"] == "escolher_radio") {
        return escolher_radio(resposta.valor());
    }
    Ativacao registro = registro_de(resposta.valor());
    // If storing fails, the page sees only the generic vault message; the detailed reason goes to
    // the log.
    if (auto r = gravar_ativacao(estado.cofre(), registro); !r) {
        log::alvo(log::ALVO_ATIVACAO)->error("não consegui guardar a ativação: {}", r.erro());
        return falha(erro_cofre());
    }
    log::alvo(log::ALVO_ATIVACAO)->info("computador ativado na rádio {}", registro.radio_slug);
    Json saida;
    saida["tipo"] = "ativado";
    saida["radio_nome"] = registro.radio_nome;
    return saida;
}

// Any failure of `ler_ativacao`, whether the entry is missing or unreadable, reads as not
// activated with a null radio name.
Json estado_ativacao(const cofre::Cofre& cofre) {
    auto registro = ler_ativacao(cofre);
    Json j;
    j["ativado"] = registro.ok();
    j["radio_nome"] = registro ? Json(registro->radio_nome) : Json(nullptr);
    return j;
}

} // namespace zafo::ativacao
