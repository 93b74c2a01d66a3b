#include "ponte/servidor_http.hpp"

#include "base/guarda.hpp"
#include "base/log.hpp"
#include "plataforma/soquetes.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zafo::ponte::http {
namespace {

using Relogio = std::chrono::steady_clock;
namespace so = plataforma::soquete;
using so::Soquete;

constexpr std::uint64_t ID_ESCUTA = 0;
constexpr std::uint64_t ID_AVISO = 1;
constexpr std::size_t LEITURA = 64 * 1024;
// Depois de uma recusa, o resto do que o cliente manda é lido e jogado fora
// por um tempo curto: fechar com bytes por ler manda RST, e o cliente
// perderia a resposta.
constexpr auto PRAZO_DESCARTE = std::chrono::seconds(2);
constexpr std::size_t LIMITE_DESCARTE = 16 * 1024 * 1024;
constexpr auto PRAZO_ESCRITA_FLUXO = std::chrono::seconds(10);

enum class Estado { Cabeca, Corpo, Atendendo, Escrevendo, Descartando };

struct Conexao {
    std::uint64_t id = 0;
    Soquete fd = so::INVALIDO;
    std::uint32_t endereco = 0;
    Estado estado = Estado::Cabeca;
    bool morta = false;
    bool ociosa = false; // entre pedidos, ainda sem byte do próximo
    Relogio::time_point desde;
    Relogio::time_point prazo;
    std::uint32_t interesse = 0;

    std::string entrada;
    std::size_t pos = 0;
    Pedido pedido;
    std::size_t faltam = 0;
    std::optional<LeitorBlocos> blocos;

    std::string saida_cabeca;
    std::string saida_corpo;
    std::string_view saida_fixa;
    std::size_t enviados = 0;
    bool manter = true; // o cliente quer a conexão viva depois da resposta
    bool fechar_depois = false;
    std::size_t descartados = 0;
};

// Um pedido com o corpo inteiro, entregue a um trabalhador. Enquanto ele
// atende, a conexão sai do sondador e o soquete é só do trabalhador.
struct Tarefa {
    std::uint64_t id;
    Soquete fd;
    bool manter;
    Pedido pedido;
};

struct Concluido {
    std::uint64_t id;
    bool entregue; // a resposta saiu inteira
    bool fechar;
};

struct FluxoAtivo {
    Soquete fd;
    std::atomic<bool> acabou{false};
    std::thread thread;
};

// As duas partes do que falta enviar de cabeça mais corpo.
std::pair<std::string_view, std::string_view>
restante(std::string_view cabeca, std::string_view corpo, std::size_t enviados) {
    if (enviados < cabeca.size()) {
        return {cabeca.substr(enviados), corpo};
    }
    return {corpo.substr(enviados - cabeca.size()), {}};
}

} // namespace

struct ServidorHttp::Impl {
    Limites limites;
    Rotas rotas;
    Soquete escuta = so::INVALIDO;
    std::unique_ptr<so::Sondador> sondador;
    int porta = 0;
    std::thread laco;
    std::atomic<bool> parando{false};

    // Só o laço mexe nestes.
    std::unordered_map<std::uint64_t, std::unique_ptr<Conexao>> conexoes;
    std::unordered_map<std::uint32_t, std::size_t> por_endereco;
    std::vector<std::uint64_t> mortas;
    std::vector<std::uint64_t> a_processar;
    std::uint64_t proximo_id = 2;
    bool escuta_pausada = false;

    // Trabalhadores.
    std::mutex trava;
    std::condition_variable tem_tarefa;
    std::deque<Tarefa> tarefas;
    std::vector<Concluido> concluidos;
    std::vector<std::thread> trabalhadores;

    std::mutex trava_fluxos;
    std::list<FluxoAtivo> fluxos;

    ~Impl() { so::fechar(escuta); }

    void avisar() { sondador->acordar(); }

    void interesse(Conexao& c, std::uint32_t eventos) {
        if (c.interesse == eventos) {
            return;
        }
        sondador->mudar(c.fd, c.id, eventos);
        c.interesse = eventos;
    }

