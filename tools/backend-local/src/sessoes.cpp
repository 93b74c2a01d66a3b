/*
 * Issues and checks HS256 JWT access tokens signed with segredo_. emitir joins the base64url
 * header and claims and appends their HMAC-SHA256. verificar recomputes that signature before it
 * reads any claim, then accepts only an unexpired token with a text sub.
 */
#include "sessoes.hpp"

#include "cripto.hpp"

#include <nlohmann/json.hpp>

namespace zafo::backend {

namespace {

std::string assinar(const std::string& segredo, const std::string& conteudo) {
    auto mac = cripto::hmac_sha256(segredo, conteudo);
    return cripto::base64url(std::string(mac.begin(), mac.end()));
}

} // namespace

std::string Sessoes::emitir(const Sessao& sessao, std::int64_t agora_s,
                            std::int64_t validade_s) const {
    nlohmann::json cabecalho = {{"alg", "HS256"}, {"typ", "JWT"}};
    nlohmann::json carga = {
        {"sub", sessao.conta_id},         {"email", sessao.email}, {"role", "authenticated"},
        {"aud", "authenticated"},         {"iat", agora_s},        {"exp", agora_s + validade_s},
        {"session_id", cripto::uuid_v4()}};
    std::string conteudo =
        cripto::base64url(cabecalho.dump()) + "." + cripto::base64url(carga.dump());
    return conteudo + "." + assinar(segredo_, conteudo);
}

std::optional<Sessao> Sessoes::verificar(const std::string& token, std::int64_t agora_s) const {
    auto p1 = token.find('.');
    // p2 is the second dot; anything after it, including any further dots, counts as the signature
    // and so fails the comparison.
    auto p2 = p1 == std::string::npos ? p1 : token.find('.', p1 + 1);
    if (p2 == std::string::npos) {
        return std::nullopt;
    }
    std::string conteudo = token.substr(0, p2);
    // The signature is checked before the claims are decoded; the header's contents are never
    // read.
    if (!cripto::iguais_tempo_constante(assinar(segredo_, conteudo), token.substr(p2 + 1))) {
        return std::nullopt;
    }
    auto carga_texto = cripto::de_base64url(token.substr(p1 + 1, p2 - p1 - 1));
    if (!carga_texto) {
        return std::nullopt;
    }
    // With exceptions off, invalid JSON gives a discarded value, which is not an object and so is
    // rejected.
    auto carga = nlohmann::json::parse(carga_texto.valor(), nullptr, false);
    if (!carga.is_object() || !carga.contains("sub") || !carga["sub"].is_string() ||
        !carga.contains("exp") || !carga["exp"].is_number_integer() ||
        carga["exp"].get<std::int64_t>() <= agora_s) {
        return std::nullopt;
    }
    // A missing email gives an empty string.
    return Sessao{carga["sub"].get<std::string>(), carga.value("email", std::string())};
}

} // namespace zafo::backend
