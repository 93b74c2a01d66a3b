// O laço do servidor: uma thread que nunca bloqueia. Cada conexão passa por
// Cabeca -> (Corpo) -> Atendendo (com um trabalhador) ou Escrevendo (a
// resposta da triagem) -> Cabeca de novo, ou Descartando até fechar.
#include "base/guarda.hpp"
#include "base/log.hpp"
#include "ponte/servidor_http_partes.hpp"

namespace zafo::ponte::http {
namespace {

// Size of each receive, and also the amount of consumed input that compactar lets build up before
// shifting the buffer.
constexpr std::size_t LEITURA = 64 * 1024;
// Depois de uma recusa, o resto do que o cliente manda é lido e jogado fora
// por um tempo curto: fechar com bytes por ler manda RST, e o cliente
// perderia a resposta.
constexpr auto PRAZO_DESCARTE = std::chrono::seconds(2);
// A connection that keeps sending more than 16 MiB while being discarded is closed before
// PRAZO_DESCARTE ends.
constexpr std::size_t LIMITE_DESCARTE = 16 * 1024 * 1024;

} // namespace

// One per accepted socket, owned by conexoes_ under its id. The same id tags the socket in the
// sondador, so a stale event for a removed id finds nothing.
struct Conexao {
    enum class Estado { Cabeca, Corpo, Atendendo, Escrevendo, Descartando };

    std::uint64_t id = 0;
    Soquete fd = soquete::INVALIDO;
    std::uint32_t endereco = 0;
    Estado estado = Estado::Cabeca;
    bool morta = false;
    bool ociosa = false; // entre pedidos, ainda sem byte do próximo
    // Start of the current phase. The deadlines count from it, and a_ceder uses it to pick the
    // oldest connection.
    Relogio::time_point desde;
    Relogio::time_point prazo;
    // Events currently registered for the socket; 0 while a worker holds it. It lets interesse
    // skip a redundant mudar.
    std::uint32_t interesse = 0;

    std::string entrada;
    // Bytes of entrada before pos are already consumed; the next head or body starts at pos.
    std::size_t pos = 0;
    Pedido pedido;
    // Body bytes still expected under Content-Length framing.
    std::size_t faltam = 0;
    std::optional<LeitorBlocos> blocos;