    // `fechar_soquete` falso: o soquete passou a outro dono (um fluxo).
    void fechar(Conexao& c, bool fechar_soquete = true) {
        if (c.morta) {
            return;
        }
        c.morta = true;
        sondador->retirar(c.fd);
        if (fechar_soquete) {
            so::fechar(c.fd);
        }
        if (--por_endereco[c.endereco] == 0) {
            por_endereco.erase(c.endereco);
        }
        mortas.push_back(c.id);
        if (escuta_pausada) {
            sondador->mudar(escuta, ID_ESCUTA, so::LER);
            escuta_pausada = false;
        }
    }

    std::size_t vivas() const { return conexoes.size() - mortas.size(); }

    // A conexão mais antiga que só espera cabeça (ou descarta), de um
    // endereço ou de qualquer um; é ela que cede o lugar.
    Conexao* a_ceder(std::optional<std::uint32_t> endereco) {
        Conexao* escolhida = nullptr;
        for (auto& [id, c] : conexoes) {
            if (c->morta || (endereco && c->endereco != *endereco)) {
                continue;
            }
            if (c->estado != Estado::Cabeca && c->estado != Estado::Descartando) {
                continue;
            }
            auto chave = [](const Conexao& x) {
                return std::pair(x.estado == Estado::Descartando ? 0 : 1, x.desde);
            };
            if (!escolhida || chave(*c) < chave(*escolhida)) {
                escolhida = c.get();
            }
        }
        return escolhida;
    }

    void aceitar() {
        while (true) {
            auto aceita = so::aceitar(escuta);
            if (!aceita) {
                if (aceita.erro() == so::FalhaAceitar::SemRecursos) {
                    if (Conexao* c = a_ceder(std::nullopt)) {
                        fechar(*c);
                        continue;
                    }
                    // Nada a ceder: para de aceitar até alguma conexão fechar.
                    sondador->mudar(escuta, ID_ESCUTA, 0);
                    escuta_pausada = true;
                }
                return;
            }
            Soquete fd = aceita->soquete;
            std::uint32_t endereco = aceita->endereco;
            bool cabe = true;
            if (por_endereco.count(endereco) && por_endereco[endereco] >= limites.por_endereco) {
                Conexao* c = a_ceder(endereco);
                cabe = c != nullptr;
                if (c) {
                    fechar(*c);
                }
            }
            if (cabe && vivas() >= limites.conexoes) {
                Conexao* c = a_ceder(std::nullopt);
                cabe = c != nullptr;
                if (c) {
                    fechar(*c);
                }
            }
            if (!cabe) {
                so::fechar(fd);
                continue;
            }
            auto c = std::make_unique<Conexao>();
            c->id = proximo_id++;
            c->fd = fd;
            c->endereco = endereco;
            c->desde = Relogio::now();
            c->prazo = c->desde + limites.prazo_cabeca;
            c->interesse = so::LER;
            if (!sondador->incluir(fd, c->id, so::LER)) {
                so::fechar(fd);
                continue;
            }
            ++por_endereco[endereco];
            conexoes.emplace(c->id, std::move(c));
        }
    }

    // Responde e fecha sem ler mais nada do pedido.
    void recusar(Conexao& c, int status, std::string texto) {
        auto r = Resposta::texto(status, std::move(texto));
        r.fechar = true;
        responder(c, std::move(r), false);
    }

    void responder(Conexao& c, Resposta r, bool so_cabeca) {
        c.fechar_depois = r.fechar || !c.manter;
        std::string_view corpo = r.corpo_efetivo();
        c.saida_cabeca = cabeca_resposta(r, corpo.size(), c.fechar_depois);
        c.saida_fixa = so_cabeca ? std::string_view() : r.corpo_fixo;
        c.saida_corpo = so_cabeca || !r.corpo_fixo.empty() ? std::string() : std::move(r.corpo);
        c.enviados = 0;
        c.estado = Estado::Escrevendo;
        c.desde = Relogio::now();
        c.prazo = c.desde + limites.prazo_pedido;
        escrever(c);
    }

