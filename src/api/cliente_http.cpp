/*
 * Wraps libcurl as a process-wide HTTP client. criar initialises libcurl and a share handle that
 * shares the DNS cache and TLS sessions, guarded by one mutex per lock kind. Compartilhado also
 * keeps a small pool of easy handles so connections survive between calls. Each call to enviar or
 * baixar borrows a handle through Easy, sets it up with configurar (timeouts, redirects, allowed
 * protocols, proxy), runs curl_easy_perform, and returns the handle reset when Easy is destroyed.
 * enviar buffers the whole body, while baixar streams pieces to Recepcao callbacks through Alvo,
 * ao_escrever and ao_progredir. erro_de_curl sorts failures into ErroRede kinds.
 */
#include "api/cliente_http.hpp"

#include "base/guarda.hpp"
#include "base/log.hpp"
#include "plataforma/proxy_sistema.hpp"

#include <array>
#include <cstdlib>
#include <curl/curl.h>
#include <mutex>
#include <vector>

namespace zafo::api {
namespace {

// Checks the lowercase name first, then the uppercase one, and treats an empty value as unset.
std::string ambiente(const char* minusculo, const char* maiusculo) {
    if (const char* v = std::getenv(minusculo); v && *v) {
        return v;
    }
    if (const char* v = std::getenv(maiusculo); v && *v) {
        return v;
    }
    return {};
}

bool comeca_com(const std::string& texto, std::string_view prefixo) {
    return texto.size() >= prefixo.size() &&
           std::equal(prefixo.begin(), prefixo.end(), texto.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// As variáveis de ambiente; sem elas, o proxy configurado no sistema.
Proxy proxy_para(const std::string& url) {
    // An address from the environment wins outright. When the system proxy is used, a NO_PROXY
    // list from the environment is still kept.
    Proxy p = proxy_do_ambiente(url);
    if (!p.endereco.empty()) {
        return p;
    }
    auto sistema = plataforma::proxy_do_sistema();
    if (!sistema) {
        return p;
    }
    p.endereco = comeca_com(url, "https://") ? sistema->https : sistema->http;
    if (p.sem_proxy.empty()) {
        p.sem_proxy = sistema->sem_proxy;
    }
    return p;
}

} // namespace

Proxy proxy_do_ambiente(const std::string& url) {
    Proxy p;
    if (comeca_com(url, "https://")) {
        p.endereco = ambiente("https_proxy", "HTTPS_PROXY");
    } else if (comeca_com(url, "http://")) {
        p.endereco = ambiente("http_proxy", "HTTP_PROXY");
    }
    if (p.endereco.empty()) {
        p.endereco = ambiente("all_proxy", "ALL_PROXY");
    }
    p.sem_proxy = ambiente("no_proxy", "NO_PROXY");
    return p;
}

// Entre threads o libcurl só sustenta o "share" de DNS e de sessões TLS: o de
// conexões não é seguro com uso simultâneo. As conexões ficam nos handles,
// cada um emprestado a uma chamada por vez e devolvido com elas abertas.
struct ClienteHttp::Compartilhado {
    CURLSH* share = nullptr;
    // One mutex per curl_lock_data value, so DNS and TLS-session locking do not block each other.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> travas;
    std::mutex trava_livres;
    std::vector<CURL*> livres;

    ~Compartilhado() {
        for (CURL* h : livres) {
            curl_easy_cleanup(h);
        }
        if (share) {
            curl_share_cleanup(share);
        }
    }

    // The access mode libcurl passes (shared or exclusive) is ignored, and every lock is taken
    // exclusively.
    static void travar(CURL*, curl_lock_data dado, curl_lock_access, void* usuario) {
        static_cast<Compartilhado*>(usuario)->travas[dado].lock();
    }
    static void destravar(CURL*, curl_lock_data dado, void* usuario) {
        static_cast<Compartilhado*>(usuario)->travas[dado].unlock();
    }

    // The pool lock is held only while popping a handle; curl_easy_init runs outside it. The
    // result can be null, and Easy users check for that.
    CURL* emprestar() {
        {
            std::lock_guard trava(trava_livres);
            if (!livres.empty()) {
                CURL* h = livres.back();
                livres.pop_back();
                return h;
            }
        }
        return curl_easy_init();
    }

    // Sem as opções da chamada (ponteiros para a pilha dela), com as conexões.
    void devolver(CURL* h) {
        // The reset happens before taking the pool lock. It clears every option that pointed into
        // the finished call, such as the header list and the error buffer, so the next borrower
        // cannot reach freed memory.
        curl_easy_reset(h);
        std::lock_guard trava(trava_livres);
        // At most MAXIMO_LIVRES idle handles are kept. An extra handle is cleaned up, which closes
        // its connections.
        if (livres.size() < MAXIMO_LIVRES) {
            livres.push_back(h);
            return;
        }
        curl_easy_cleanup(h);
    }

    // Chamadas simultâneas no programa: sincronização, sinal de vida, comandos.
    static constexpr std::size_t MAXIMO_LIVRES = 4;
};

namespace {

// A non-null corpo selects buffering (enviar); otherwise recepcao receives the data (baixar).
// comecou records that ao_comecar has already run. parou records that a callback or an exception
// stopped the transfer, which lets baixar report Interrompido instead of curl's own error.
struct Alvo {
    std::string* corpo = nullptr;
    const ClienteHttp::Recepcao* recepcao = nullptr;
    CURL* curl = nullptr;
    bool comecou = false;
    bool parou = false;
};

// Status and Content-Length are read on the first chunk because the headers are complete by then.
// tamanho stays -1 when no length was announced.
size_t receber(Alvo* alvo, char* dados, size_t n) {
    if (alvo->corpo) {
        alvo->corpo->append(dados, n);
        return n;
    }
    if (!alvo->comecou) {
        alvo->comecou = true;
        long status = 0;
        curl_off_t tamanho = -1;
        curl_easy_getinfo(alvo->curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(alvo->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &tamanho);
        if (alvo->recepcao->ao_comecar && !alvo->recepcao->ao_comecar(status, tamanho)) {
            alvo->parou = true;
            // Returning CURL_WRITEFUNC_ERROR makes curl_easy_perform fail, and parou makes baixar
            // report that failure as Interrompido.
            return CURL_WRITEFUNC_ERROR;
        }
    }
    if (!alvo->recepcao->ao_receber(dados, n)) {
        alvo->parou = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// Chamado de dentro do libcurl (C): nada pode lançar daqui para fora.
size_t ao_escrever(char* dados, size_t, size_t n, void* usuario) {
    auto* alvo = static_cast<Alvo*>(usuario);
    // guardar's second lambda supplies the return value when the first one throws. Here it aborts
    // the transfer and marks it as stopped.
    return guardar(
        log::ALVO_API, "recepção da resposta", [&] { return receber(alvo, dados, n); },
        [&](const std::string&) -> size_t {
            alvo->parou = true;
            return CURL_WRITEFUNC_ERROR;
        });
}

// Chamado de dentro do libcurl (C) também com a conexão parada; não zero para.
int ao_progredir(void* usuario, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* alvo = static_cast<Alvo*>(usuario);
    bool seguir = guardar(
        log::ALVO_API, "progresso da recepção", [&] { return alvo->recepcao->continuar(); },
        [](const std::string&) { return false; });
    // parou is sticky: a later true from continuar does not clear a stop recorded by the write
    // callback.
    alvo->parou = alvo->parou || !seguir;
    return seguir ? 0 : 1;
}

// Holds a borrowed handle for one call and, on every return path, hands it back to the pool and
// frees the header list. devolver runs first, so the reset clears the header option before the
// list is freed.
struct Easy {
    explicit Easy(ClienteHttp::Compartilhado& c) : dono(c), h(c.emprestar()) {}
    ~Easy() {
        if (h) {
            dono.devolver(h);
        }
        curl_slist_free_all(cabecalhos);
    }
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;

    ClienteHttp::Compartilhado& dono;
    CURL* h;
    curl_slist* cabecalhos = nullptr;
};

// recebeu_status means a status code was read. A timeout after the headers gives CorpoIncompleto;
// the same timeout before any response gives SemResposta.
ErroRede erro_de_curl(CURLcode codigo, const char* detalhe, bool recebeu_status) {
    std::string texto = curl_easy_strerror(codigo);
    if (detalhe && *detalhe) {
        texto += ": ";
        texto += detalhe;
    }
    // Corpo cortado depois do cabeçalho: a resposta existiu mas não veio inteira.
    bool corpo =
        recebeu_status && (codigo == CURLE_PARTIAL_FILE || codigo == CURLE_RECV_ERROR ||
                           codigo == CURLE_OPERATION_TIMEDOUT || codigo == CURLE_GOT_NOTHING ||
                           codigo == CURLE_BAD_CONTENT_ENCODING || codigo == CURLE_HTTP2_STREAM);
    return {corpo ? ErroRede::Tipo::CorpoIncompleto : ErroRede::Tipo::SemResposta, texto};
}

} // namespace

ClienteHttp::ClienteHttp(std::string agente, Limites limites, std::unique_ptr<Compartilhado> c)
    : agente_(std::move(agente)), limites_(limites), compartilhado_(std::move(c)) {}

ClienteHttp::~ClienteHttp() = default;

Resultado<std::unique_ptr<ClienteHttp>, std::string>
ClienteHttp::criar(const std::string& versao_app, Limites limites) {
    // Seguro chamar mais de uma vez; o libcurl conta as chamadas.
    if (CURLcode r = curl_global_init(CURL_GLOBAL_DEFAULT); r != CURLE_OK) {
        return falha(std::string(curl_easy_strerror(r)));
    }
    auto c = std::make_unique<Compartilhado>();
    c->share = curl_share_init();
    if (!c->share) {
        return falha(std::string("curl_share_init falhou"));
    }
    // The user data is the Compartilhado that owns the share handle. It outlives the share because
    // ~Compartilhado cleans the share up before its mutexes are destroyed.
    curl_share_setopt(c->share, CURLSHOPT_LOCKFUNC, &Compartilhado::travar);
    curl_share_setopt(c->share, CURLSHOPT_UNLOCKFUNC, &Compartilhado::destravar);
    curl_share_setopt(c->share, CURLSHOPT_USERDATA, c.get());
    // An early return here destroys c, and its destructor cleans up the share handle created
    // above.
    for (auto dado : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
        if (CURLSHcode r = curl_share_setopt(c->share, CURLSHOPT_SHARE, dado); r != CURLSHE_OK) {
            return falha(std::string(curl_share_strerror(r)));
        }
    }
    return std::unique_ptr<ClienteHttp>(
        new ClienteHttp("ZafoPlayer/" + versao_app, limites, std::move(c)));
}

namespace {

void configurar(CURL* h, const std::string& url, const std::string& agente, CURLSH* share,
                long limite_total_ms, long limite_conexao_ms, bool so_https) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, share);
    curl_easy_setopt(h, CURLOPT_USERAGENT, agente.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limite_total_ms);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limite_conexao_ms);
    // Allows up to 10 redirects. The same protocol list applies to redirects, so so_https also
    // refuses a redirect to http.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Keeps libcurl from using signals for timeouts, which matters when calls run on several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    const char* protocolos = so_https ? "https" : "http,https";
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocolos);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocolos);
    // An empty string asks libcurl for every encoding it supports and makes it decompress the
    // body.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    Proxy proxy = proxy_para(url);
    // An empty address is still set on purpose: libcurl then uses no proxy at all instead of
    // reading the environment on its own.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.endereco.c_str());
    if (!proxy.sem_proxy.empty()) {
        curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.sem_proxy.c_str());
    }
}

} // namespace

