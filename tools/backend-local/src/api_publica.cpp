/*
 * Serves the public HTTP API of the local backend, imitating the auth token endpoint, the device
 * functions, signed media downloads and the updater feed. atender first takes any injected failure
 * for the path (delay, replaced status and body, truncated or length-less reply). Otherwise it
 * dispatches by path, and in either case it then records the request, with secrets masked, in the
 * shared request log. Device functions pass token checks in funcao_do_dispositivo before app_sync,
 * midia_urls, app_logs or app_heartbeat run, while app_ativar needs the session token issued by
 * entrar_com_senha. All state lives in the Backend referenced by b_, and time comes from its
 * clock.
 */
#include "api_publica.hpp"

#include "cripto.hpp"
#include "http_util.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <spdlog/spdlog.h>
#include <sstream>
#include <thread>

namespace zafo::backend {

namespace {

using nlohmann::json;

// Per-request caps. Going over refuses the whole request with 400 instead of truncating it. The
// refusal messages spell out 20 and 500, so changing a cap means changing its message too.
constexpr std::size_t max_faixas_por_pedido = 20;
constexpr std::size_t max_logs_por_pedido = 500;
constexpr const char* msg_pedido_invalido = "O pedido chegou incompleto. Tente de novo.";

// Respostas no formato do serviço de autenticação (GoTrue).
void erro_auth(httplib::Response& res, int status, const std::string& codigo,
               const std::string& mensagem) {
    // Mimics the GoTrue error body: "code" repeats the numeric HTTP status next to the textual
    // error_code.
    responder_json(res, status, json{{"code", status}, {"error_code", codigo}, {"msg", mensagem}});
}

// Reads the whole file in binary mode. It returns nullopt only when the file cannot be opened, and
// an empty file gives an empty string.
std::optional<std::string> ler_arquivo(const std::filesystem::path& caminho) {
    std::ifstream entrada(caminho, std::ios::binary);
    if (!entrada) {
        return std::nullopt;
    }
    std::stringstream dados;
    dados << entrada.rdbuf();
    return dados.str();
}

bool texto_nao_vazio(const json& obj, const char* chave) {
    auto it = obj.find(chave);
    // True only when the key exists, holds a string, and that string is non-empty.
    return it != obj.end() && it->is_string() && !it->get<std::string>().empty();
}

// Depois da autenticação, como no serviço real: sem token, 401 antes de tudo.
void recusar_tipo(httplib::Response& res) {
    recusar(res, 415, "tipo_de_conteudo", "Mande o pedido em application/json.");
}

// 64 dígitos hexadecimais minúsculos: o SHA-256 que o player manda.
bool id_maquina_valido(const json& corpo) {
    auto it = corpo.find("id_maquina");
    if (it == corpo.end() || !it->is_string()) {
        return false;
    }
    const auto& id = it->get_ref<const std::string&>();
    // Accepts lowercase hex only, so a 64-character digest written in uppercase is refused.
    return id.size() == 64 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// De 1 a 100 caracteres (não bytes) em UTF-8.
bool nome_pc_valido(const json& corpo) {
    auto it = corpo.find("nome_pc");
    if (it == corpo.end() || !it->is_string()) {
        return false;
    }
    std::size_t caracteres = 0;
    for (unsigned char c : it->get_ref<const std::string&>()) {
        // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "ção" is 5 bytes but
        // counts as 3. Malformed UTF-8 is not rejected, only counted this way.
        caracteres += (c & 0xC0) != 0x80;
    }
    return caracteres >= 1 && caracteres <= 100;
}

std::string ocultar_senha(const httplib::Request& req) {
    if (req.path != "/auth/v1/token") {
        return req.body;
    }
    // Only the token endpoint has its password masked. The parse runs without exceptions, so
    // invalid JSON or an object with no password is logged byte for byte. A masked body is
    // re-serialized by dump and may differ in spacing from the original.
    auto corpo = json::parse(req.body, nullptr, false);
    if (corpo.is_object() && corpo.contains("password")) {
        corpo["password"] = "[oculto]";
        return corpo.dump();
    }
    return req.body;
}

json cabecalhos_sem_segredos(const httplib::Headers& cabecalhos) {
    // Names are lowercased before the lookup, so "Authorization" and "APIKEY" are both masked. The
    // connection address entries that the HTTP library places among the headers are dropped. A
    // repeated header keeps only its last value in the JSON object.
    static const std::set<std::string> secretos{"authorization", "apikey", "cookie"};
    json saida = json::object();
    for (const auto& [nome, valor] : cabecalhos) {
        std::string minusculo = nome;
        for (char& c : minusculo) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (minusculo == "remote_addr" || minusculo == "remote_port" || minusculo == "local_addr" ||
            minusculo == "local_port") {
            continue;
        }
        saida[minusculo] = secretos.count(minusculo) ? "[oculto]" : valor;
    }
    return saida;
}

} // namespace

void ApiPublica::atender(const httplib::Request& req, httplib::Response& res) {
    // The delay applies even when no status is injected, so a failure can simply slow down a real
    // response.
    auto falha = b_.falhas.tomar(req.path);
    if (falha && falha->atraso_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(falha->atraso_ms));
    }
    // With an injected status, the injected body replaces dispatch entirely and no handler runs.
    if (falha && falha->status) {
        res.status = *falha->status;
        res.set_content(falha->corpo, falha->tipo_conteudo);
    } else {
        despachar(req, res);
    }
    // Truncation wins over sem_tamanho. Either one reshapes whatever content is already set,
    // injected or real.
    if (falha && falha->cortar_apos_bytes) {
        cortar_resposta(res, *falha->cortar_apos_bytes,
                        std::chrono::milliseconds(falha->silencio_ms));
    } else if (falha && falha->sem_tamanho) {
        responder_sem_tamanho(res);
    }
    // The logged status is res.status after any injection, so the log shows what the client was
    // sent.
    anotar(req, res.status);
}

void ApiPublica::anotar(const httplib::Request& req, int status) {
    std::string consulta;
    for (const auto& [nome, valor] : req.params) {
        // The query is rebuilt from the parsed parameters, unencoded and in the container's order,
        // so it can differ from the raw query string.
        consulta += (consulta.empty() ? "" : "&") + nome + "=" + valor;
    }
    b_.requisicoes.anotar(RequisicaoRecebida{0, b_.relogio.agora_ms(), req.method, req.path,
                                             consulta, cabecalhos_sem_segredos(req.headers),
                                             ocultar_senha(req), status});
    spdlog::info("{} {} -> {}", req.method, req.path, status);
}

std::string ApiPublica::url_base(const httplib::Request& req) const {
    // A configured public URL wins. Otherwise the base comes from the Host header and always uses
    // http.
    if (!b_.configuracao.url_publica.empty()) {
        return b_.configuracao.url_publica;
    }
    return "http://" + req.get_header_value("Host");
}

void ApiPublica::falha_interna(httplib::Response& res, const std::string& detalhe) {
    // The detail goes only to the log. The client always gets the same generic 500 text.
    spdlog::error("falha interna: {}", detalhe);
    recusar(res, 500, "interno", "Algo deu errado no servidor. Tente de novo em alguns minutos.");
}

void ApiPublica::despachar(const httplib::Request& req, httplib::Response& res) {
    const std::string funcoes = "/functions/v1/";
    if (req.path == "/auth/v1/token") {
        // The token endpoint answers a wrong method in the GoTrue format, while the function
        // routes use the backend's own 405 format.
        return req.method == "POST" ? entrar_com_senha(req, res)
                                    : erro_auth(res, 405, "method_not_allowed", "Use POST");
    }
    if (req.path.rfind(funcoes, 0) == 0) {
        if (req.method != "POST") {
            return recusar(res, 405, "metodo", "Use POST.");
        }
        std::string nome = req.path.substr(funcoes.size());
        // app-ativar is the only function authenticated by a user session. Every other name goes
        // to the device-token path.
        return nome == "app-ativar" ? app_ativar(req, res) : funcao_do_dispositivo(nome, req, res);
    }
    if (req.method == "GET" && req.path.rfind(AssinadorMidia::prefixo, 0) == 0) {
        return baixar_faixa(req, res);
    }
    if (req.method == "GET" && req.path == "/updater/latest.json") {
        return manifesto_atualizacao(req, res);
    }
    if (req.method == "GET" && req.path.rfind("/updater/pacotes/", 0) == 0) {
        return baixar_pacote(req, res);
    }
    recusar(res, 404, "nao_encontrado", "Endereço desconhecido.");
}

void ApiPublica::entrar_com_senha(const httplib::Request& req, httplib::Response& res) {
    // Checks run in this order: apikey present, apikey matching, grant_type, JSON body, fields,
    // rate limit, credentials. The first failing check decides the reply. The two 401 bodies mimic
    // the API gateway's format, not GoTrue's.
    if (!req.has_header("apikey")) {
        return responder_json(res, 401,
                              json{{"message", "No API key found in request"},
                                   {"hint", "No `apikey` request header or url param "
                                            "was found."}});
    }
    if (!cripto::iguais_tempo_constante(req.get_header_value("apikey"),
                                        b_.configuracao.chave_publica)) {
        return responder_json(res, 401,
                              json{{"message", "Invalid API key"},
                                   {"hint", "Double check your Supabase `anon` or "
                                            "`service_role` API key."}});
    }
    if (req.get_param_value("grant_type") != "password") {
        return erro_auth(res, 400, "validation_failed", "unsupported_grant_type");
    }
    auto corpo = json::parse(req.body, nullptr, false);
    if (corpo.is_discarded() || !corpo.is_object()) {
        return erro_auth(res, 400, "bad_json", "Could not parse request body as JSON");
    }
    if (!texto_nao_vazio(corpo, "email") || !texto_nao_vazio(corpo, "password")) {
        return erro_auth(res, 400, "validation_failed", "missing email or phone");
    }
    // The normalized email is both the rate-limit key and the login, so spellings that normalize
    // alike share one attempt counter.
    std::string email = normalizar_email(corpo["email"].get<std::string>());
    auto agora_s = b_.relogio.agora_s();
    // The lock is checked before the password, so a locked email gets 429 even with the right
    // password.
    if (b_.tentativas.bloqueado(email, agora_s)) {
        return erro_auth(res, 429, "over_request_rate_limit", "Request rate limit reached");
    }
    auto conta = b_.contas.autenticar(email, corpo["password"].get<std::string>());
    // The outer error is a storage failure (500). An empty inner value means wrong credentials,
    // which counts as a miss and gets 400.
    if (!conta) {
        return falha_interna(res, conta.erro().mensagem);
    }
    if (!conta.valor()) {
        b_.tentativas.errou(email, agora_s);
        return erro_auth(res, 400, "invalid_credentials", "Invalid login credentials");
    }
    b_.tentativas.acertou(email);
    const Conta& c = *conta.valor();
    // expires_at is absolute: with agora_s 1000 and validade 3600 it is 4600, while expires_in
    // stays 3600. The refresh_token is random and is not stored here.
    auto validade = b_.configuracao.validade_sessao_s;
    std::string agora_texto = data_hora_utc(b_.relogio.agora_ms());
    std::string criado = data_hora_utc(c.criado_ms);
    responder_json(res, 200,
                   json{{"access_token", b_.sessoes.emitir({c.id, c.email}, agora_s, validade)},
                        {"token_type", "bearer"},
                        {"expires_in", validade},
                        {"expires_at", agora_s + validade},
                        {"refresh_token", cripto::token_aleatorio("", 16)},
                        {"user",
                         {{"id", c.id},
                          {"aud", "authenticated"},
                          {"role", "authenticated"},
                          {"email", c.email},
                          {"email_confirmed_at", criado},
                          {"phone", ""},
                          {"confirmed_at", criado},
                          {"last_sign_in_at", agora_texto},
                          {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
                          {"user_metadata", json::object()},
                          {"identities", json::array()},
                          {"created_at", criado},
                          {"updated_at", agora_texto},
                          {"is_anonymous", false}}}});
}

void ApiPublica::app_ativar(const httplib::Request& req, httplib::Response& res) {
    auto token = token_portador(req);
    // A missing bearer token and a session that verificar rejects at the current clock second both
    // end in the same 401.
    auto sessao = token ? b_.sessoes.verificar(*token, b_.relogio.agora_s()) : std::nullopt;
    if (!sessao) {
        return recusar(res, 401, "sessao_invalida",
                       "Sua entrada expirou. Digite o e-mail e a senha de novo.");
    }
    if (!corpo_declarado_json(req)) {
        return recusar_tipo(res);
    }
    auto corpo = corpo_json(req);
    // radio_id is optional, but when present it must be a string. versao_app must be a string. Any
    // failure gives the generic 400.
    if (!corpo || !id_maquina_valido(*corpo) || !nome_pc_valido(*corpo) ||
        !(*corpo).contains("versao_app") || !(*corpo)["versao_app"].is_string() ||
        (corpo->contains("radio_id") && !(*corpo)["radio_id"].is_string())) {
        return recusar(res, 400, "pedido_invalido", msg_pedido_invalido);
    }
    auto radios = b_.contas.radios_da_conta(sessao->conta_id);
    if (!radios) {
        return falha_interna(res, radios.erro().mensagem);
    }
    if (radios->empty()) {
        return recusar(res, 400, "sem_radio", "Esta conta ainda não tem rádio. Fale com a Zafo.");
    }
    // A single radio is chosen automatically. An explicit radio_id overrides that choice and must
    // belong to the account even when there is only one radio.
    const Radio* escolhida = radios->size() == 1 ? &radios->front() : nullptr;
    if (corpo->contains("radio_id")) {
        std::string id = (*corpo)["radio_id"].get<std::string>();
        auto it = std::find_if(radios->begin(), radios->end(),
                               [&](const Radio& r) { return r.id == id; });
        if (it == radios->end()) {
            return recusar(res, 400, "radio_invalida",
                           "Esta rádio não faz parte da conta. Escolha outra.");
        }
        escolhida = &*it;
    }
    // With several radios and no radio_id, the reply is a 200 asking the client to choose, not an
    // error.
    if (escolhida == nullptr) {
        json lista = json::array();
        for (const auto& r : radios.valor()) {
            lista.push_back({{"id", r.id}, {"nome", r.nome}, {"slug", r.slug}});
        }
        return responder_json(res, 200, json{{"resultado", "escolher_radio"}, {"radios", lista}});
    }
    // ativar and ultima both run before either result is checked, so the publication lookup
    // happens even if activation failed. Activation's error is reported first.
    auto ativado = b_.dispositivos.ativar(
        {sessao->conta_id, escolhida->id, (*corpo)["id_maquina"].get<std::string>(),
         (*corpo)["nome_pc"].get<std::string>(), (*corpo)["versao_app"].get<std::string>()});
    auto publicada = b_.publicacoes.ultima(escolhida->id);
    if (!ativado || !publicada) {
        return falha_interna(res, ativado ? publicada.erro().mensagem : ativado.erro().mensagem);
    }
    responder_json(res, 200,
                   json{{"resultado", "ok"},
                        {"token_dispositivo", ativado->token},
                        {"dispositivo_id", ativado->dispositivo_id},
                        {"radio_id", escolhida->id},
                        {"radio", {{"nome", escolhida->nome}, {"slug", escolhida->slug}}},
                        {"versao_publicada", publicada.valor() ? publicada.valor()->versao : 0}});
}

void ApiPublica::funcao_do_dispositivo(const std::string& nome, const httplib::Request& req,
                                       httplib::Response& res) {
    // Unknown names get 404 before any token check.
    static const std::set<std::string> conhecidas{"app-sync", "midia-urls", "app-logs",
                                                  "app-heartbeat"};
    if (!conhecidas.count(nome)) {
        return recusar(res, 404, "nao_encontrado", "Função desconhecida.");
    }
    auto token = token_portador(req);
    // A missing bearer token becomes a default-constructed TokenVerificado, so it goes through the
    // same situacao checks below. Only a storage error from verificar gives 500.
    auto verificado =
        token ? b_.dispositivos.verificar(*token) : Resultado<TokenVerificado>(TokenVerificado{});
    if (!verificado) {
        return falha_interna(res, verificado.erro().mensagem);
    }
    // A revoked token gets 403 "revogado". Any other situation that is not valido gets 401
    // "token_invalido".
    if (verificado->situacao == SituacaoToken::revogado) {
        return recusar(res, 403, "revogado",
                       "Este computador foi desligado da rádio pela Zafo. Fale com a Zafo para "
                       "ativá-lo de novo.");
    }
    if (verificado->situacao != SituacaoToken::valido) {
        return recusar(res, 401, "token_invalido",
                       "Este computador precisa ser ativado de novo. Entre com o e-mail e a "
                       "senha da loja.");
    }
    if (!corpo_declarado_json(req)) {
        return recusar_tipo(res);
    }
    auto corpo = corpo_json(req);
    if (!corpo) {
        return recusar(res, 400, "pedido_invalido", msg_pedido_invalido);
    }
    // The device is dereferenced only after situacao was confirmed valido.
    const Dispositivo& d = *verificado->dispositivo;
    if (nome == "app-sync") {
        app_sync(d, *corpo, res);
    } else if (nome == "midia-urls") {
        midia_urls(d, *corpo, req, res);
    } else if (nome == "app-logs") {
        app_logs(d, *corpo, res);
    } else {
        // Reaching this branch means app-heartbeat, because the set above admits only four names.
        app_heartbeat(d, *corpo, res);
    }
}

void ApiPublica::app_sync(const Dispositivo& d, const json& corpo, httplib::Response& res) {
    // Os dois membros sempre: versao_local é null quando não há manifesto.
    auto local = corpo.find("versao_local");
    auto app = corpo.find("versao_app");
    // versao_local must be present and be either null or a 64-bit integer (inteiro_64). versao_app
    // must be a string.
    if (local == corpo.end() || (!local->is_null() && !inteiro_64(*local)) || app == corpo.end() ||
        !app->is_string()) {
        return recusar(res, 400, "pedido_invalido", msg_pedido_invalido);
    }
    auto publicada = b_.publicacoes.ultima(d.radio_id);
    if (!publicada) {
        return falha_interna(res, publicada.erro().mensagem);
    }
    // The defaults cover the case where nothing is published: version 0 with a null manifest and
    // hash. ordered_json keeps member order as inserted.
    nlohmann::ordered_json resposta{{"resultado", "ok"},
                                    {"versao_publicada", 0},
                                    {"manifesto", nullptr},
                                    {"sha256_manifesto", nullptr}};
    if (const auto& p = publicada.valor()) {
        resposta["versao_publicada"] = p->versao;
        // The manifest is sent only when the player's version differs: local 7 with published 7
        // sends nothing more, while local 6 or null sends the manifest and its sha256.
        bool ja_tem = local->is_number_integer() && local->get<std::int64_t>() == p->versao;
        if (!ja_tem) {
            // O texto guardado entra sem ser reformatado, para o sha256 continuar valendo.
            resposta["manifesto"] = nlohmann::ordered_json::parse(p->manifesto);
            resposta["sha256_manifesto"] = p->sha256;
        }
    }
    responder_json(res, 200, resposta);
}

void ApiPublica::midia_urls(const Dispositivo& d, const json& corpo, const httplib::Request& req,
                            httplib::Response& res) {
    auto ids = corpo.find("faixa_ids");
    if (ids == corpo.end() || !ids->is_array() ||
        !std::all_of(ids->begin(), ids->end(), [](const json& v) { return v.is_string(); })) {
        return recusar(res, 400, "pedido_invalido", msg_pedido_invalido);
    }
    if (ids->size() > max_faixas_por_pedido) {
        return recusar(res, 400, "muitas_faixas", "Peça no máximo 20 faixas de cada vez.");
    }
    auto faixas = b_.publicacoes.faixas_da_ultima(d.radio_id);
    if (!faixas) {
        return falha_interna(res, faixas.erro().mensagem);
    }
    json itens = json::array();
    json negadas = json::array();
    std::set<std::string> vistas;
    // Every URL in one response shares a single expiry: the current clock second plus
    // validade_url_s.
    auto expira = b_.relogio.agora_s() + b_.configuracao.validade_url_s;
    for (const auto& v : *ids) {
        std::string id = v.get<std::string>();
        // Repeated ids are processed once: ["a","a","b"] yields at most two entries, and an
        // unknown id listed twice appears once in negadas.
        if (!vistas.insert(id).second) {
            continue;
        }
        auto it = faixas->find(id);
        // Ids missing from the latest publication for the device's radio are listed in negadas.
        // Known ids get a signed URL plus the stored sha256_opus.
        if (it == faixas->end()) {
            negadas.push_back(id);
            continue;
        }
        itens.push_back(
            {{"id", id},
             {"url", url_base(req) + b_.assinador.caminho_assinado(d.radio_id, id, expira)},
             {"sha256_opus", it->second}});
    }
    responder_json(res, 200, json{{"itens", itens}, {"negadas", negadas}});
}

void ApiPublica::app_logs(const Dispositivo& d, const json& corpo, httplib::Response& res) {
    auto logs = corpo.find("logs");
    if (logs == corpo.end() || !logs->is_array()) {
        return recusar(res, 400, "pedido_invalido", msg_pedido_invalido);
    }
    // The batch size is checked before the per-record validation, so an oversized batch is refused
    // without inspecting its records.
    if (logs->size() > max_logs_por_pedido) {
        return recusar(res, 400, "lote_grande", "Mande no máximo 500 registros de cada vez.");
    }
    // O player apaga o lote inteiro com um 200: descartar em silêncio perderia reproduções.
    if (!std::all_of(logs->begin(), logs->end(), registro_valido)) {
        return recusar(res, 400, "pedido_invalido", msg_pedido_invalido);
    }
    // The recebidos, gravados and descartados counts come straight from gravar_reproducoes.
    auto contagem = b_.relatorios.gravar_reproducoes(d.id, *logs);
    if (!contagem) {
        return falha_interna(res, contagem.erro().mensagem);
    }
    responder_json(res, 200,
                   json{{"recebidos", contagem->recebidos},
                        {"gravados", contagem->gravados},
                        {"descartados", contagem->descartados}});
}

void ApiPublica::app_heartbeat(const Dispositivo& d, const json& corpo, httplib::Response& res) {
    auto faixa = corpo.find("faixa_atual_id");
    auto versao = corpo.find("versao_manifesto");
    auto app = corpo.find("versao_app");
    // Os três membros sempre, com null onde não há valor.
    bool faixa_ok = faixa != corpo.end() && (faixa->is_null() || faixa->is_string());
    // versao_manifesto must be null or a 64-bit integer. A null or missing-value field leaves the
    // matching Heartbeat member unset below.
    bool versao_ok = versao != corpo.end() && (versao->is_null() || inteiro_64(*versao));
    if (!faixa_ok || !versao_ok || app == corpo.end() || !app->is_string()) {
        return recusar(res, 400, "pedido_invalido", msg_pedido_invalido);
    }
    Heartbeat h;
    h.dispositivo_id = d.id;
    if (faixa->is_string()) {
        h.faixa_atual_id = faixa->get<std::string>();
    }
    if (versao->is_number_integer()) {
        h.versao_manifesto = versao->get<std::int64_t>();
    }
    h.versao_app = app->get<std::string>();
    auto gravado = b_.relatorios.gravar_heartbeat(h);
    auto publicada = b_.publicacoes.ultima(d.radio_id);
    // The heartbeat is saved before the publication lookup is checked, so it stays recorded even
    // if that lookup then fails.
    if (!gravado || !publicada) {
        return falha_interna(res, gravado ? publicada.erro().mensagem : gravado.erro().mensagem);
    }
    responder_json(res, 200,
                   json{{"resultado", "ok"},
                        {"versao_publicada", publicada.valor() ? publicada.valor()->versao : 0}});
}

void ApiPublica::baixar_faixa(const httplib::Request& req, httplib::Response& res) {
    // Both ids must be exactly 36 characters of hex digits or hyphens in either case, such as
    // UUIDs. Anything else is 404 before the signature check.
    static const std::regex caminho("^/storage/v1/object/sign/faixas/([0-9A-Fa-f-]{36})/"
                                    "([0-9A-Fa-f-]{36})\\.opus$");
    std::smatch m;
    if (!std::regex_match(req.path, m, caminho)) {
        return recusar(res, 404, "nao_encontrado", "Arquivo não encontrado.");
    }
    std::string radio = m[1], faixa = m[2];
    // The check uses the captured ids, the expira and assinatura query parameters, and the backend
    // clock. A tampered URL and an expired URL get distinct 400 codes, and any other outcome goes
    // on to serve the file.
    auto situacao = b_.assinador.verificar(radio, faixa, req.get_param_value("expira"),
                                           req.get_param_value("assinatura"), b_.relogio.agora_s());
    if (situacao == SituacaoEndereco::adulterado) {
        return recusar(res, 400, "assinatura_invalida", "Endereço de download inválido.");
    }
    if (situacao == SituacaoEndereco::expirado) {
        return recusar(res, 400, "url_expirada", "Endereço de download expirado.");
    }
    // Three outcomes: a storage error gives 500, while an unknown track (null sha) and an
    // unreadable file both give 404.
    auto sha = b_.publicacoes.sha_da_faixa(radio, faixa);
    if (!sha) {
        return falha_interna(res, sha.erro().mensagem);
    }
    auto dados =
        sha.valor() ? ler_arquivo(b_.publicacoes.arquivo_da_midia(*sha.valor())) : std::nullopt;
    if (!dados) {
        return recusar(res, 404, "nao_encontrado", "Arquivo não encontrado.");
    }
    res.status = 200;
    res.set_content(std::move(*dados), "audio/ogg");
}

void ApiPublica::manifesto_atualizacao(const httplib::Request& req, httplib::Response& res) {
    // url_base is passed to the manifest builder. A storage error gives 500, and no published
    // update gives 404.
    auto manifesto = b_.atualizacoes.manifesto(url_base(req));
    if (!manifesto) {
        return falha_interna(res, manifesto.erro().mensagem);
    }
    if (!manifesto.valor()) {
        return recusar(res, 404, "sem_atualizacao", "Nenhuma atualização publicada.");
    }
    responder_json(res, 200, *manifesto.valor());
}

void ApiPublica::baixar_pacote(const httplib::Request& req, httplib::Response& res) {
    // Needs exactly two non-empty segments without slashes. A path that does not match, a package
    // that pacote does not know, and an unreadable file all get the same 404.
    static const std::regex caminho("^/updater/pacotes/([^/]+)/([^/]+)$");
    std::smatch m;
    std::optional<std::string> dados;
    if (std::regex_match(req.path, m, caminho)) {
        if (auto arquivo = b_.atualizacoes.pacote(m[1], m[2])) {
            dados = ler_arquivo(*arquivo);
        }
    }
    if (!dados) {
        return recusar(res, 404, "nao_encontrado", "Pacote não encontrado.");
    }
    res.status = 200;
    res.set_content(std::move(*dados), "application/octet-stream");
}

} // namespace zafo::backend