    void escrever(Conexao& c) {
        std::string_view corpo = c.saida_fixa.empty() ? c.saida_corpo : c.saida_fixa;
        const std::size_t total = c.saida_cabeca.size() + corpo.size();
        while (c.enviados < total) {
            auto [a, b] = restante(c.saida_cabeca, corpo, c.enviados);
            so::Es r = so::enviar(c.fd, a, b);
            if (r.tipo == so::Es::Tipo::Esperar) {
                interesse(c, so::ESCREVER);
                return;
            }
            if (r.tipo != so::Es::Tipo::Bytes) {
                fechar(c);
                return;
            }
            c.enviados += r.bytes;
        }
        c.saida_cabeca.clear();
        c.saida_corpo = std::string();
        c.saida_fixa = {};
        c.pedido = Pedido{};
        depois_da_resposta(c);
    }

    void depois_da_resposta(Conexao& c) {
        if (c.fechar_depois) {
            so::fechar_escrita(c.fd);
            c.estado = Estado::Descartando;
            c.prazo = Relogio::now() + PRAZO_DESCARTE;
            interesse(c, so::LER);
            return;
        }
        c.estado = Estado::Cabeca;
        c.ociosa = true;
        c.desde = Relogio::now();
        c.prazo = c.desde + limites.ociosa;
        interesse(c, so::LER);
        if (c.pos < c.entrada.size()) {
            // Um pedido seguinte que já chegou: fica para a volta do laço,
            // sem recursão por pedido enfileirado.
            a_processar.push_back(c.id);
        }
    }

    void ler(Conexao& c) {
        char buffer[LEITURA];
        // Um pouco por vez, para não segurar o laço com um cliente só.
        for (int i = 0; i < 16 && !c.morta; ++i) {
            if (c.estado != Estado::Cabeca && c.estado != Estado::Corpo &&
                c.estado != Estado::Descartando) {
                return;
            }
            so::Es r = so::receber(c.fd, buffer, sizeof buffer);
            if (r.tipo == so::Es::Tipo::Esperar) {
                return;
            }
            if (r.tipo != so::Es::Tipo::Bytes) {
                fechar(c);
                return;
            }
            const std::size_t n = r.bytes;
            if (c.estado == Estado::Descartando) {
                c.descartados += n;
                if (c.descartados > LIMITE_DESCARTE) {
                    fechar(c);
                }
                continue;
            }
            if (c.ociosa) {
                c.ociosa = false;
                c.desde = Relogio::now();
                c.prazo = c.desde + limites.prazo_cabeca;
            }
            c.entrada.append(buffer, n);
            processar(c);
        }
    }

    void compactar(Conexao& c) {
        if (c.pos == c.entrada.size()) {
            c.entrada.clear();
            c.pos = 0;
        } else if (c.pos > LEITURA) {
            c.entrada.erase(0, c.pos);
            c.pos = 0;
        }
    }

    void processar(Conexao& c) {
        while (!c.morta) {
            if (c.estado == Estado::Cabeca) {
                if (!processar_cabeca(c)) {
                    return;
                }
            } else if (c.estado == Estado::Corpo) {
                processar_corpo(c);
                return;
            } else {
                return;
            }
        }
    }