Resultado<RespostaHttp, ErroRede> ClienteHttp::enviar(const PedidoHttp& pedido) const {
    Easy e(*compartilhado_);
    if (!e.h) {
        return falha(ErroRede{ErroRede::Tipo::SemResposta, "curl_easy_init falhou"});
    }
    configurar(e.h, pedido.url, agente_, compartilhado_->share,
               static_cast<long>(limites_.total.count()),
               static_cast<long>(limites_.conexao.count()), pedido.so_https);
    // The default Accept header goes first, and the caller's headers follow it.
    e.cabecalhos = curl_slist_append(e.cabecalhos, "Accept: */*");
    for (const auto& [nome, valor] : pedido.cabecalhos) {
        std::string linha;
        linha.append(nome).append(": ").append(valor);
        e.cabecalhos = curl_slist_append(e.cabecalhos, linha.c_str());
    }
    curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.cabecalhos);
    // Only "POST" sends the body, which libcurl reads in place during the call. Any other method
    // except GET is sent as a custom verb without a body.
    if (pedido.metodo == "POST") {
        curl_easy_setopt(e.h, CURLOPT_POST, 1L);
        curl_easy_setopt(e.h, CURLOPT_POSTFIELDS, pedido.corpo.data());
        curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(pedido.corpo.size()));
    } else if (pedido.metodo != "GET") {
        curl_easy_setopt(e.h, CURLOPT_CUSTOMREQUEST, pedido.metodo.c_str());
    }
    RespostaHttp resposta;
    // Passing a non-null corpo puts ao_escrever into buffering mode.
    Alvo alvo{&resposta.corpo, nullptr, e.h};
    curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, &ao_escrever);
    curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &alvo);
    // libcurl fills this buffer on failure. The zero fill makes it an empty string when no detail
    // was written.
    char detalhe[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, detalhe);
    CURLcode r = curl_easy_perform(e.h);
    // The status is read even after a failure, so erro_de_curl can tell a cut-off body from no
    // response at all.
    curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &resposta.status);
    if (r != CURLE_OK) {
        return falha(erro_de_curl(r, detalhe, resposta.status != 0));
    }
    return resposta;
}

