/*
 * Builds a throwaway test environment: a real backend on a temporary data folder, with a public
 * API server and an admin API server on loopback, each on its own port. Helpers send HTTP requests
 * to either server, creating a new client for each call. Other helpers log in with a password,
 * activate a machine, or create accounts and publications directly through the backend.
 * Construction must succeed before any helper is used. Destruction stops both servers and removes
 * the folder. corpo and manifesto_minimo build the JSON that the tests read and publish.
 */
#include "apoio.hpp"

#include "cripto.hpp"

#include <fstream>
#include <stdexcept>

namespace zafo::backend::teste {

namespace fs = std::filesystem;

// Throws std::runtime_error when the backend fails to open or either server fails to start, so the
// test stops before its first request.
Ambiente::Ambiente(Configuracao ajustes) {
    // A random UUID in the folder name gives each Ambiente its own data. The caller's pasta_dados
    // and chave_publica are always overwritten.
    pasta_ = fs::temp_directory_path() / ("zafo-backend-teste-" + cripto::uuid_v4());
    ajustes.pasta_dados = pasta_ / "dados";
    ajustes.chave_publica = chave_publica;
    auto aberto = Backend::abrir(ajustes);
    if (!aberto) {
        throw std::runtime_error(aberto.erro().mensagem);
    }
    backend_ = std::move(aberto.valor());
    // Members are destroyed in reverse declaration order, so the servers go before the APIs their
    // lambdas call, and the APIs go before the backend.
    api_ = std::make_unique<ApiPublica>(*backend_);
    admin_ = std::make_unique<ApiAdmin>(*backend_);
    servidor_ = std::make_unique<ServidorHttp>(
        [this](const auto& req, auto& res) { api_->atender(req, res); });
    servidor_admin_ = std::make_unique<ServidorHttp>(
        [this](const auto& req, auto& res) { admin_->atender(req, res); });
    // Port 0 leaves the choice of port to the system; porta() and porta_admin() read the chosen
    // port back from the servers.
    if (!servidor_->iniciar("127.0.0.1", 0) || !servidor_admin_->iniciar("127.0.0.1", 0)) {
        throw std::runtime_error("não consegui abrir as portas do teste");
    }
}

// Stops the admin server, then the public one, before removing the folder. The error_code overload
// keeps remove_all from throwing inside the destructor.
Ambiente::~Ambiente() {
    servidor_admin_->parar();
    servidor_->parar();
    std::error_code ec;
    fs::remove_all(pasta_, ec);
}

httplib::Result Ambiente::post(const std::string& caminho, const std::string& corpo,
                               const httplib::Headers& cabecalhos) {
    // A fresh client is created for each call, so requests share no connection object.
    httplib::Client cliente("127.0.0.1", porta());
    return cliente.Post(caminho.c_str(), cabecalhos, corpo, "application/json");
}

httplib::Result Ambiente::get(const std::string& caminho_ou_url) {
    std::string caminho = caminho_ou_url;
    std::string base = "http://127.0.0.1:" + std::to_string(porta());
    if (caminho.rfind(base, 0) == 0) {
        caminho = caminho.substr(base.size());
    }
    httplib::Client cliente("127.0.0.1", porta());
    return cliente.Get(caminho.c_str());
}

httplib::Result Ambiente::admin_post(const std::string& caminho, const json& corpo) {
    httplib::Client cliente("127.0.0.1", porta_admin());
    return cliente.Post(caminho.c_str(), corpo.dump(), "application/json");
}

httplib::Result Ambiente::admin_get(const std::string& caminho) {
    httplib::Client cliente("127.0.0.1", porta_admin());
    return cliente.Get(caminho.c_str());
}

httplib::Result Ambiente::entrar(const std::string& email, const std::string& senha,
                                 const std::string& apikey) {
    httplib::Headers cabecalhos;
    // An empty apikey sends no header at all, which the sem_apikey login case relies on.
    if (!apikey.empty()) {
        cabecalhos.emplace("apikey", apikey);
    }
    return post("/auth/v1/token?grant_type=password",
                json{{"email", email}, {"password", senha}}.dump(), cabecalhos);
}

std::string Ambiente::token_acesso(const std::string& email, const std::string& senha) {
    auto r = entrar(email, senha);
    if (!r || r->status != 200) {
        throw std::runtime_error("entrada falhou para " + email);
    }
    // Throws on a missing response or any status other than 200. A 200 body without a string
    // access_token makes get throw a json exception.
    return corpo(r)["access_token"].get<std::string>();
}

httplib::Result Ambiente::ativar_cru(const std::string& token, const json& corpo) {
    return post("/functions/v1/app-ativar", corpo.dump(), {{"Authorization", "Bearer " + token}});
}

Ativado Ambiente::ativar(const std::string& email, const std::string& senha,
                         const std::string& maquina, const std::optional<std::string>& radio_id) {
    // O id que o player manda é um SHA-256; o rótulo do teste vira um.
    json pedido{{"id_maquina", cripto::sha256_hex(maquina)},
                {"nome_pc", "PC da loja"},
                {"versao_app", "0.1.0"}};
    if (radio_id) {
        pedido["radio_id"] = *radio_id;
    }
    auto r = ativar_cru(token_acesso(email, senha), pedido);
    // The body is parsed before the checks so the thrown message can carry it; with no response it
    // is null and dumps as "null".
    auto c = corpo(r);
    if (!r || r->status != 200 || c.value("resultado", "") != "ok") {
        throw std::runtime_error("ativação falhou: " + c.dump());
    }
    // These fields are read without checks once resultado is ok. A missing field is null, and
    // converting null to std::string throws.
    return Ativado{c["token_dispositivo"], c["dispositivo_id"], c["radio_id"]};
}

httplib::Result Ambiente::funcao(const std::string& nome, const std::string& token,
                                 const json& corpo) {
    return post("/functions/v1/" + nome, corpo.dump(), {{"Authorization", "Bearer " + token}});
}

std::string Ambiente::criar_conta(const std::string& email, const std::string& senha,
                                  const std::vector<std::string>& radios) {
    auto criada = backend_->contas.criar(email, senha, radios);
    if (!criada) {
        throw std::runtime_error(criada.erro().mensagem);
    }
    // Returns the first radio's id, or an empty string when the account was created with no
    // radios.
    return criada->radios.empty() ? std::string() : criada->radios.front().id;
}

fs::path Ambiente::montar_pasta(const std::string& nome, std::vector<FaixaDeTeste>& faixas,
                                std::size_t quantidade) {
    fs::path pasta = pasta_ / nome;
    fs::create_directories(pasta);
    // Track i gets type tipos[i % 5], so the default three tracks are musica, musica_marca and
    // comercial, and five or more cover every type.
    static const char* tipos[] = {"musica", "musica_marca", "comercial", "vinheta", "aviso"};
    // faixas is cleared first, so it ends up holding exactly the tracks of this folder.
    faixas.clear();
    for (std::size_t i = 0; i < quantidade; ++i) {
        // Each file is 37 bytes longer than the one before it: 1000, 1037 and 1074 bytes for the
        // default three.
        auto aleatorio = cripto::bytes_aleatorios(1000 + 37 * i);
        FaixaDeTeste f{cripto::uuid_v4(), tipos[i % 5],
                       std::string(aleatorio.begin(), aleatorio.end())};
        // The file is named <id>.opus, and the manifest written afterwards holds the SHA-256 of
        // these same bytes.
        std::ofstream(pasta / (f.id + ".opus"), std::ios::binary) << f.bytes;
        faixas.push_back(f);
    }
    std::ofstream(pasta / "manifesto.json") << manifesto_minimo(faixas).dump(2);
    return pasta;
}

std::int64_t Ambiente::publicar(const std::string& radio_id, std::vector<FaixaDeTeste>& faixas,
                                std::size_t quantidade) {
    // A new folder name on each call lets one test publish several times; the returned version is
    // the one the backend assigned.
    auto pasta = montar_pasta("pub-" + cripto::uuid_v4(), faixas, quantidade);
    auto radio = backend_->contas.radio(radio_id);
    // A failed lookup and a lookup that found no radio both throw.
    if (!radio || !radio.valor()) {
        throw std::runtime_error("rádio desconhecida no teste");
    }
    auto pub = backend_->publicacoes.publicar(*radio.valor(), pasta);
    if (!pub) {
        throw std::runtime_error(pub.erro().mensagem);
    }
    return pub->versao;
}

// Returns null both for no response and for a body that is not JSON, because parse runs with
// exceptions off and yields a discarded value instead.
json corpo(const httplib::Result& r) {
    if (!r) {
        return json();
    }
    auto c = json::parse(r->body, nullptr, false);
    return c.is_discarded() ? json() : c;
}

// Every track gets a fixed 30000 ms duration and a title made from the first four characters of
// its id; the radio block and the version are fixed values.
json manifesto_minimo(const std::vector<FaixaDeTeste>& faixas) {
    json lista = json::array();
    for (const auto& f : faixas) {
        lista.push_back({{"id", f.id},
                         {"tipo", f.tipo},
                         {"titulo", "Faixa " + f.id.substr(0, 4)},
                         {"duracao_ms", 30000},
                         {"sha256_opus", cripto::sha256_hex(f.bytes)}});
    }
    return json{
        {"formato", 1},
        {"radio",
         {{"id", "x"}, {"slug", "teste"}, {"nome", "Teste"}, {"cores", {"#112233", "#445566"}}}},
        {"versao", 1},
        {"gerado_em", "2026-01-01T00:00:00Z"},
        {"regras", json::object()},
        {"faixas", lista}};
}

} // namespace zafo::backend::teste