    // Verdadeiro se deve seguir processando (o corpo começou).
    bool processar_cabeca(Conexao& c) {
        std::string_view resto = std::string_view(c.entrada).substr(c.pos);
        // Linhas em branco antes do pedido são toleradas.
        while (resto.substr(0, 2) == "\r\n") {
            resto.remove_prefix(2);
            c.pos += 2;
        }
        auto fim = resto.find("\r\n\r\n");
        if (fim == std::string_view::npos) {
            if (resto.size() > LIMITE_CABECA) {
                recusar(c, 431, "cabeçalho grande demais");
            }
            compactar(c);
            return false;
        }
        if (fim + 4 > LIMITE_CABECA) {
            recusar(c, 431, "cabeçalho grande demais");
            return false;
        }
        auto pedido = analisar_cabeca(resto.substr(0, fim + 4));
        c.pos += fim + 4;
        compactar(c);
        if (!pedido) {
            recusar(c, pedido.erro().status, pedido.erro().texto);
            return false;
        }
        c.pedido = std::move(pedido.valor());
        c.manter = c.pedido.manter_conexao();
        const bool so_cabeca = c.pedido.metodo == "HEAD";
        auto triagem = guardar(
            log::ALVO_LIB, "triagem da ponte", [&] { return rotas.triar(c.pedido); },
            [](const std::string&) {
                return Triagem{Destino::Responder, Resposta::texto(500, "erro interno")};
            });
        auto enq = enquadramento(c.pedido, limites.corpo);
        const bool com_corpo = c.pedido.quantos("transfer-encoding") > 0 ||
                               (c.pedido.quantos("content-length") > 0 &&
                                (!enq || enq->tipo != Enquadramento::Tipo::Nenhum));
        switch (triagem.destino) {
        case Destino::Responder:
            // Só quem atende no trabalhador lê corpo; aqui ele nunca é lido e
            // a conexão fecha depois da resposta.
            if (com_corpo && triagem.resposta.status < 400) {
                recusar(c, 400, "corpo não esperado");
            } else {
                triagem.resposta.fechar = triagem.resposta.fechar || com_corpo;
                responder(c, std::move(triagem.resposta), so_cabeca);
            }
            return false;
        case Destino::Fluxo:
            if (com_corpo) {
                recusar(c, 400, "corpo não esperado");
            } else {
                entregar_fluxo(c, std::move(triagem.resposta));
            }
            return false;
        case Destino::Trabalhador:
            break;
        }
        if (!enq) {
            recusar(c, enq.erro().status, enq.erro().texto);
            return false;
        }
        if (enq->tipo == Enquadramento::Tipo::Nenhum) {
            atender(c);
            return false;
        }
        if (auto expect = c.pedido.unico("expect"); expect && *expect == "100-continue") {
            so::enviar_tudo(c.fd, "HTTP/1.1 100 Continue\r\n\r\n");
        }
        c.estado = Estado::Corpo;
        c.prazo = c.desde + limites.prazo_pedido;
        c.faltam = enq->tamanho;
        if (enq->tipo == Enquadramento::Tipo::Blocos) {
            c.blocos.emplace();
        } else {
            c.blocos.reset();
            c.pedido.corpo.reserve(c.faltam);
        }
        return true;
    }

    void processar_corpo(Conexao& c) {
        if (!c.blocos) {
            std::size_t n = std::min(c.faltam, c.entrada.size() - c.pos);
            c.pedido.corpo.append(c.entrada, c.pos, n);
            c.pos += n;
            c.faltam -= n;
            compactar(c);
            if (c.faltam == 0) {
                atender(c);
            }
            return;
        }
        auto estado = c.blocos->consumir(c.entrada, c.pos, c.pedido.corpo, limites.corpo);
        compactar(c);
        switch (estado) {
        case LeitorBlocos::Estado::Continua:
            return;
        case LeitorBlocos::Estado::Grande:
            c.pedido.corpo = std::string();
            recusar(c, 413, "corpo grande demais");
            return;
        case LeitorBlocos::Estado::Invalido:
            c.pedido.corpo = std::string();
            recusar(c, 400, "corpo em blocos malformado");
            return;
        case LeitorBlocos::Estado::Fim:
            atender(c);
            return;
        }
    }

    void atender(Conexao& c) {
        c.estado = Estado::Atendendo;
        c.prazo = Relogio::time_point::max();
        sondador->retirar(c.fd);
        c.interesse = 0;
        {
            std::lock_guard trava_tarefas(trava);
            tarefas.push_back({c.id, c.fd, c.manter, std::move(c.pedido)});
        }
        c.pedido = Pedido{};
        tem_tarefa.notify_one();
    }