Resultado<long, ErroRede> ClienteHttp::baixar(const std::string& url,
                                              std::chrono::milliseconds limite_total,
                                              const Recepcao& recepcao,
                                              std::chrono::seconds limite_parado) const {
    Easy e(*compartilhado_);
    if (!e.h) {
        return falha(ErroRede{ErroRede::Tipo::SemResposta, "curl_easy_init falhou"});
    }
    // The total limit comes from the argument, not from limites_.total. The connection limit still
    // comes from the client.
    configurar(e.h, url, agente_, compartilhado_->share, static_cast<long>(limite_total.count()),
               static_cast<long>(limites_.conexao.count()), recepcao.so_https);
    e.cabecalhos = curl_slist_append(e.cabecalhos, "Accept: */*");
    curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.cabecalhos);
    // Arquivos de vários MiB: pedaços maiores, menos chamadas.
    curl_easy_setopt(e.h, CURLOPT_BUFFERSIZE, 256L * 1024);
    // A zero or negative value leaves stall detection off. With 30 s, fewer than 1 byte/s for 30 s
    // aborts the transfer.
    if (limite_parado.count() > 0) {
        curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limite_parado.count()));
    }
    Alvo alvo{nullptr, &recepcao, e.h};
    curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, &ao_escrever);
    curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &alvo);
    // The progress callback is only installed when continuar is given, and NOPROGRESS 0 is what
    // turns it on.
    if (recepcao.continuar) {
        curl_easy_setopt(e.h, CURLOPT_XFERINFOFUNCTION, &ao_progredir);
        curl_easy_setopt(e.h, CURLOPT_XFERINFODATA, &alvo);
        curl_easy_setopt(e.h, CURLOPT_NOPROGRESS, 0L);
    }
    char detalhe[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, detalhe);
    CURLcode r = curl_easy_perform(e.h);
    long status = 0;
    curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
    // parou is checked before r, so a stop requested by the receiver is reported as Interrompido
    // and not as curl's write or abort error.
    if (alvo.parou) {
        return falha(ErroRede{ErroRede::Tipo::Interrompido, "transferência interrompida"});
    }
    if (r != CURLE_OK) {
        return falha(erro_de_curl(r, detalhe, status != 0));
    }
    // Corpo vazio: avisa o começo mesmo assim.
    if (!alvo.comecou && recepcao.ao_comecar && !recepcao.ao_comecar(status, 0)) {
        return falha(ErroRede{ErroRede::Tipo::Interrompido, "transferência interrompida"});
    }
    // Any status is returned as success, including 4xx and 5xx, so the caller has to check it.
    return status;
}

} // namespace zafo::api
