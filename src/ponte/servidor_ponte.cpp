#include "ponte/servidor_ponte.hpp"

#include "base/guarda.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "ponte/recursos.hpp"
#include "ponte/seguranca.hpp"

#include <future>
#include <httplib.h>
#include <thread>

namespace zafo::ponte {
namespace {

constexpr auto INTERVALO_VIVO = std::chrono::seconds(15);
constexpr std::size_t TRABALHADORES = 16;

void recusar(httplib::Response& res, int status, const std::string& texto) {
    res.status = status;
    res.set_content(texto, "text/plain; charset=utf-8");
}

std::optional<std::string> cabecalho(const httplib::Request& req, const char* nome) {
    if (!req.has_header(nome)) {
        return std::nullopt;
    }
    return req.get_header_value(nome);
}

bool aceita_gzip(const httplib::Request& req) {
    return req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
}

void escrever_resposta(httplib::Response& res, Resposta resposta) {
    res.set_header("Cache-Control", "no-store");
    switch (resposta.tipo) {
    case Resposta::Tipo::Bytes:
        res.body = std::move(resposta.bytes);
        res.set_header("Content-Type", "application/octet-stream");
        return;
    case Resposta::Tipo::Recusa:
        res.status = STATUS_RECUSA_COMANDO;
        res.set_content(resposta.json.dump(), "application/json");
        return;
    case Resposta::Tipo::Falha:
        res.status = STATUS_FALHA_INTERNA;
        res.set_content(resposta.json.dump(), "application/json");
        return;
    case Resposta::Tipo::Json:
        break;
    }
    // Um resultado que não vira JSON (texto inválido, por exemplo) é recusa em texto.
    try {
        res.set_content(resposta.json.dump(), "application/json");
    } catch (const nlohmann::json::exception& e) {
        res.status = STATUS_RECUSA_COMANDO;
        res.set_content(
            Json(std::string(e.what())).dump(-1, ' ', false, Json::error_handler_t::replace),
            "application/json");
    }
}

Json texto_falha_interna(const std::string& nome) {
    return Json("o comando " + nome + " falhou por um erro interno");
}

// Roda o comando; o que ele lançar vira a resposta 500, com a linha no registro.
Resposta executar_guardado(const Comando& cmd, const Json& args, const std::string& nome) {
    return guardar(
        log::ALVO_LIB, "comando " + nome, [&] { return cmd.executar(args); },
        [&](const std::string&) { return Resposta::falha_interna(texto_falha_interna(nome)); });
}

} // namespace

struct ServidorPonte::Impl {
    const Catalogo& catalogo;
    Eventos& eventos;
    NaPrincipal na_principal;
    std::string backend_url;
    httplib::Server servidor;
    std::string token;
    int porta = 0;
    std::string politica;
    std::thread escuta;

    Impl(const Catalogo& c, Eventos& e, NaPrincipal n, std::string b)
        : catalogo(c), eventos(e), na_principal(std::move(n)), backend_url(std::move(b)) {}

    bool rota_protegida(const std::string& caminho) const {
        return caminho.rfind("/ipc/", 0) == 0 || caminho == "/eventos";
    }