    // O trabalhador escreve a resposta ele mesmo: sem mais uma troca de
    // thread no caminho dos bytes (ler_faixa manda dezenas de MiB).
    bool entregar(Soquete fd, const std::string& cabeca, std::string_view corpo) {
        const auto prazo = Relogio::now() + limites.prazo_pedido;
        std::size_t enviados = 0;
        const std::size_t total = cabeca.size() + corpo.size();
        while (enviados < total) {
            auto [a, b] = restante(cabeca, corpo, enviados);
            so::Es r = so::enviar(fd, a, b);
            if (r.tipo == so::Es::Tipo::Bytes) {
                enviados += r.bytes;
                continue;
            }
            if (r.tipo != so::Es::Tipo::Esperar) {
                return false;
            }
            auto resta =
                std::chrono::duration_cast<std::chrono::milliseconds>(prazo - Relogio::now());
            if (resta.count() <= 0 || parando ||
                !so::esperar_escrita(fd, std::min(resta, std::chrono::milliseconds(200)))) {
                return false;
            }
        }
        return true;
    }

    void trabalhar() {
        while (true) {
            Tarefa tarefa;
            {
                std::unique_lock espera(trava);
                tem_tarefa.wait(espera, [&] { return parando || !tarefas.empty(); });
                if (parando) {
                    return;
                }
                tarefa = std::move(tarefas.front());
                tarefas.pop_front();
            }
            Resposta r = guardar(
                log::ALVO_LIB, "pedido da ponte", [&] { return rotas.atender(tarefa.pedido); },
                [](const std::string&) { return Resposta::texto(500, "erro interno"); });
            const bool fechar = r.fechar || !tarefa.manter;
            std::string_view corpo = r.corpo_efetivo();
            const std::string cabeca = cabeca_resposta(r, corpo.size(), fechar);
            bool entregue =
                entregar(tarefa.fd, cabeca, tarefa.pedido.metodo == "HEAD" ? "" : corpo);
            {
                std::lock_guard trava_concluidos(trava);
                concluidos.push_back({tarefa.id, entregue, fechar});
            }
            avisar();
        }
    }

    void entregar_concluidos() {
        std::vector<Concluido> prontos;
        {
            std::lock_guard trava_concluidos(trava);
            prontos.swap(concluidos);
        }
        for (const auto& p : prontos) {
            auto it = conexoes.find(p.id);
            if (it == conexoes.end() || it->second->morta) {
                continue;
            }
            Conexao& c = *it->second;
            if (!p.entregue) {
                fechar(c);
                continue;
            }
            if (!sondador->incluir(c.fd, c.id, so::LER)) {
                fechar(c);
                continue;
            }
            c.interesse = so::LER;
            c.fechar_depois = p.fechar;
            depois_da_resposta(c);
        }
    }

    void entregar_fluxo(Conexao& c, Resposta cabeca) {
        std::lock_guard trava_lista(trava_fluxos);
        fluxos.remove_if([](FluxoAtivo& f) {
            if (!f.acabou) {
                return false;
            }
            f.thread.join();
            so::fechar(f.fd);
            return true;
        });
        if (fluxos.size() >= limites.fluxos) {
            recusar(c, 503, "fluxos demais");
            return;
        }
        // A conexão sai do laço e o soquete passa a ser da thread do fluxo.
        Soquete fd = c.fd;
        Pedido pedido = std::move(c.pedido);
        fechar(c, false);
        so::bloqueante_com_prazo(fd, PRAZO_ESCRITA_FLUXO);
        auto& f = fluxos.emplace_back();
        f.fd = fd;
        f.thread = std::thread(
            [this, &f, pedido = std::move(pedido), cabeca = std::move(cabeca)]() mutable {
                guardar(log::ALVO_LIB, "fluxo da ponte", [&] {
                    if (!so::enviar_tudo(f.fd, cabeca_fluxo(cabeca))) {
                        return;
                    }
                    rotas.fluxo(pedido, [&](std::string_view dados) {
                        return so::enviar_tudo(f.fd, bloco(dados));
                    });
                    so::enviar_tudo(f.fd, "0\r\n\r\n");
                });
                // O descritor só fecha depois do join: `parar` ainda pode usá-lo.
                f.acabou = true;
            });
    }

    void expirar() {
        auto agora = Relogio::now();
        for (auto& [id, c] : conexoes) {
            if (!c->morta && c->prazo <= agora) {
                fechar(*c);
            }
        }
    }

