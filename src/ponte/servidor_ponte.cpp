#include "ponte/servidor_ponte.hpp"

#include "base/guarda.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "ponte/recursos.hpp"
#include "ponte/seguranca.hpp"
#include "ponte/servidor_http.hpp"

#include <atomic>
#include <future>
#include <thread>

namespace zafo::ponte {
namespace {

constexpr auto INTERVALO_VIVO = std::chrono::seconds(15);
constexpr std::size_t TRABALHADORES = 16;

using http::Destino;
using http::Fila;
using http::Pedido;
using http::RespostaHttp;
using http::Triagem;

RespostaHttp recusa(int status, std::string texto) {
    return RespostaHttp::texto(status, std::move(texto));
}

Triagem responder(RespostaHttp r) {
    return Triagem{Destino::Responder, std::move(r)};
}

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

RespostaHttp escrever_resposta(Resposta resposta) {
    RespostaHttp res;
    switch (resposta.tipo) {
    case Resposta::Tipo::Bytes:
        res = com_conteudo(std::move(resposta.bytes), "application/octet-stream");
        break;
    case Resposta::Tipo::Partes:
        res = com_conteudo({}, "application/octet-stream");
        res.partes = std::move(resposta.partes);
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

} // namespace

// A vez de um comando na thread principal: quem chega primeiro, a tarefa
// (começa a rodar) ou o pedido (desiste no prazo), decide.
struct VezNaPrincipal {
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
    std::chrono::milliseconds prazo_principal = PRAZO_PRINCIPAL;

    Impl(const Catalogo& c, Eventos& e, NaPrincipal n, std::string b)
        : catalogo(c), eventos(e), na_principal(std::move(n)), backend_url(std::move(b)) {}

    static bool rota_protegida(const std::string& caminho) {
        return caminho.rfind(PREFIXO_IPC, 0) == 0 || caminho == "/eventos";
    }

    // Tudo o que decide se o pedido segue, só com a cabeça: nenhum byte do
    // corpo foi lido ainda.
    Triagem triar(const Pedido& req) const {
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
        if (rota_protegida(req.caminho) &&
            !autorizacao_valida(req.unico("authorization").value_or(""), token)) {
            return responder(recusa(401, "token ausente ou inválido"));
        }
        const bool leitura = req.metodo == "GET" || req.metodo == "HEAD";
        if (req.metodo == "POST" && req.caminho.rfind(PREFIXO_IPC, 0) == 0 &&
            req.caminho.size() > PREFIXO_IPC.size() &&
            req.caminho.find('/', PREFIXO_IPC.size()) == std::string::npos) {
            const Comando* cmd =
                catalogo.achar(std::string_view(req.caminho).substr(PREFIXO_IPC.size()));
            const bool faixas = cmd && cmd->onde == Onde::Faixas;
            return Triagem{Destino::Trabalhador, {}, faixas ? Fila::Reservada : Fila::Comum};
        }
        if (leitura && req.caminho == "/eventos") {
            RespostaHttp cabeca;
            cabeca.cabecalhos = {{"Content-Type", "text/event-stream"},
                                 {"Cache-Control", "no-store"}};
            return Triagem{Destino::Fluxo, std::move(cabeca), Fila::Comum};
        }
        if (leitura) {
            return responder(recurso(req));
        }
        return responder(recusa(404, "não encontrado"));
    }

    RespostaHttp comando(const Pedido& req) {
        const std::string nome = req.caminho.substr(PREFIXO_IPC.size());
        std::optional<RespostaHttp> res;
        bool ok = guardar(log::ALVO_LIB, "ponte no comando " + nome,
                          [&] { res = atender_comando(nome, req); });
        if (!ok || !res) {
            return escrever_resposta(Resposta::falha_interna(texto_falha_interna(nome)));
        }
        return std::move(*res);
    }

    RespostaHttp atender_comando(const std::string& nome, const Pedido& req) {
        Json args = Json::object();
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
        auto preparado = catalogo.preparar(nome, args);
        if (auto* r = std::get_if<RecusaPonte>(&preparado)) {
            return recusa(r->status, r->texto);
        }
        const Comando& cmd = *std::get<const Comando*>(preparado);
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
        auto vez = std::make_shared<VezNaPrincipal>();
        auto futuro = vez->resposta.get_future();
        na_principal([vez, &cmd, args = std::move(args), nome] {
            auto esperando = VezNaPrincipal::Esperando;
            if (vez->estado.compare_exchange_strong(esperando, VezNaPrincipal::Rodando)) {
                vez->resposta.set_value(executar_guardado(cmd, args, nome));
            }
        });
        if (futuro.wait_for(prazo_principal) == std::future_status::ready) {
            return escrever_resposta(futuro.get());
        }
        auto esperando = VezNaPrincipal::Esperando;
        if (vez->estado.compare_exchange_strong(esperando, VezNaPrincipal::Abandonada)) {
            log::alvo(log::ALVO_LIB)
                ->warn("o comando {} esperou a janela por {} ms e não rodou", nome,
                       prazo_principal.count());
            return recusa(STATUS_PRINCIPAL_OCUPADA,
                          "a janela não respondeu a tempo ao comando " + nome + "; tente de novo");
        }
        return escrever_resposta(futuro.get());
    }

    void fluxo_eventos(const http::Escrever& escrever) {
        auto ouvinte = eventos.ouvir();
        while (true) {
            auto evento = ouvinte->proximo(INTERVALO_VIVO);
            if (ouvinte->encerrado()) {
                break;
            }
            // Sem evento no prazo: um comentário mantém a conexão viva.
            std::string texto = evento ? std::move(*evento) : std::string(": vivo\n\n");
            if (!escrever(texto)) {
                break;
            }
        }
        eventos.deixar(ouvinte);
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
        res.corpo_fixo = r->dados;
        return res;
    }

    http::Rotas rotas() {
        http::Rotas r;
        r.triar = [this](const Pedido& req) { return triar(req); };
        r.atender = [this](const Pedido& req) { return comando(req); };
        r.fluxo = [this](const Pedido&, const http::Escrever& escrever) {
            fluxo_eventos(escrever);
        };
        return r;
    }
};

ServidorPonte::ServidorPonte(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ServidorPonte::~ServidorPonte() {
    parar();
}

Resultado<std::unique_ptr<ServidorPonte>, std::string>
ServidorPonte::iniciar(const Catalogo& catalogo, Eventos& eventos, NaPrincipal na_principal,
                       const std::string& backend_url, int porta_preferida,
                       std::chrono::milliseconds prazo_principal) {
    auto impl = std::make_unique<Impl>(catalogo, eventos, std::move(na_principal), backend_url);
    impl->prazo_principal = prazo_principal;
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
    impl->porta = impl->servidor->porta();
    impl->politica = politica_conteudo(impl->porta, backend_url);
    impl->servidor->comecar();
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
    if (impl_->servidor) {
        impl_->servidor->parar();
    }
}

} // namespace zafo::ponte
