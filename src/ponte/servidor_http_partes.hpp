#pragma once

// As três partes do servidor HTTP, cada uma com as suas threads (só para o
// servidor; quem usa a ponte vê servidor_http.hpp):
//   Laco           uma thread, nunca bloqueia: aceita, lê cabeças e corpos,
//                  faz a triagem, responde o que a triagem já sabe e fecha
//                  quem passou do prazo (servidor_http_laco.cpp);
//   Trabalhadores  um conjunto fixo de threads: atende o pedido com o corpo
//                  inteiro e escreve a resposta direto no soquete
//                  (servidor_http_trabalhadores.cpp);
//   Fluxos         uma thread por fluxo de eventos, dona do soquete até o
//                  fluxo acabar (servidor_http_fluxos.cpp).
// O laço passa o soquete adiante e o recebe de volta do trabalhador; de um
// fluxo, não recebe mais.
#include "plataforma/soquetes.hpp"
#include "ponte/servidor_http.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zafo::ponte::http {

namespace soquete = plataforma::soquete;
using soquete::Soquete;
using Relogio = std::chrono::steady_clock;

// O que as três partes leem; só `parando` muda depois de aberto.
struct Comum {
    Limites limites;
    Rotas rotas;
    std::atomic<bool> parando{false};
};

// Um pedido com o corpo inteiro, entregue a um trabalhador. Enquanto ele
// atende, a conexão sai do sondador e o soquete é só do trabalhador.
struct Tarefa {
    std::uint64_t id = 0;
    Soquete fd = soquete::INVALIDO;
    bool manter = true; // o cliente quer a conexão viva depois da resposta
    Fila fila = Fila::Comum;
    Pedido pedido;
};

// A volta de uma tarefa ao laço.
struct Concluido {
    std::uint64_t id;
    bool entregue; // a resposta saiu inteira
    bool fechar;
};

// As duas partes do que falta enviar de cabeça mais corpo.
inline std::pair<std::string_view, std::string_view>
restante(std::string_view cabeca, std::string_view corpo, std::size_t enviados) {
    if (enviados < cabeca.size()) {
        return {cabeca.substr(enviados), corpo};
    }
    return {corpo.substr(enviados - cabeca.size()), {}};
}

class Trabalhadores {
public:
    // `acordar_laco` avisa o laço de que há concluídos a recolher.
    Trabalhadores(const Comum& comum, std::function<void()> acordar_laco);

    void comecar();
    void entregar(Tarefa tarefa);
    std::vector<Concluido> recolher_concluidos();
    // Com `parando` já ligado: as tarefas na fila ficam sem atender.
    void parar();

private:
    void trabalhar(Fila fila);
    // Verdadeiro se a resposta inteira foi entregue.
    bool responder(const Tarefa& tarefa, RespostaHttp& r, bool fechar) const;
    bool escrever(Soquete fd, std::string_view cabeca, std::string_view corpo,
                  Relogio::time_point prazo) const;
    bool escrever_partes(Soquete fd, std::string_view cabeca, const RespostaHttp& r, bool fechar,
                         Relogio::time_point prazo) const;

    const Comum& comum_;
    std::function<void()> acordar_laco_;
    std::mutex trava_;
    // Uma fila de tarefas e um aviso para cada Fila.
    std::condition_variable tem_tarefa_[2];
    std::deque<Tarefa> tarefas_[2];
    std::vector<Concluido> concluidos_;
    std::vector<std::thread> threads_;
};

class Fluxos {
public:
    explicit Fluxos(const Comum& comum) : comum_(comum) {}

    // Recolhe as threads de fluxos que acabaram; verdadeiro se cabe mais um.
    bool tem_vaga();
    // O soquete (já fora do laço) passa a ser da thread nova do fluxo.
    void abrir(Soquete fd, Pedido pedido, RespostaHttp cabeca);
    // Interrompe os fluxos ainda abertos e espera as threads.
    void parar();

private:
    struct Ativo {
        Soquete fd;
        std::atomic<bool> acabou{false};
        std::thread thread;
    };

    const Comum& comum_;
    std::mutex trava_;
    std::list<Ativo> ativos_;
};

struct Conexao;

class Laco {
public:
    static constexpr std::uint64_t ID_ESCUTA = 0;
    static constexpr std::uint64_t ID_AVISO = 1;

    // `escuta` passa a ser do laço; o sondador foi criado com ID_AVISO.
    Laco(Comum& comum, Soquete escuta, soquete::Sondador& sondador, Trabalhadores& trabalhadores,
         Fluxos& fluxos);
    ~Laco();

    // Até `parando`; as conexões com um trabalhador ficam abertas.
    void rodar();
    // Depois de `rodar` e dos trabalhadores: fecha o que sobrou.
    void fechar_todas();

private:
    void aceitar();
    Conexao* a_ceder(std::optional<std::uint32_t> endereco);
    void fechar(Conexao& c, bool fechar_soquete = true);
    std::size_t vivas() const;
    void interesse(Conexao& c, std::uint32_t eventos);

    void ler(Conexao& c);
    void compactar(Conexao& c);
    void processar(Conexao& c);
    // Verdadeiro se deve seguir processando (o corpo começou).
    bool processar_cabeca(Conexao& c);
    bool seguir_triagem(Conexao& c, Triagem triagem);
    void processar_corpo(Conexao& c);

    void recusar(Conexao& c, int status, std::string texto);
    void responder(Conexao& c, RespostaHttp r, bool so_cabeca);
    void escrever(Conexao& c);
    void depois_da_resposta(Conexao& c);

    void atender(Conexao& c);
    void receber_concluidos();
    void passar_ao_fluxo(Conexao& c, RespostaHttp cabeca);
    void expirar();
    void processar_pendentes();

    Comum& comum_;
    Soquete escuta_;
    soquete::Sondador& sondador_;
    Trabalhadores& trabalhadores_;
    Fluxos& fluxos_;

    std::unordered_map<std::uint64_t, std::unique_ptr<Conexao>> conexoes_;
    std::unordered_map<std::uint32_t, std::size_t> por_endereco_;
    std::vector<std::uint64_t> mortas_;
    std::vector<std::uint64_t> a_processar_;
    std::uint64_t proximo_id_ = 2;
    bool escuta_pausada_ = false;
};

} // namespace zafo::ponte::http