    void rodar() {
        so::Evento eventos[64];
        auto ultima_varredura = Relogio::now();
        while (!parando) {
            int n = sondador->esperar(eventos, 64, std::chrono::milliseconds(200));
            for (int i = 0; i < n; ++i) {
                std::uint64_t id = eventos[i].id;
                if (id == ID_ESCUTA) {
                    aceitar();
                    continue;
                }
                if (id == ID_AVISO) {
                    entregar_concluidos();
                    continue;
                }
                auto it = conexoes.find(id);
                if (it == conexoes.end() || it->second->morta) {
                    continue;
                }
                Conexao& c = *it->second;
                std::uint32_t ev = eventos[i].eventos;
                if (c.estado == Estado::Escrevendo && (ev & (so::ESCREVER | so::ERRO))) {
                    escrever(c);
                } else if (c.estado == Estado::Atendendo) {
                    continue; // evento velho: o soquete está com um trabalhador
                } else if (ev & (so::LER | so::ERRO)) {
                    ler(c);
                }
            }
            while (!a_processar.empty()) {
                auto ids = std::move(a_processar);
                a_processar.clear();
                for (auto id : ids) {
                    auto it = conexoes.find(id);
                    if (it != conexoes.end() && !it->second->morta) {
                        processar(*it->second);
                    }
                }
            }
            auto agora = Relogio::now();
            if (agora - ultima_varredura >= std::chrono::milliseconds(100)) {
                expirar();
                ultima_varredura = agora;
            }
            for (auto id : mortas) {
                conexoes.erase(id);
            }
            mortas.clear();
        }
        // As que estão com um trabalhador fecham depois que ele acabar (`parar`).
        for (auto& [id, c] : conexoes) {
            if (c->estado != Estado::Atendendo) {
                fechar(*c);
            }
        }
    }
};

ServidorHttp::ServidorHttp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ServidorHttp::~ServidorHttp() {
    parar();
}

Resultado<std::unique_ptr<ServidorHttp>, std::string>
ServidorHttp::abrir(int porta_preferida, Limites limites, Rotas rotas) {
    auto impl = std::make_unique<Impl>();
    impl->limites = limites;
    impl->rotas = std::move(rotas);
    auto escuta = so::escutar_local(porta_preferida);
    if (!escuta) {
        return falha(escuta.erro());
    }
    impl->escuta = escuta->soquete;
    impl->porta = escuta->porta;
    auto sondador = so::novo_sondador(ID_AVISO);
    if (!sondador) {
        return falha(sondador.erro());
    }
    impl->sondador = std::move(sondador.valor());
    impl->sondador->incluir(impl->escuta, ID_ESCUTA, so::LER);
    return std::unique_ptr<ServidorHttp>(new ServidorHttp(std::move(impl)));
}

void ServidorHttp::comecar() {
    Impl* p = impl_.get();
    if (p->laco.joinable()) {
        return;
    }
    for (std::size_t i = 0; i < p->limites.trabalhadores; ++i) {
        p->trabalhadores.emplace_back([p] { p->trabalhar(); });
    }
    p->laco = std::thread([p] { p->rodar(); });
}

int ServidorHttp::porta() const {
    return impl_->porta;
}

void ServidorHttp::parar() {
    if (!impl_ || impl_->parando.exchange(true)) {
        return;
    }
    impl_->avisar();
    if (impl_->laco.joinable()) {
        impl_->laco.join();
    }
    impl_->tem_tarefa.notify_all();
    for (auto& t : impl_->trabalhadores) {
        t.join();
    }
    for (auto& [id, c] : impl_->conexoes) {
        impl_->fechar(*c);
    }
    impl_->conexoes.clear();
    std::lock_guard trava_lista(impl_->trava_fluxos);
    for (auto& f : impl_->fluxos) {
        if (!f.acabou) {
            so::interromper(f.fd);
        }
        f.thread.join();
        so::fechar(f.fd);
    }
    impl_->fluxos.clear();
}

} // namespace zafo::ponte::http
