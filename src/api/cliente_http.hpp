#pragma once

// O cliente HTTP compartilhado: um só por processo, seguro em qualquer thread,
// com conexões reaproveitadas entre as chamadas (nunca por duas ao mesmo tempo).
#include "base/resultado.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zafo::api {

struct PedidoHttp {
    std::string metodo = "POST";
    std::string url;
    std::vector<std::pair<std::string, std::string>> cabecalhos;
    std::string corpo;
    bool so_https = false; // nem o pedido nem um redirecionamento vão por http
};

struct RespostaHttp {
    long status = 0;
    std::string corpo;
};

struct ErroRede {
    enum class Tipo {
        SemResposta,     // conexão recusada ou perdida, nome, TLS, tempo esgotado
        CorpoIncompleto, // a resposta chegou mas o corpo não veio inteiro
        Interrompido     // quem recebia os dados pediu para parar
    };
    Tipo tipo;
    std::string texto; // o texto do cliente, para o registro
};

struct Limites {
    std::chrono::milliseconds total{30000};
    std::chrono::milliseconds conexao{10000};
};

class ClienteHttp {
public:
    // Prepara o cliente; devolve o texto do erro quando a biblioteca não sobe.
    static Resultado<std::unique_ptr<ClienteHttp>, std::string> criar(const std::string& versao_app,
                                                                      Limites limites = {});
    ~ClienteHttp();
    ClienteHttp(const ClienteHttp&) = delete;
    ClienteHttp& operator=(const ClienteHttp&) = delete;

    // Envia e lê a resposta inteira na memória.
    Resultado<RespostaHttp, ErroRede> enviar(const PedidoHttp& pedido) const;

    // GET com o corpo entregue em pedaços. `ao_comecar` recebe o status e o
    // tamanho anunciado (-1 se desconhecido) e `ao_receber` cada pedaço;
    // `continuar`, se dado, é perguntado de tempos em tempos (ao menos uma vez
    // por segundo, também com a conexão parada). Se algum devolve false a
    // transferência para com `Interrompido`. Com `limite_parado`, desiste
    // quando nenhum byte chega por esse tempo.
    struct Recepcao {
        std::function<bool(long status, long long tamanho)> ao_comecar;
        std::function<bool(const char* dados, std::size_t n)> ao_receber;
        std::function<bool()> continuar;
        bool so_https = false; // nem o pedido nem um redirecionamento vão por http
    };
    Resultado<long, ErroRede> baixar(const std::string& url, std::chrono::milliseconds limite_total,
                                     const Recepcao& recepcao,
                                     std::chrono::seconds limite_parado = {}) const;

    // O que as chamadas compartilham (opaco fora do cliente).
    struct Compartilhado;

private:
    ClienteHttp(std::string agente, Limites limites, std::unique_ptr<Compartilhado> c);

    std::string agente_;
    Limites limites_;
    std::unique_ptr<Compartilhado> compartilhado_;
};

// O proxy a usar para `url` pelas variáveis de ambiente (maiúsculas ou
// minúsculas): vazio quando não há. `sem_proxy` recebe NO_PROXY.
struct Proxy {
    std::string endereco;
    std::string sem_proxy;
};
Proxy proxy_do_ambiente(const std::string& url);

} // namespace zafo::api