    std::string saida_cabeca;
    std::string saida_corpo;
    // A view of a fixed response body, sent without copying; when it is set, saida_corpo stays
    // empty.
    std::string_view saida_fixa;
    std::size_t enviados = 0;
    bool manter = true;      // o cliente quer a conexão viva depois da resposta
    Fila fila = Fila::Comum; // dos trabalhadores, escolhida na triagem
    bool fechar_depois = false;
    std::size_t descartados = 0;
};

namespace {
using Estado = Conexao::Estado;
} // namespace

// The listening socket is polled for reads under ID_ESCUTA; the Laco owns it and closes it in its
// destructor.
Laco::Laco(Comum& comum, Soquete escuta, soquete::Sondador& sondador, Trabalhadores& trabalhadores,
           Fluxos& fluxos)
    : comum_(comum), escuta_(escuta), sondador_(sondador), trabalhadores_(trabalhadores),
      fluxos_(fluxos) {
    sondador_.incluir(escuta_, ID_ESCUTA, soquete::LER);
}

Laco::~Laco() {
    soquete::fechar(escuta_);
}

// --- conexões: aceitar, ceder o lugar, fechar ---

std::size_t Laco::vivas() const {
    // Closed connections stay in conexoes_ until the end of the loop's pass, so they are
    // subtracted here.
    return conexoes_.size() - mortas_.size();
}

void Laco::interesse(Conexao& c, std::uint32_t eventos) {
    if (c.interesse == eventos) {
        return;
    }
    sondador_.mudar(c.fd, c.id, eventos);
    c.interesse = eventos;
}

// `fechar_soquete` falso: o soquete passou a outro dono (um fluxo).
void Laco::fechar(Conexao& c, bool fechar_soquete) {
    // A second close is ignored. The entry stays in the map until rodar erases it, so references
    // held by callers that are iterating stay valid.
    if (c.morta) {
        return;
    }
    c.morta = true;
    sondador_.retirar(c.fd);
    if (fechar_soquete) {
        soquete::fechar(c.fd);
    }
    // Three connections from one address count 3; the last close erases the key, so aceitar's
    // count() sees the address as new again.
    if (--por_endereco_[c.endereco] == 0) {
        por_endereco_.erase(c.endereco);
    }
    mortas_.push_back(c.id);
    // A slot has just been freed, so accepting resumes if it was paused for lack of resources.
    if (escuta_pausada_) {
        sondador_.mudar(escuta_, ID_ESCUTA, soquete::LER);
        escuta_pausada_ = false;
    }
}

// A conexão mais antiga que só espera cabeça (ou descarta), de um endereço
// ou de qualquer um; é ela que cede o lugar.
Conexao* Laco::a_ceder(std::optional<std::uint32_t> endereco) {
    Conexao* escolhida = nullptr;
    for (auto& [id, c] : conexoes_) {
        // Only connections waiting for a head or being discarded can yield; those reading a body,
        // answering or writing never do.
        if (c->morta || (endereco && c->endereco != *endereco)) {
            continue;
        }
        if (c->estado != Estado::Cabeca && c->estado != Estado::Descartando) {
            continue;
        }
        // A discarding connection (0) is chosen before any waiting one (1), whatever its age;
        // within a group the earliest desde wins.
        auto chave = [](const Conexao& x) {
            return std::pair(x.estado == Estado::Descartando ? 0 : 1, x.desde);
        };
        if (!escolhida || chave(*c) < chave(*escolhida)) {
            escolhida = c.get();
        }
    }
    return escolhida;
}

void Laco::aceitar() {
    const Limites& limites = comum_.limites;
    while (true) {
        auto aceita = soquete::aceitar(escuta_);
        if (!aceita) {
            // Out of descriptors: close a yielding connection and retry. Any other failure ends
            // this round of accepts.
            if (aceita.erro() == soquete::FalhaAceitar::SemRecursos) {
                if (Conexao* c = a_ceder(std::nullopt)) {
                    fechar(*c);
                    continue;
                }
                // Nada a ceder: para de aceitar até alguma conexão fechar.
                sondador_.mudar(escuta_, ID_ESCUTA, 0);
                escuta_pausada_ = true;
            }
            return;
        }
        Soquete fd = aceita->soquete;
        std::uint32_t endereco = aceita->endereco;
        bool cabe = true;
        // count() is checked first so operator[] does not create an entry for a new address. With
        // por_endereco 768 and 768 already open, one of that address's connections yields, or the
        // newcomer is refused.
        if (por_endereco_.count(endereco) && por_endereco_[endereco] >= limites.por_endereco) {
            Conexao* c = a_ceder(endereco);
            cabe = c != nullptr;
            if (c) {
                fechar(*c);
            }
        }
        // Closing for the per-address cap already lowered vivas(), so the total cap only acts if
        // the server is still full.
        if (cabe && vivas() >= limites.conexoes) {
            Conexao* c = a_ceder(std::nullopt);
            cabe = c != nullptr;
            if (c) {
                fechar(*c);
            }
        }
        if (!cabe) {
            soquete::fechar(fd);
            continue;
        }
        auto c = std::make_unique<Conexao>();
        c->id = proximo_id_++;
        c->fd = fd;
        c->endereco = endereco;
        c->desde = Relogio::now();
        // The head deadline counts from the accept.
        c->prazo = c->desde + limites.prazo_cabeca;
        c->interesse = soquete::LER;
        // The address count grows only after registration succeeds, matching the decrement in
        // fechar.
        if (!sondador_.incluir(fd, c->id, soquete::LER)) {
            soquete::fechar(fd);
            continue;
        }
        ++por_endereco_[endereco];
        conexoes_.emplace(c->id, std::move(c));
    }
}

// --- leitura: cabeça, triagem e corpo ---

void Laco::ler(Conexao& c) {
    char buffer[LEITURA];
    // Um pouco por vez, para não segurar o laço com um cliente só.
    for (int i = 0; i < 16 && !c.morta; ++i) {
        // processar may have passed the connection to a worker or to writing, after which nothing
        // more is read here.
        if (c.estado != Estado::Cabeca && c.estado != Estado::Corpo &&
            c.estado != Estado::Descartando) {
            return;
        }
        soquete::Transferencia r = soquete::receber(c.fd, buffer, sizeof buffer);
        if (r.tipo == soquete::Transferencia::Tipo::Esperar) {
            return;
        }
        // Anything but bytes or "wait" (the peer closed, or an error) ends the connection.
        if (r.tipo != soquete::Transferencia::Tipo::Bytes) {
            fechar(c);
            return;
        }
        const std::size_t n = r.bytes;
        // While discarding, bytes are only counted.
        if (c.estado == Estado::Descartando) {
            c.descartados += n;
            if (c.descartados > LIMITE_DESCARTE) {
                fechar(c);
            }
            continue;
        }
        // The first byte after an idle gap swaps the idle deadline for a fresh head deadline: with
        // defaults, 30 s idle becomes 10 s from now.
        if (c.ociosa) {
            c.ociosa = false;
            c.desde = Relogio::now();
            c.prazo = c.desde + comum_.limites.prazo_cabeca;
        }
        c.entrada.append(buffer, n);
        processar(c);
    }
}

void Laco::compactar(Conexao& c) {
    // When everything is consumed the buffer is emptied. Otherwise the front is erased only after
    // more than 64 KiB is consumed: pos 70000 in 80000 bytes keeps the last 10000 at pos 0.
    if (c.pos == c.entrada.size()) {
        c.entrada.clear();
        c.pos = 0;
    } else if (c.pos > LEITURA) {
        c.entrada.erase(0, c.pos);
        c.pos = 0;
    }
}

void Laco::processar(Conexao& c) {
    // Looping lets a head that moves to Corpo have its body bytes, already in entrada, consumed in
    // the same call.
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

bool Laco::processar_cabeca(Conexao& c) {
    std::string_view resto = std::string_view(c.entrada).substr(c.pos);
    // Linhas em branco antes do pedido são toleradas.
    while (resto.substr(0, 2) == "\r\n") {
        resto.remove_prefix(2);
        c.pos += 2;
    }
    auto fim = resto.find("\r\n\r\n");
    if (fim == std::string_view::npos) {
        // An unfinished head already over the limit is refused, and one still within it waits for
        // more bytes.
        if (resto.size() > LIMITE_CABECA) {
            recusar(c, 431, "cabeçalho grande demais");
        }
        compactar(c);
        return false;
    }
    // The size counts the blank-line terminator, matching LIMITE_CABECA's definition.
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
    // If guardar falls back, the request is answered from the loop with a 500.
    auto triagem = guardar(
        log::ALVO_LIB, "triagem da ponte", [&] { return comum_.rotas.triar(c.pedido); },
        [](const std::string&) {
            return Triagem{Destino::Responder, RespostaHttp::texto(500, "erro interno")};
        });
    return seguir_triagem(c, std::move(triagem));
}

bool Laco::seguir_triagem(Conexao& c, Triagem triagem) {
    const bool so_cabeca = c.pedido.metodo == "HEAD";
    auto enq = enquadramento(c.pedido, comum_.limites.corpo);
    // Any Transfer-Encoding means a body. A Content-Length does too, unless enquadramento accepted
    // it as no body.
    const bool com_corpo = c.pedido.quantos("transfer-encoding") > 0 ||
                           (c.pedido.quantos("content-length") > 0 &&
                            (!enq || enq->tipo != Enquadramento::Tipo::Nenhum));
    switch (triagem.destino) {
    case Destino::Responder:
        // Só quem atende no trabalhador lê corpo; aqui ele nunca é lido e a
        // conexão fecha depois da resposta.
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
            passar_ao_fluxo(c, std::move(triagem.resposta));
        }
        return false;
    case Destino::Trabalhador:
        c.fila = triagem.fila;
        break;
    }
    // Framing errors are refused only for worker requests; for the other destinations they only
    // count as a body above.
    if (!enq) {
        recusar(c, enq.erro().status, enq.erro().texto);
        return false;
    }
    if (enq->tipo == Enquadramento::Tipo::Nenhum) {
        atender(c);
        return false;
    }
    // The interim 100 is sent only when a body will really be read and Expect appears exactly
    // once.
    if (auto expect = c.pedido.unico("expect"); expect && *expect == "100-continue") {
        soquete::enviar_tudo(c.fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    c.estado = Estado::Corpo;
    // The deadline counts from desde, the start of the head, so it covers head and body together:
    // a head that took 3 s leaves 27 s for the body with the defaults.
    c.prazo = c.desde + comum_.limites.prazo_pedido;
    c.faltam = enq->tamanho;
    if (enq->tipo == Enquadramento::Tipo::Blocos) {
        c.blocos.emplace();
    } else {
        c.blocos.reset();
        // The header documents that enquadramento refuses sizes above the configured limit, which
        // bounds this reservation.
        c.pedido.corpo.reserve(c.faltam);
    }
    return true;
}

void Laco::processar_corpo(Conexao& c) {
    if (!c.blocos) {
        // Only up to faltam is taken: with faltam 100 and 60 bytes available, 60 are appended and
        // 40 remain. Bytes past the body stay at pos for the next request.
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
    auto estado = c.blocos->consumir(c.entrada, c.pos, c.pedido.corpo, comum_.limites.corpo);
    compactar(c);
    switch (estado) {
    case LeitorBlocos::Estado::Continua:
        return;
    case LeitorBlocos::Estado::Grande:
        // A new string releases the partial body's memory, which clear would keep.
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

// --- escrita das respostas do próprio laço ---

// Responde e fecha sem ler mais nada do pedido.
void Laco::recusar(Conexao& c, int status, std::string texto) {
    auto r = RespostaHttp::texto(status, std::move(texto));
    r.fechar = true;
    responder(c, std::move(r), false);
}

void Laco::responder(Conexao& c, RespostaHttp r, bool so_cabeca) {
    // The connection closes after this response if the response asks for it or the client did not
    // ask to keep the connection.
    c.fechar_depois = r.fechar || !c.manter;
    std::string_view corpo = r.corpo_efetivo();
    // The size comes from the real body even for HEAD, so Content-Length matches what a GET would
    // send; only the bytes themselves are left out.
    c.saida_cabeca = cabeca_resposta(r, corpo.size(), c.fechar_depois);
    c.saida_fixa = so_cabeca ? std::string_view() : r.corpo_fixo;
    c.saida_corpo = so_cabeca || !r.corpo_fixo.empty() ? std::string() : std::move(r.corpo);
    c.enviados = 0;
    c.estado = Estado::Escrevendo;
    c.desde = Relogio::now();
    // Delivery gets its own prazo_pedido, counted from now.
    c.prazo = c.desde + comum_.limites.prazo_pedido;
    escrever(c);
}

void Laco::escrever(Conexao& c) {
    std::string_view corpo = c.saida_fixa.empty() ? c.saida_corpo : c.saida_fixa;
    // enviados counts across head and body together, so a partial send resumes inside whichever
    // piece was cut.
    const std::size_t total = c.saida_cabeca.size() + corpo.size();
    while (c.enviados < total) {
        auto [a, b] = restante(c.saida_cabeca, corpo, c.enviados);
        soquete::Transferencia r = soquete::enviar(c.fd, a, b);
        if (r.tipo == soquete::Transferencia::Tipo::Esperar) {
            // The socket is full: wait for writability, and rodar calls escrever again.
            interesse(c, soquete::ESCREVER);
            return;
        }
        if (r.tipo != soquete::Transferencia::Tipo::Bytes) {
            fechar(c);
            return;
        }
        c.enviados += r.bytes;
    }
    c.saida_cabeca.clear();
    c.saida_corpo = std::string();
    c.saida_fixa = {};
    // The finished request is dropped here so its data is not held while the connection idles.
    c.pedido = Pedido{};
    depois_da_resposta(c);
}

void Laco::depois_da_resposta(Conexao& c) {
    if (c.fechar_depois) {
        // Only the write side is shut; reads continue to be drained until the discard deadline.
        soquete::fechar_escrita(c.fd);
        c.estado = Estado::Descartando;
        c.prazo = Relogio::now() + PRAZO_DESCARTE;
        interesse(c, soquete::LER);
        return;
    }
    c.estado = Estado::Cabeca;
    c.ociosa = true;
    c.desde = Relogio::now();
    c.prazo = c.desde + comum_.limites.ociosa;
    interesse(c, soquete::LER);
    // A pipelined request already in entrada would otherwise wait for another read event that may
    // never come.
    if (c.pos < c.entrada.size()) {
        // Um pedido seguinte que já chegou: fica para a volta do laço, sem
        // recursão por pedido enfileirado.
        a_processar_.push_back(c.id);
    }
}

// --- o soquete vai a um trabalhador ou a um fluxo ---

void Laco::atender(Conexao& c) {
    c.estado = Estado::Atendendo;
    // No deadline applies while a worker holds the socket, so expirar never closes it from under
    // the worker.
    c.prazo = Relogio::time_point::max();
    // Taken out of the sondador so the loop neither reads nor writes while the worker uses the
    // socket.
    sondador_.retirar(c.fd);
    c.interesse = 0;
    trabalhadores_.entregar({c.id, c.fd, c.manter, c.fila, std::move(c.pedido)});
    c.pedido = Pedido{};
}

// O trabalhador já escreveu a resposta; a conexão volta ao sondador.
void Laco::receber_concluidos() {
    for (const auto& p : trabalhadores_.recolher_concluidos()) {
        auto it = conexoes_.find(p.id);
        // A connection that closed meanwhile, or is unknown, is skipped.
        if (it == conexoes_.end() || it->second->morta) {
            continue;
        }
        Conexao& c = *it->second;
        // The worker could not deliver its response, so the connection is closed.
        if (!p.entregue) {
            fechar(c);
            continue;
        }
        // atender removed the socket from the sondador, so it must be registered again before
        // waiting for the next request.
        if (!sondador_.incluir(c.fd, c.id, soquete::LER)) {
            fechar(c);
            continue;
        }
        c.interesse = soquete::LER;
        c.fechar_depois = p.fechar;
        depois_da_resposta(c);
    }
}

void Laco::passar_ao_fluxo(Conexao& c, RespostaHttp cabeca) {
    // The vacancy is checked before the handoff, so a refusal can still be written on the
    // loop-owned socket.
    if (!fluxos_.tem_vaga()) {
        recusar(c, 503, "fluxos demais");
        return;
    }
    Soquete fd = c.fd;
    Pedido pedido = std::move(c.pedido);
    // The entry and its address count are released but the socket stays open; from here on Fluxos
    // owns and closes it.
    fechar(c, false);
    fluxos_.abrir(fd, std::move(pedido), std::move(cabeca));
}

// --- a volta do laço ---

void Laco::expirar() {
    auto agora = Relogio::now();
    // Every live connection past its deadline is closed, whatever its phase. fechar leaves map
    // entries in place, so this iteration stays valid.
    for (auto& [id, c] : conexoes_) {
        if (!c->morta && c->prazo <= agora) {
            fechar(*c);
        }
    }
}

void Laco::processar_pendentes() {
    while (!a_processar_.empty()) {
        // processar can queue the same id again, when a pipelined request is answered at once, so
        // the list is moved out and the loop repeats until nothing is queued.
        auto ids = std::move(a_processar_);
        a_processar_.clear();
        for (auto id : ids) {
            auto it = conexoes_.find(id);
            if (it != conexoes_.end() && !it->second->morta) {
                processar(*it->second);
            }
        }
    }
}

void Laco::rodar() {
    soquete::Evento eventos[64];
    auto ultima_varredura = Relogio::now();
    while (!comum_.parando) {
        // The 200 ms timeout bounds how long parando and the deadlines can go unchecked.
        int n = sondador_.esperar(eventos, 64, std::chrono::milliseconds(200));
        for (int i = 0; i < n; ++i) {
            std::uint64_t id = eventos[i].id;
            if (id == ID_ESCUTA) {
                aceitar();
                continue;
            }
            if (id == ID_AVISO) {
                receber_concluidos();
                continue;
            }
            auto it = conexoes_.find(id);
            if (it == conexoes_.end() || it->second->morta) {
                continue;
            }
            Conexao& c = *it->second;
            std::uint32_t ev = eventos[i].eventos;
            // Only a connection that is writing reacts to writability; for the others, read or
            // error events lead to ler.
            if (c.estado == Estado::Escrevendo && (ev & (soquete::ESCREVER | soquete::ERRO))) {
                escrever(c);
            } else if (c.estado == Estado::Atendendo) {
                continue; // evento velho: o soquete está com um trabalhador
            } else if (ev & (soquete::LER | soquete::ERRO)) {
                ler(c);
            }
        }
        processar_pendentes();
        auto agora = Relogio::now();
        // Deadlines are checked at most once every 100 ms, not on every pass.
        if (agora - ultima_varredura >= std::chrono::milliseconds(100)) {
            expirar();
            ultima_varredura = agora;
        }
        // Dead entries are erased only after all events are handled, so no Conexao reference taken
        // during the pass is left dangling.
        for (auto id : mortas_) {
            conexoes_.erase(id);
        }
        mortas_.clear();
    }
    // As que estão com um trabalhador fecham depois que ele acabar.
    for (auto& [id, c] : conexoes_) {
        // Connections held by a worker are skipped, since the worker may still be writing to them.
        if (c->estado != Estado::Atendendo) {
            fechar(*c);
        }
    }
}

void Laco::fechar_todas() {
    // Called after the workers have stopped, so this also closes the connections they held;
    // connections already dead are skipped by fechar, and clear destroys them all.
    for (auto& [id, c] : conexoes_) {
        fechar(*c);
    }
    conexoes_.clear();
}

} // namespace zafo::ponte::http