    httplib::Server::HandlerResponse conferir(const httplib::Request& req, httplib::Response& res) {
        if (!host_valido(req.get_header_value("Host"), porta)) {
            recusar(res, 403, "host não permitido");
            return httplib::Server::HandlerResponse::Handled;
        }
        auto origem = cabecalho(req, "Origin");
        if (!origem_valida(origem ? std::optional<std::string_view>(*origem) : std::nullopt,
                           porta)) {
            recusar(res, 403, "origem não permitida");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (rota_protegida(req.path) &&
            !autorizacao_valida(req.get_header_value("Authorization"), token)) {
            recusar(res, 401, "token ausente ou inválido");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    void comando(const httplib::Request& req, httplib::Response& res) {
        const std::string nome = req.matches[1];
        bool ok = guardar(log::ALVO_LIB, "ponte no comando " + nome,
                          [&] { atender_comando(nome, req, res); });
        if (!ok) {
            escrever_resposta(res, Resposta::falha_interna(texto_falha_interna(nome)));
        }
    }

    void atender_comando(const std::string& nome, const httplib::Request& req,
                         httplib::Response& res) {
        Json args = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
        if (args.is_discarded()) {
            recusar(res, 400, "o corpo de " + nome + " não é JSON válido");
            return;
        }
        // O leitor acima fica com o último de dois membros iguais; nenhum comando os aceita.
        if (auto repetido = json::membro_repetido(req.body)) {
            recusar(res, 400, "o corpo de " + nome + " repete o membro " + *repetido);
            return;
        }
        auto preparado = catalogo.preparar(nome, args);
        if (auto* recusa = std::get_if<RecusaPonte>(&preparado)) {
            recusar(res, recusa->status, recusa->texto);
            return;
        }
        const Comando& cmd = *std::get<const Comando*>(preparado);
        if (cmd.onde == Onde::Assincrono) {
            escrever_resposta(res, executar_guardado(cmd, args, nome));
            return;
        }
        // Comandos curtos da thread principal: a ponte espera a vez deles. A
        // promessa vive com a tarefa: uma tarefa descartada sem rodar (laço já
        // encerrado) quebra a promessa e o pedido acaba em falha, sem esperar
        // para sempre.
        auto promessa = std::make_shared<std::promise<Resposta>>();
        auto futuro = promessa->get_future();
        na_principal([promessa, &cmd, &args, &nome] {
            promessa->set_value(executar_guardado(cmd, args, nome));
        });
        escrever_resposta(res, futuro.get());
    }

    void fluxo_eventos(httplib::Response& res) {
        auto ouvinte = eventos.ouvir();
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [ouvinte](std::size_t, httplib::DataSink& sink) {
                return guardar(
                    log::ALVO_LIB, "fluxo de eventos",
                    [&] {
                        auto evento = ouvinte->proximo(INTERVALO_VIVO);
                        if (ouvinte->encerrado()) {
                            sink.done();
                            return false;
                        }
                        // Sem evento no prazo: um comentário mantém a conexão viva.
                        std::string texto = evento ? std::move(*evento) : std::string(": vivo\n\n");
                        return sink.write(texto.data(), texto.size());
                    },
                    [](const std::string&) { return false; });
            },
            [this, ouvinte](bool) { eventos.deixar(ouvinte); });
    }

    void recurso(const httplib::Request& req, httplib::Response& res) {
        const Recurso* r = achar_recurso(req.path);
        if (!r) {
            recusar(res, 404, "não encontrado");
            return;
        }
        res.set_header("Content-Security-Policy", politica);
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Cache-Control", "no-cache");
        if (r->gzip && !aceita_gzip(req)) {
            auto claro = descomprimir_gzip(r->dados);
            if (!claro) {
                recusar(res, 500, claro.erro());
                return;
            }
            res.set_content(claro.valor(), std::string(r->tipo));
            return;
        }
        if (r->gzip) {
            res.set_header("Content-Encoding", "gzip");
        }
        // Com tamanho conhecido e provedor, a biblioteca não comprime de novo.
        std::string_view dados = r->dados;
        res.set_content_provider(
            dados.size(), std::string(r->tipo),
            [dados](std::size_t inicio, std::size_t n, httplib::DataSink& sink) {
                return sink.write(dados.data() + inicio, n);
            });
    }

    void montar() {
        servidor.new_task_queue = [] { return new httplib::ThreadPool(TRABALHADORES); };
        servidor.set_payload_max_length(LIMITE_CORPO);
        servidor.set_pre_routing_handler(
            [this](const httplib::Request& req, httplib::Response& res) {
                return conferir(req, res);
            });
        servidor.Post(R"(/ipc/([^/]+))", [this](const httplib::Request& req,
                                                httplib::Response& res) { comando(req, res); });
        servidor.Get("/eventos", [this](const httplib::Request&, httplib::Response& res) {
            fluxo_eventos(res);
        });
        servidor.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            recurso(req, res);
        });
    }
};

ServidorPonte::ServidorPonte(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ServidorPonte::~ServidorPonte() {
    parar();
}

Resultado<std::unique_ptr<ServidorPonte>, std::string>
ServidorPonte::iniciar(const Catalogo& catalogo, Eventos& eventos, NaPrincipal na_principal,
                       const std::string& backend_url, int porta_preferida) {
    auto impl = std::make_unique<Impl>(catalogo, eventos, std::move(na_principal), backend_url);
    auto token = novo_token();
    if (!token) {
        return falha("não consegui gerar o token da sessão: " + token.erro());
    }
    impl->token = std::move(token.valor());
    impl->montar();
    if (porta_preferida > 0 && porta_preferida < 65536 &&
        impl->servidor.bind_to_port("127.0.0.1", porta_preferida)) {
        impl->porta = porta_preferida;
    } else {
        impl->porta = impl->servidor.bind_to_any_port("127.0.0.1");
    }
    if (impl->porta <= 0) {
        return falha(std::string("não consegui abrir a porta local da ponte"));
    }
    impl->politica = politica_conteudo(impl->porta, backend_url);
    Impl* p = impl.get();
    impl->escuta = std::thread([p] { p->servidor.listen_after_bind(); });
    return std::unique_ptr<ServidorPonte>(new ServidorPonte(std::move(impl)));
}

int ServidorPonte::porta() const {
    return impl_->porta;
}

const std::string& ServidorPonte::token() const {
    return impl_->token;
}

std::string ServidorPonte::url_pagina() const {
    return origem_da_ponte(impl_->porta) + "/#t=" + impl_->token;
}

void ServidorPonte::parar() {
    if (!impl_) {
        return;
    }
    impl_->eventos.encerrar();
    impl_->servidor.stop();
    if (impl_->escuta.joinable()) {
        impl_->escuta.join();
    }
}

} // namespace zafo::ponte
