/*
 * Builds the bridge's HTTP routes on top of http::ServidorHttp. `triar` checks Host, Origin and
 * the token using only the request head, then picks one of four outcomes: an immediate answer, a
 * worker on the common or reserved queue, an event stream, or a static resource. Workers call
 * `atender`, which exchanges one-time codes for the token, issues new codes, moves the turn to
 * play between pages, or runs catalog commands; main-thread commands run through `na_principal`
 * with a deadline. Event streams and the /vez routes share `vez`, `pediram_vez` and
 * `proximo_ouvinte` under `trava_vez`. `iniciar` fills in the token, port and policy before
 * `comecar` starts the server threads.
 */
#include "ponte/servidor_ponte.hpp"

#include "base/guarda.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "ponte/codigos.hpp"
#include "ponte/recursos.hpp"
#include "ponte/seguranca.hpp"
#include "ponte/servidor_http.hpp"
#include "ponte/vez.hpp"

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace zafo::ponte {
namespace {

// A stream that has written nothing for this long sends a comment line so the connection stays
// alive.
constexpr auto INTERVALO_VIVO = std::chrono::seconds(15);
// De quanto em quanto um fluxo parado olha se a página ainda está lá: a vez
// de tocar passa adiante logo depois que a dona some.
constexpr auto FATIA_FLUXO = std::chrono::milliseconds(100);
// Goes into `limites.trabalhadores`, which is the number of threads serving the common queue.
constexpr std::size_t TRABALHADORES = 16;

using http::Destino;
using http::Fila;
using http::Pedido;
using http::RespostaHttp;
using http::Triagem;

RespostaHttp recusa(int status, std::string texto) {
    return RespostaHttp::texto(status, std::move(texto));
}

// A triage that needs no body: the HTTP loop sends `r` itself without involving a worker.
Triagem responder(RespostaHttp r) {
    return Triagem{Destino::Responder, std::move(r)};
}

// A header match alone is enough: any `accept-encoding` value that contains "gzip" counts, with no
// check of q-values.
bool aceita_gzip(const Pedido& req) {
    for (const auto& [nome, valor] : req.cabecalhos) {
        if (nome == "accept-encoding" && valor.find("gzip") != std::string::npos) {
            return true;
        }
    }
    return false;
}

RespostaHttp com_conteudo(std::string corpo, std::string tipo) {
    RespostaHttp r;
    r.cabecalhos.emplace_back("Content-Type", std::move(tipo));
    r.corpo = std::move(corpo);
    return r;
}

// Turns a command's Resposta into HTTP. Only the refusal and failure cases change the status.
// Every case gets `Cache-Control: no-store`.
RespostaHttp escrever_resposta(Resposta resposta) {
    RespostaHttp res;
    switch (resposta.tipo) {
    case Resposta::Tipo::Bytes:
        res = com_conteudo(std::move(resposta.bytes), "application/octet-stream");
        break;
    case Resposta::Tipo::Partes:
        res = com_conteudo({}, "application/octet-stream");
        res.partes = std::move(resposta.partes);
        // The worker calls this only when reading a part fails before the head has been sent. The
        // error text then goes out as a JSON refusal with its own head, instead of a truncated
        // body.
        res.partes->recusar = [](const std::string& erro) {
            return escrever_resposta(Resposta::recusa(Json(erro)));
        };
        break;
    case Resposta::Tipo::Recusa:
        res = com_conteudo(resposta.json.dump(), "application/json");
        res.status = STATUS_RECUSA_COMANDO;
        break;
    case Resposta::Tipo::Falha:
        res = com_conteudo(resposta.json.dump(), "application/json");
        res.status = STATUS_FALHA_INTERNA;
        break;
    case Resposta::Tipo::Json:
        // Um resultado que não vira JSON (texto inválido, por exemplo) é recusa em texto.
        try {
            res = com_conteudo(resposta.json.dump(), "application/json");
        } catch (const nlohmann::json::exception& e) {
            // The library's message is itself dumped with `replace`, so invalid bytes become
            // U+FFFD and this second dump cannot throw the same way.
            res = com_conteudo(
                Json(std::string(e.what())).dump(-1, ' ', false, Json::error_handler_t::replace),
                "application/json");
            res.status = STATUS_RECUSA_COMANDO;
        }
        break;
    }
    res.cabecalhos.emplace_back("Cache-Control", "no-store");
    return res;
}

// The same text serves an exception inside the command and a failure of the bridge code around it.
Json texto_falha_interna(const std::string& nome) {
    return Json("o comando " + nome + " falhou por um erro interno");
}

// Roda o comando; o que ele lançar vira a resposta 500, com a linha no registro.
Resposta executar_guardado(const Comando& cmd, const Json& args, const std::string& nome) {
    return guardar(
        log::ALVO_LIB, "comando " + nome, [&] { return cmd.executar(args); },
        [&](const std::string&) { return Resposta::falha_interna(texto_falha_interna(nome)); });
}

constexpr std::string_view PREFIXO_IPC = "/ipc/";
constexpr std::string_view ROTA_SESSAO = "/sessao";
constexpr std::string_view ROTA_CODIGO = "/sessao/codigo";
constexpr std::string_view ROTA_CEDER = "/vez/ceder";
constexpr std::string_view ROTA_DESFAZER = "/vez/desfazer";

bool rota_da_vez(std::string_view caminho) {
    return caminho == ROTA_CEDER || caminho == ROTA_DESFAZER;
}

// Only these three paths open a stream; triar also requires GET or HEAD for them.
bool rota_de_fluxo(std::string_view caminho) {
    return caminho == "/eventos" || caminho == "/eventos/tocar" || caminho == "/eventos/reserva";
}

// A vez que o fluxo pede (nenhuma no /eventos simples).
std::optional<Prioridade> vez_pedida(std::string_view caminho) {
    if (caminho == "/eventos/tocar") {
        return Prioridade::tocar;
    }
    if (caminho == "/eventos/reserva") {
        return Prioridade::reserva;
    }
    return std::nullopt;
}

// For example, `tocador` gives "<origin>/?papel=tocador#c=<code>" in `url_pagina`, while `unica`
// gives "<origin>/#c=<code>".
const char* parametro_papel(PapelPagina papel) {
    switch (papel) {
    case PapelPagina::tocador:
        return "?papel=tocador";
    case PapelPagina::telas:
        return "?papel=telas";
    case PapelPagina::unica:
        break;
    }
    return "";
}

} // namespace

// A vez de um comando na thread principal: quem chega primeiro, a tarefa
// (começa a rodar) ou o pedido (desiste no prazo), decide.
struct VezNaPrincipal {
    // `estado` leaves Esperando only once. If the task wins it becomes Rodando and the promise is
    // set. If the waiting request wins it becomes Abandonada and the task does nothing.
    enum Estado { Esperando, Rodando, Abandonada };
    std::atomic<Estado> estado{Esperando};
    std::promise<Resposta> resposta;
};

struct ServidorPonte::Impl {
    const Catalogo& catalogo;
    Eventos& eventos;
    NaPrincipal na_principal;
    std::string backend_url;
    std::unique_ptr<http::ServidorHttp> servidor;
    std::string token;
    int porta = 0;
    std::string politica;
    // Replaced by `iniciar` with the value it receives.
    std::chrono::milliseconds prazo_principal = PRAZO_PRINCIPAL;
    CodigosDeUsoUnico codigos;
    // A vez de tocar e os ouvintes que a pediram, pelo número de cada um.
    std::mutex trava_vez;
    VezDeTocar vez;
    // Only listeners that asked for a turn are here, so `avisar` can find the stream that should
    // receive each notice.
    std::map<std::uint64_t, std::shared_ptr<Eventos::Ouvinte>> pediram_vez;
    // Starts at 1 and only grows under `trava_vez`, so two streams never share a number.
    std::uint64_t proximo_ouvinte = 1;

    Impl(const Catalogo& c, Eventos& e, NaPrincipal n, std::string b)
        : catalogo(c), eventos(e), na_principal(std::move(n)), backend_url(std::move(b)) {}

    // /sessao is left out on purpose: it is the route that hands out the token, in exchange for a
    // one-time code.
    static bool rota_protegida(const std::string& caminho) {
        return caminho.rfind(PREFIXO_IPC, 0) == 0 || rota_de_fluxo(caminho) ||
               caminho == ROTA_CODIGO || rota_da_vez(caminho);
    }

    // Tudo o que decide se o pedido segue, só com a cabeça: nenhum byte do
    // corpo foi lido ainda.
    Triagem triar(const Pedido& req) const {
        // Repetitions are checked before the value is read, because `unico` alone cannot tell one
        // copy from several.
        if (req.quantos("host") > 1) {
            return responder(recusa(400, "Host repetido"));
        }
        if (!host_valido(req.unico("host").value_or(""), porta)) {
            return responder(recusa(403, "host não permitido"));
        }
        if (req.quantos("origin") > 1 || req.quantos("authorization") > 1) {
            return responder(recusa(400, "cabeçalho repetido"));
        }
        if (!origem_valida(req.unico("origin"), porta)) {
            return responder(recusa(403, "origem não permitida"));
        }
        // Authorization is checked before routing, so an unauthenticated request to a protected
        // path never reaches a worker.
        if (rota_protegida(req.caminho) &&
            !autorizacao_valida(req.unico("authorization").value_or(""), token)) {
            return responder(recusa(401, "token ausente ou inválido"));
        }
        const bool leitura = req.metodo == "GET" || req.metodo == "HEAD";
        // Example: POST "/ipc/abrir" passes every test and goes to a worker. "/ipc/a/b" has a '/'
        // after the prefix, so it falls through to the 404 at the end.
        if (req.metodo == "POST" && req.caminho.rfind(PREFIXO_IPC, 0) == 0 &&
            req.caminho.size() > PREFIXO_IPC.size() &&
            req.caminho.find('/', PREFIXO_IPC.size()) == std::string::npos) {
            const Comando* cmd =
                catalogo.achar(std::string_view(req.caminho).substr(PREFIXO_IPC.size()));
            // An unknown name still goes to the common queue; `preparar` refuses it later, once
            // the body has been read.
            const bool faixas = cmd && cmd->onde == Onde::Faixas;
            return Triagem{Destino::Trabalhador, {}, faixas ? Fila::Reservada : Fila::Comum};
        }
        if (req.metodo == "POST" && (req.caminho == ROTA_SESSAO || req.caminho == ROTA_CODIGO ||
                                     rota_da_vez(req.caminho))) {
            return Triagem{Destino::Trabalhador, {}, Fila::Comum};
        }
        // The stream head is decided here; the body and the socket then belong to the stream's
        // thread.
        if (leitura && rota_de_fluxo(req.caminho)) {
            RespostaHttp cabeca;
            cabeca.cabecalhos = {{"Content-Type", "text/event-stream"},
                                 {"Cache-Control", "no-store"}};
            return Triagem{Destino::Fluxo, std::move(cabeca), Fila::Comum};
        }
        // Any other GET or HEAD is a static resource or a 404; every method not matched above is a
        // 404.
        if (leitura) {
            return responder(recurso(req));
        }
        return responder(recusa(404, "não encontrado"));
    }

    // Only paths that triar sent to a worker arrive here, so anything that is not a session or
    // turn route is an /ipc/ command.
    RespostaHttp atender(const Pedido& req) {
        if (req.caminho == ROTA_SESSAO) {
            return trocar_codigo(req);
        }
        if (req.caminho == ROTA_CODIGO) {
            return emitir_codigo();
        }
        if (rota_da_vez(req.caminho)) {
            return mudar_vez(req);
        }
        return comando(req);
    }

    // O código de uso único vale o token uma vez; qualquer outra coisa, nada.
    RespostaHttp trocar_codigo(const Pedido& req) {
        auto corpo = analisar_json<Json>(req.corpo);
        const Json* codigo = corpo && corpo.valor().is_object() && corpo.valor().contains("codigo")
                                 ? &corpo.valor()["codigo"]
                                 : nullptr;
        if (!codigo || !codigo->is_string()) {
            return recusa(400, "falta o código da página");
        }
        // `usar` succeeds once per valid code; a second use or an expired code gets 403 and no
        // token.
        if (!codigos.usar(codigo->get<std::string>(), std::chrono::steady_clock::now())) {
            return recusa(403, "código vencido ou já usado");
        }
        return escrever_resposta(Resposta::ok(Json{{"token", token}}));
    }

    // {"ouvinte"}: o número que o aviso de vez deu à página que cede (ou que
    // desfaz a cessão dela) → {"feito": bool}.
    RespostaHttp mudar_vez(const Pedido& req) {
        auto corpo = analisar_json<Json>(req.corpo);
        const Json* ouvinte =
            corpo && corpo.valor().is_object() && corpo.valor().contains("ouvinte")
                ? &corpo.valor()["ouvinte"]
                : nullptr;
        // A negative, fractional or string number is rejected; only unsigned integers match the
        // numbers handed out by `pedir_vez`.
        if (!ouvinte || !ouvinte->is_number_unsigned()) {
            return recusa(400, "falta o número do ouvinte");
        }
        const bool ceder = req.caminho == ROTA_CEDER;
        const auto numero = ouvinte->get<std::uint64_t>();
        std::lock_guard guarda(trava_vez);
        // The lock is held until the notices are sent, so two concurrent changes cannot reach the
        // pages in the wrong order.
        auto avisos = ceder ? vez.ceder(numero) : vez.desfazer_cessao(numero);
        if (!avisos.empty()) {
            log::alvo(log::ALVO_LIB)
                ->info(ceder ? "a página que tocava cedeu a vez à sucessora"
                             : "a sucessora não assumiu: a vez voltou à página de antes");
        }
        avisar(avisos);
        // `feito` is false when nothing changed, for example when the number does not hold the
        // turn.
        return escrever_resposta(Resposta::ok(Json{{"feito", !avisos.empty()}}));
    }

    RespostaHttp emitir_codigo() {
        auto codigo = codigos.emitir(std::chrono::steady_clock::now());
        if (!codigo) {
            return recusa(500, "não consegui gerar o código: " + codigo.erro());
        }
        return escrever_resposta(Resposta::ok(Json{{"codigo", codigo.valor()}}));
    }

    RespostaHttp comando(const Pedido& req) {
        // The prefix is there because triar only sends /ipc/ paths down this route.
        const std::string nome = req.caminho.substr(PREFIXO_IPC.size());
        std::optional<RespostaHttp> res;
        // If anything throws, `res` stays empty and the answer becomes the generic internal
        // failure for the command.
        bool ok = guardar(log::ALVO_LIB, "ponte no comando " + nome,
                          [&] { res = atender_comando(nome, req); });
        if (!ok || !res) {
            return escrever_resposta(Resposta::falha_interna(texto_falha_interna(nome)));
        }
        return std::move(*res);
    }

    RespostaHttp atender_comando(const std::string& nome, const Pedido& req) {
        Json args = Json::object();
        // An empty body is the same as `{}`.
        if (!req.corpo.empty()) {
            auto analisado = analisar_json<Json>(req.corpo);
            if (!analisado) {
                return recusa(400,
                              "o corpo de " + nome + " não é JSON válido: " + analisado.erro());
            }
            args = std::move(analisado.valor());
        }
        // O leitor acima fica com o último de dois membros iguais; nenhum comando os aceita.
        if (auto repetido = json::membro_repetido(req.corpo)) {
            return recusa(400, "o corpo de " + nome + " repete o membro " + *repetido);
        }
        // The catalog either refuses with its own status and text or returns the command to run.
        auto preparado = catalogo.preparar(nome, args);
        if (auto* r = std::get_if<RecusaPonte>(&preparado)) {
            return recusa(r->status, r->texto);
        }
        const Comando& cmd = *std::get<const Comando*>(preparado);
        // Commands that are not for the main thread run here on the worker thread itself.
        if (cmd.onde != Onde::Principal) {
            return escrever_resposta(executar_guardado(cmd, args, nome));
        }
        return na_principal_com_prazo(cmd, std::move(args), nome);
    }

    // Comandos curtos da thread principal: a ponte espera a vez deles até
    // `prazo_principal`. Uma janela parada não prende o trabalhador: passado
    // o prazo, o comando que ainda não começou não roda mais e a página
    // recebe uma recusa; o que já começou é esperado até o fim. A tarefa
    // leva cópias de tudo o que usa: o pedido pode acabar antes dela.
    RespostaHttp na_principal_com_prazo(const Comando& cmd, Json args, const std::string& nome) {
        // Shared between the task and this request, so whichever one finishes last frees the
        // state.
        auto vez = std::make_shared<VezNaPrincipal>();
        auto futuro = vez->resposta.get_future();
        na_principal([vez, &cmd, args = std::move(args), nome] {
            auto esperando = VezNaPrincipal::Esperando;
            // If the state is already Abandonada, this compare fails and the command never runs.
            if (vez->estado.compare_exchange_strong(esperando, VezNaPrincipal::Rodando)) {
                vez->resposta.set_value(executar_guardado(cmd, args, nome));
            }
        });
        // Example: with a 2000 ms deadline and a window busy for 3 s, this wait times out and the
        // compare below decides the outcome.
        if (futuro.wait_for(prazo_principal) == std::future_status::ready) {
            return escrever_resposta(futuro.get());
        }
        // Failing here means the task is already Rodando: `get` then waits until the command
        // finishes.
        auto esperando = VezNaPrincipal::Esperando;
        if (vez->estado.compare_exchange_strong(esperando, VezNaPrincipal::Abandonada)) {
            log::alvo(log::ALVO_LIB)
                ->warn("o comando {} esperou a janela por {} ms e não rodou", nome,
                       prazo_principal.count());
            return recusa(STATUS_PRINCIPAL_OCUPADA,
                          "a janela não respondeu a tempo ao comando " + nome + "; tente de novo");
        }
        // The command started before the deadline ended and its answer is awaited however long it
        // takes.
        return escrever_resposta(futuro.get());
    }

    void fluxo_eventos(const Pedido& req, const http::Escrever& escrever, const http::Viva& viva) {
        // The listener is registered before the turn is requested, so the first turn notice
        // already has a stream to reach.
        auto ouvinte = eventos.ouvir();
        std::optional<std::uint64_t> numero;
        if (auto prioridade = vez_pedida(req.caminho)) {
            numero = pedir_vez(ouvinte, *prioridade);
        }
        auto ultima_escrita = std::chrono::steady_clock::now();
        while (true) {
            // Waits at most 100 ms, so `encerrado` and `viva` are checked often even with no
            // events.
            auto evento = ouvinte->proximo(FATIA_FLUXO);
            if (ouvinte->encerrado()) {
                break;
            }
            auto agora = std::chrono::steady_clock::now();
            // Example: 3 s with no events gives no write, only a check that the client is still
            // connected. After 15 s the keepalive goes out.
            if (!evento && agora - ultima_escrita < INTERVALO_VIVO) {
                if (!viva()) {
                    break;
                }
                continue;
            }
            // Sem evento no intervalo: um comentário mantém a conexão viva.
            std::string texto = evento ? std::move(*evento) : std::string(": vivo\n\n");
            // A failed write ends the stream; the turn and the listener are still released below.
            if (!escrever(texto)) {
                break;
            }
            ultima_escrita = agora;
        }
        // The turn is released before the listener is dropped, so the notices to the next page go
        // out while this stream still exists.
        if (numero) {
            deixar_vez(*numero);
        }
        eventos.deixar(ouvinte);
    }

    std::uint64_t pedir_vez(const std::shared_ptr<Eventos::Ouvinte>& ouvinte,
                            Prioridade prioridade) {
        std::lock_guard guarda(trava_vez);
        std::uint64_t numero = proximo_ouvinte++;
        pediram_vez[numero] = ouvinte;
        avisar(vez.pedir(numero, prioridade));
        return numero;
    }

    void deixar_vez(std::uint64_t numero) {
        std::lock_guard guarda(trava_vez);
        pediram_vez.erase(numero);
        // If this page held the turn, `deixar` returns notices that hand it to another page.
        auto avisos = vez.deixar(numero);
        if (!avisos.empty()) {
            log::alvo(log::ALVO_LIB)->info("a página que tocava saiu; a vez passou a outra");
        }
        avisar(avisos);
    }

    // Com `trava_vez` tomada: a ordem dos avisos é a das mudanças. O número
    // do ouvinte vai junto: é com ele que a página cede a vez.
    void avisar(const std::vector<AvisoDeVez>& avisos) {
        for (const auto& aviso : avisos) {
            // A notice for a listener that is no longer in the map is skipped.
            if (auto it = pediram_vez.find(aviso.ouvinte); it != pediram_vez.end()) {
                eventos.enviar_a(*it->second, "vez",
                                 Json{{"tocar", aviso.tocar}, {"ouvinte", aviso.ouvinte}});
            }
        }
    }

    RespostaHttp recurso(const Pedido& req) const {
        const Recurso* r = achar_recurso(req.caminho);
        if (!r) {
            return recusa(404, "não encontrado");
        }
        RespostaHttp res;
        res.cabecalhos = {{"Content-Security-Policy", politica},
                          {"X-Content-Type-Options", "nosniff"},
                          {"Cache-Control", "no-cache"},
                          {"Content-Type", std::string(r->tipo)}};
        // A client that does not accept gzip gets the resource decompressed on every request; a
        // decompression failure becomes a 500.
        if (r->gzip && !aceita_gzip(req)) {
            auto claro = descomprimir_gzip(r->dados);
            if (!claro) {
                return recusa(500, claro.erro());
            }
            res.corpo = std::move(claro.valor());
            return res;
        }
        if (r->gzip) {
            res.cabecalhos.emplace_back("Content-Encoding", "gzip");
        }
        // Compressed or plain, the stored data goes out as it is, through `corpo_fixo` instead of
        // `corpo`.
        res.corpo_fixo = r->dados;
        return res;
    }

    // The routes capture `this`, so the Impl must outlive the server that calls them.
    http::Rotas rotas() {
        http::Rotas r;
        r.triar = [this](const Pedido& req) { return triar(req); };
        r.atender = [this](const Pedido& req) { return atender(req); };
        r.fluxo = [this](const Pedido& req, const http::Escrever& escrever,
                         const http::Viva& viva) { fluxo_eventos(req, escrever, viva); };
        return r;
    }
};

ServidorPonte::ServidorPonte(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// `parar` returns at once if `impl_` is empty, so destruction is fine even for an object whose
// Impl is gone.
ServidorPonte::~ServidorPonte() {
    parar();
}

Resultado<std::unique_ptr<ServidorPonte>, std::string>
ServidorPonte::iniciar(const Catalogo& catalogo, Eventos& eventos, NaPrincipal na_principal,
                       const std::string& backend_url, int porta_preferida,
                       std::chrono::milliseconds prazo_principal) {
    auto impl = std::make_unique<Impl>(catalogo, eventos, std::move(na_principal), backend_url);
    impl->prazo_principal = prazo_principal;
    // The token exists before the port opens, so no request is ever checked against an empty
    // token.
    auto token = novo_token();
    if (!token) {
        return falha("não consegui gerar o token da sessão: " + token.erro());
    }
    impl->token = std::move(token.valor());
    http::Limites limites;
    limites.corpo = LIMITE_CORPO;
    limites.trabalhadores = TRABALHADORES;
    auto servidor = http::ServidorHttp::abrir(porta_preferida, limites, impl->rotas());
    if (!servidor) {
        return falha("não consegui abrir a porta local da ponte: " + servidor.erro());
    }
    impl->servidor = std::move(servidor.valor());
    // The real port comes from the open server; `host_valido`, `origem_valida` and the policy are
    // all checked against it.
    impl->porta = impl->servidor->porta();
    impl->politica = politica_conteudo(impl->porta, backend_url);
    // Port and policy are set before this call, so the server threads read them only after they
    // hold their final values.
    impl->servidor->comecar();
    return std::unique_ptr<ServidorPonte>(new ServidorPonte(std::move(impl)));
}

int ServidorPonte::porta() const {
    return impl_->porta;
}

const std::string& ServidorPonte::token() const {
    return impl_->token;
}

// Each call issues a new one-time code. On failure it logs and returns an empty string.
std::string ServidorPonte::url_pagina(PapelPagina papel) {
    auto codigo = impl_->codigos.emitir(std::chrono::steady_clock::now());
    if (!codigo) {
        log::alvo(log::ALVO_LIB)->error("não consegui gerar o código da página: {}", codigo.erro());
        return {};
    }
    return origem_da_ponte(impl_->porta) + "/" + parametro_papel(papel) + "#c=" + codigo.valor();
}

void ServidorPonte::parar() {
    if (!impl_) {
        return;
    }
    // Closing the events first makes each stream loop see `encerrado` and leave, so stopping the
    // server does not wait on open streams.
    impl_->eventos.encerrar();
    if (impl_->servidor) {
        impl_->servidor->parar();
    }
}

} // namespace zafo::ponte
