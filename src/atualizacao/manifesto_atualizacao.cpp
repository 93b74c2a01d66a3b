/*
 * Parses the update manifest and the postponement record from JSON text, and holds the rules for
 * when an update is offered or installed, with no network or file access.
 * ler_manifesto_atualizacao checks the required strings and picks the package entry for the target
 * from platforms when that member exists. Only then does it vet the package URL with
 * endereco_aceito. adiar_versao builds the next postponement record, and decidir reads it together
 * with dia_local and hora_local, which count days and hours in a fixed UTC−3 zone.
 */
#include "atualizacao/manifesto_atualizacao.hpp"

#include "base/json.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace zafo::atualizacao {
namespace {

// Three hours, subtracted from UTC seconds before the split into days.
constexpr std::int64_t FUSO_SEGUNDOS = 10800; // UTC−3
constexpr std::int64_t DIA_SEGUNDOS = 86400;

// Floor division: C++ truncates toward zero, so a nonzero remainder with mixed signs moves the
// quotient down one; -1 / 86400 gives -1, not 0.
std::int64_t dividir_para_baixo(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool texto(const Json& j, const char* nome) {
    return j.contains(nome) && j[nome].is_string();
}

} // namespace

bool endereco_aceito(std::string_view url, bool http_local) {
    // Any https address with at least one character after the scheme passes.
    if (url.starts_with("https://")) {
        return url.size() > 8;
    }
    if (!http_local || !url.starts_with("http://")) {
        return false;
    }
    std::string_view resto = url.substr(7);
    std::string_view hospedeiro = resto.substr(0, resto.find_first_of("/?#"));
    if (hospedeiro.find('@') != std::string_view::npos) {
        return false;
    }
    // A porta sai do fim ("[::1]:8080", "127.0.0.1:8080").
    const auto fim_ipv6 = hospedeiro.find(']');
    // The last colon separates a port only when it comes after the closing bracket. For
    // "[::1]:8080" the bracket is at 4 and the colon at 5, so "8080" is split off; for "[::1]" the
    // colon at 2 falls inside the brackets.
    const auto dois_pontos = hospedeiro.rfind(':');
    if (dois_pontos != std::string_view::npos &&
        (fim_ipv6 == std::string_view::npos || dois_pontos > fim_ipv6)) {
        std::string_view porta = hospedeiro.substr(dois_pontos + 1);
        if (porta.empty() || porta.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
        hospedeiro = hospedeiro.substr(0, dois_pontos);
    }
    return hospedeiro == "127.0.0.1" || hospedeiro == "localhost" || hospedeiro == "[::1]";
}

std::string comentario_esperado(const std::string& versao, const std::string& alvo) {
    return "versao " + versao + " " + alvo;
}

Resultado<ManifestoAtualizacao, std::string>
ler_manifesto_atualizacao(std::string_view texto_json, std::string_view alvo, bool http_local) {
    Json j = Json::parse(texto_json, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        return falha(std::string("o manifesto de atualização não é um objeto JSON"));
    }
    for (const char* nome : {"version", "notes", "pub_date"}) {
        if (!texto(j, nome)) {
            return falha("o manifesto de atualização não tem o texto " + std::string(nome));
        }
    }
    auto versao = ler_versao(j["version"].get<std::string>());
    if (!versao) {
        return falha(versao.erro());
    }
    const Json* pacote = &j;
    // When platforms is present, its entry for the target is mandatory; without it, url and
    // signature are read from the top-level object.
    if (j.contains("platforms")) {
        const Json& plataformas = j["platforms"];
        std::string chave(alvo);
        if (!plataformas.is_object() || !plataformas.contains(chave) ||
            !plataformas[chave].is_object()) {
            return falha("o manifesto de atualização não tem pacote para " + chave);
        }
        pacote = &plataformas[chave];
    }
    if (!texto(*pacote, "url") || !texto(*pacote, "signature")) {
        return falha(std::string("o manifesto de atualização não tem url e signature"));
    }
    ManifestoAtualizacao m;
    m.versao = j["version"].get<std::string>();
    m.versao_lida = std::move(versao.valor());
    m.notas = j["notes"].get<std::string>();
    m.publicada_em = j["pub_date"].get<std::string>();
    m.url = (*pacote)["url"].get<std::string>();
    m.assinatura = (*pacote)["signature"].get<std::string>();
    if (!endereco_aceito(m.url, http_local)) {
        return falha("endereço do pacote não aceito (só https): " + m.url);
    }
    return m;
}

// vezes must be a non-negative integer within the uint32 range; dia may be any integer that fits
// in int64.
Adiamento ler_adiamento(std::string_view texto_json) {
    Json j = Json::parse(texto_json, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        return {};
    }
    Adiamento a;
    if (j.contains("versao")) {
        if (!j["versao"].is_string()) {
            return {};
        }
        a.versao = j["versao"].get<std::string>();
    }
    if (j.contains("vezes")) {
        const Json& v = j["vezes"];
        if (!v.is_number_unsigned() ||
            v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
            return {};
        }
        a.vezes = v.get<std::uint32_t>();
    }
    if (j.contains("dia")) {
        const Json& d = j["dia"];
        // Acima de 2^63 − 1 o número chega como sem sinal e não cabe.
        if (!d.is_number_integer() ||
            (d.is_number_unsigned() &&
             d.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
            return {};
        }
        a.dia = d.get<std::int64_t>();
    }
    return a;
}

std::string para_texto(const Adiamento& a) {
    Json j;
    j["versao"] = a.versao;
    j["vezes"] = a.vezes;
    j["dia"] = a.dia;
    // The replace handler substitutes invalid UTF-8 in versao instead of throwing.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::int64_t dia_local(std::int64_t segundos) {
    return dividir_para_baixo(segundos - FUSO_SEGUNDOS, DIA_SEGUNDOS);
}

// Seconds into the local day, divided into whole hours; at instant 0 the local day is -1, leaving
// 75600 s, which is hour 21.
int hora_local(std::int64_t segundos) {
    std::int64_t no_dia = segundos - FUSO_SEGUNDOS - dia_local(segundos) * DIA_SEGUNDOS;
    return static_cast<int>(no_dia / 3600);
}

// For the version already postponed, nothing happens while the recorded day is today or later. On
// a later day, one postponement offers it again, and two or more install it at the first check or
// when the local hour is 2 through 5.
Decisao decidir(const Adiamento& adiamento, const std::string& nova, std::int64_t hoje, int hora,
                bool primeira) {
    if (adiamento.versao != nova || adiamento.vezes == 0) {
        return Decisao::Oferecer;
    }
    if (adiamento.dia >= hoje) {
        return Decisao::Nada; // adiada por hoje
    }
    if (adiamento.vezes == 1) {
        return Decisao::Oferecer;
    }
    if (primeira || (hora >= 2 && hora <= 5)) {
        return Decisao::Instalar;
    }
    return Decisao::Nada;
}

Adiamento adiar_versao(const Adiamento& antigo, const std::string& pendente, std::int64_t hoje) {
    Adiamento novo;
    novo.versao = pendente;
    const bool mesma = antigo.versao == pendente;
    // The count saturates: at 4294967295 the +1 wraps to 0 and max keeps the old count. A
    // different version restarts at 1.
    novo.vezes = mesma ? std::max<std::uint32_t>(antigo.vezes, antigo.vezes + 1) : 1;
    novo.dia = hoje;
    return novo;
}

std::string mensagem_adiamento(const Adiamento& novo) {
    // The threshold matches decidir: from two postponements on, a later day installs instead of
    // offering.
    if (novo.vezes < 2) {
        return "Tudo bem. Amanhã eu lembro de novo.";
    }
    return "Combinado. Amanhã a atualização entra sozinha quando o app abrir.";
}

} // namespace zafo::atualizacao
