#pragma once

// Servidor HTTP/1.1 só para 127.0.0.1, feito para não gastar nada com quem
// não tem direito: um laço (epoll) lê as cabeças sem prender thread nenhuma,
// a triagem decide antes de qualquer byte do corpo, cada fase tem prazo e as
// conexões têm teto (no total e por endereço). No teto, a conexão nova
// derruba a mais antiga ainda esperando cabeça, não o contrário: clientes
// lentos não tomam o lugar da página.
#include "base/resultado.hpp"
#include "ponte/http.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace zafo::ponte::http {

enum class Destino {
    Responder,   // a resposta da triagem, já no laço
    Trabalhador, // lê o corpo (com limite) e atende numa thread do conjunto
    Fluxo,       // thread própria, resposta em blocos até o fluxo acabar
};

// Os trabalhadores em duas filas: a comum e a reservada, que só recebe o que
// a triagem manda para ela (nenhum pedido comum a ocupa).
enum class Fila { Comum, Reservada };

struct Triagem {
    Destino destino = Destino::Responder;
    // Responder: a resposta; Fluxo: status e cabeçalhos do fluxo.
    RespostaHttp resposta;
    Fila fila = Fila::Comum; // Trabalhador
};

// Escreve um pedaço do fluxo; falso se a conexão caiu.
using Escrever = std::function<bool(std::string_view)>;
// Sem escrever: falso se quem lia o fluxo já foi embora.
using Viva = std::function<bool()>;

struct Rotas {
    std::function<Triagem(const Pedido&)> triar;
    std::function<RespostaHttp(const Pedido&)> atender;
    std::function<void(const Pedido&, const Escrever&, const Viva&)> fluxo;
};

struct Limites {
    std::size_t corpo = 4 * 1024 * 1024;
    std::size_t conexoes = 1024;
    std::size_t por_endereco = 768;
    std::size_t fluxos = 16;
    std::size_t trabalhadores = 16;
    std::size_t reservados = 2; // os da fila reservada
    std::chrono::milliseconds prazo_cabeca{10'000};
    // Da cabeça ao fim do corpo; e, à parte, para entregar a resposta.
    std::chrono::milliseconds prazo_pedido{30'000};
    std::chrono::milliseconds ociosa{30'000};
};

class ServidorHttp {
public:
    // Em 127.0.0.1: `porta_preferida` se der, senão qualquer livre. Só
    // atende depois de `comecar` (quem chama ainda pode precisar da porta).
    static Resultado<std::unique_ptr<ServidorHttp>, std::string>
    abrir(int porta_preferida, Limites limites, Rotas rotas);
    ~ServidorHttp();

    void comecar();

    int porta() const;
    void parar();

private:
    struct Impl;
    explicit ServidorHttp(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace zafo::ponte::http
