/*
 * Serves the admin HTTP routes of the local backend: a health check, CRUD for injected failures,
 * the log of received requests, read-only listings, and operator actions posted as JSON. atender
 * routes by path and method. The failure and request routes go to falhas and requisicoes. GET
 * listings call the op_* functions. Any other POST under /admin/ is parsed into a JSON object and
 * handed to acao with the "/admin/" prefix removed. Every handler reads and changes the shared
 * Backend held by reference in b_, and the local responder helper turns each Resultado into a
 * reply.
 */
#include "api_admin.hpp"

#include "http_util.hpp"
#include "operacoes.hpp"

#include <charconv>

namespace zafo::backend {

using nlohmann::json;

namespace {

// Maps a Resultado to the response: the caller's success status (200 for listings, 201 for
// creations) with the value as JSON, or a 400 "recusado" carrying the error message. No other
// error status comes out of this helper.
void responder(httplib::Response& res, int status_ok, const Resultado<json>& r) {
    if (r) {
        responder_json(res, status_ok, r.valor());
    } else {
        recusar(res, 400, "recusado", r.erro().mensagem);
    }
}

// Returns the member's string, or "" when the key is missing or not a string. Callers therefore
// cannot tell an absent field from an empty one; {"email": 5} also yields "".
std::string texto(const json& corpo, const char* chave) {
    auto it = corpo.find(chave);
    return it != corpo.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Keeps only the string elements of an array member and silently drops the rest: {"radios": ["a",
// 1, "b"]} gives {"a", "b"}. A missing or non-array member gives an empty vector.
std::vector<std::string> textos(const json& corpo, const char* chave) {
    std::vector<std::string> saida;
    auto it = corpo.find(chave);
    if (it != corpo.end() && it->is_array()) {
        for (const auto& v : *it) {
            if (v.is_string()) {
                saida.push_back(v.get<std::string>());
            }
        }
    }
    return saida;
}

} // namespace

// Order matters. The falhas and requisicoes branches accept any method, so a POST to /admin/falhas
// reaches falhas and never the generic POST branch that feeds acao.
void ApiAdmin::atender(const httplib::Request& req, httplib::Response& res) {
    const std::string& p = req.path;
    if (p == "/admin/saude") {
        return responder_json(res, 200, json{{"ok", true}});
    }
    // rfind(prefix, 0) == 0 is a starts-with test; here it catches /admin/falhas/ followed by an
    // id.
    if (p == "/admin/falhas" || p.rfind("/admin/falhas/", 0) == 0) {
        return falhas(req, res);
    }
    if (p == "/admin/requisicoes") {
        return requisicoes(req, res);
    }
    if (req.method == "GET" && p == "/admin/reproducoes") {
        return responder(res, 200, op_listar_reproducoes(b_));
    }
    if (req.method == "GET" && p == "/admin/heartbeats") {
        return responder(res, 200, op_listar_heartbeats(b_));
    }
    if (req.method == "GET" && p == "/admin/dispositivos") {
        return responder(res, 200, op_listar_dispositivos(b_));
    }
    if (req.method == "GET" && p == "/admin/radios") {
        return responder(res, 200, op_listar_radios(b_));
    }
    // Any unmatched POST becomes an action. substr(7) drops the 7 characters of "/admin/", so
    // "/admin/contas" becomes "contas". When corpo_json yields nothing, the request is refused
    // before acao runs.
    if (req.method == "POST" && p.rfind("/admin/", 0) == 0) {
        auto corpo = corpo_json(req);
        if (!corpo) {
            return recusar(res, 400, "pedido_invalido", "o corpo precisa ser um objeto JSON");
        }
        return acao(p.substr(7), *corpo, res);
    }
    // An unknown path, or a known listing path with the wrong method (e.g. DELETE /admin/radios),
    // ends here with 404.
    recusar(res, 404, "nao_encontrado", "rota de administração desconhecida: " + p);
}

void ApiAdmin::falhas(const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/admin/falhas" && req.method == "GET") {
        json lista = json::array();
        for (const auto& f : b_.falhas.listar()) {
            lista.push_back(para_json(f));
        }
        return responder_json(res, 200, lista);
    }
    if (req.path == "/admin/falhas" && req.method == "POST") {
        auto corpo = corpo_json(req);
        auto falha = corpo ? falha_de_json(*corpo) : Resultado<Falha>(Erro{"corpo não é JSON"});
        if (!falha) {
            return recusar(res, 400, "pedido_invalido", falha.erro().mensagem);
        }
        return responder_json(res, 201, json{{"id", b_.falhas.adicionar(falha.valor())}});
    }
    if (req.path == "/admin/falhas" && req.method == "DELETE") {
        b_.falhas.limpar();
        return responder_json(res, 200, json{{"ok", true}});
    }
    // From here on, the path is taken to be /admin/falhas/<id>, and substr removes that
    // 14-character prefix.
    std::string resto = req.path.substr(std::string("/admin/falhas/").size());
    std::int64_t id = 0;
    // The id must parse as an integer that uses up the whole remainder: "12" passes, while "12x"
    // and "" do not. Only DELETE removes a failure. A bad id, another method, or an id that
    // remover does not find all get the same 404.
    auto [fim, ec] = std::from_chars(resto.data(), resto.data() + resto.size(), id);
    if (req.method == "DELETE" && ec == std::errc{} && fim == resto.data() + resto.size() &&
        b_.falhas.remover(id)) {
        return responder_json(res, 200, json{{"ok", true}});
    }
    recusar(res, 404, "nao_encontrado", "falha não encontrada: " + resto);
}

void ApiAdmin::requisicoes(const httplib::Request& req, httplib::Response& res) {
    // DELETE clears the log. Any other method lists it, passing the "caminho" query parameter to
    // listar, which is an empty string when the parameter is absent.
    if (req.method == "DELETE") {
        b_.requisicoes.limpar();
        return responder_json(res, 200, json{{"ok", true}});
    }
    json lista = json::array();
    for (const auto& r : b_.requisicoes.listar(req.get_param_value("caminho"))) {
        lista.push_back(para_json(r));
    }
    responder_json(res, 200, lista);
}

// Every action reads its fields through texto/textos, so missing fields reach the op_* functions
// as empty strings or empty lists, and those functions decide whether to refuse.
void ApiAdmin::acao(const std::string& nome, const json& corpo, httplib::Response& res) {
    if (nome == "contas") {
        return responder(res, 201,
                         op_criar_conta(b_, texto(corpo, "email"), texto(corpo, "senha"),
                                        textos(corpo, "radios")));
    }
    if (nome == "radios") {
        return responder(res, 201,
                         op_adicionar_radios(b_, texto(corpo, "email"), textos(corpo, "radios")));
    }
    if (nome == "publicacoes") {
        return responder(res, 201,
                         op_publicar(b_, texto(corpo, "radio_id"), texto(corpo, "pasta")));
    }
    if (nome == "revogar") {
        // A non-empty dispositivo_id revokes that one device. Otherwise the request revokes by
        // email, even if email is also empty.
        std::string dispositivo = texto(corpo, "dispositivo_id");
        return responder(res, 200,
                         dispositivo.empty() ? op_revogar_email(b_, texto(corpo, "email"))
                                             : op_revogar_dispositivo(b_, dispositivo));
    }
    if (nome == "atualizacoes") {
        PedidoAtualizacao p{texto(corpo, "versao"), texto(corpo, "notas"), texto(corpo, "arquivo"),
                            texto(corpo, "assinatura"), texto(corpo, "plataforma")};
        if (p.plataforma.empty()) {
            p.plataforma = "linux-x86_64";
        }
        return responder(res, 201, op_publicar_atualizacao(b_, p));
    }
    // Advances the backend clock by adiantar_ms and replies with the new time. Later code that
    // reads agora_ms/agora_s (sessions, URL expiry, login limits) sees the moved clock.
    if (nome == "relogio") {
        auto it = corpo.find("adiantar_ms");
        if (it == corpo.end() || !it->is_number_integer()) {
            return recusar(res, 400, "pedido_invalido", "informe \"adiantar_ms\" (inteiro)");
        }
        b_.relogio.adiantar_ms(it->get<std::int64_t>());
        return responder_json(res, 200, json{{"agora_ms", b_.relogio.agora_ms()}});
    }
    if (nome == "limite-login") {
        auto limite = corpo.find("tentativas");
        auto janela = corpo.find("janela_s");
        // Both members must be JSON integers. "3" as a string or 3.5 is refused. tentativas is
        // read as int and janela_s as a 64-bit count of seconds.
        if (limite == corpo.end() || !limite->is_number_integer() || janela == corpo.end() ||
            !janela->is_number_integer()) {
            return recusar(res, 400, "pedido_invalido",
                           "informe \"tentativas\" e \"janela_s\" (inteiros)");
        }
        b_.tentativas.configurar(limite->get<int>(), janela->get<std::int64_t>());
        return responder_json(res, 200, json{{"ok", true}});
    }
    recusar(res, 404, "nao_encontrado", "ação de administração desconhecida: " + nome);
}

} // namespace zafo::backend
