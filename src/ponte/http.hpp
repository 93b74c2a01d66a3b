#pragma once

// O pedaço de HTTP/1.1 de que a ponte precisa: a cabeça do pedido, o corpo
// em blocos (chunked) e a cabeça da resposta. Tudo com limites: quem chama
// nunca guarda mais do que eles.
#include "base/resultado.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zafo::ponte::http {

// Linha do pedido mais cabeçalhos, com a linha em branco do fim.
inline constexpr std::size_t LIMITE_CABECA = 16 * 1024;
inline constexpr std::size_t LIMITE_CABECALHOS = 100;

using Cabecalhos = std::vector<std::pair<std::string, std::string>>;

struct Pedido {
    std::string metodo;
    std::string caminho; // decodificado, sem a consulta
    bool http10 = false;
    Cabecalhos cabecalhos; // nomes em minúsculas, na ordem em que vieram
    std::string corpo;

    std::size_t quantos(std::string_view nome) const;
    // O valor do cabeçalho, se veio exatamente uma vez.
    std::optional<std::string_view> unico(std::string_view nome) const;
    bool manter_conexao() const;
};

// Um corpo que sai aos pedaços, sem ficar inteiro na memória nem esperar o
// fim para começar: o tamanho vai na cabeça; `ler` enche o destino e diz
// quantos bytes (0 no fim). Um erro no meio corta a conexão, e quem recebe vê
// um corpo incompleto, nunca um inteiro errado.
struct RespostaHttp;
struct CorpoEmPartes {
    std::uint64_t tamanho = 0;
    std::function<Resultado<std::size_t, std::string>(std::span<char>)> ler;
    // A cabeça sai com a primeira parte: se esta falha, a resposta é esta
    // (com o texto do erro) em vez da conexão cortada.
    std::function<RespostaHttp(const std::string& erro)> recusar;
};

struct RespostaHttp {
    int status = 200;
    Cabecalhos cabecalhos;
    std::string corpo;
    // Bytes que vivem o programa todo (recursos embutidos): vão sem cópia.
    std::string_view corpo_fixo;
    // Se há, é o corpo (e `corpo` e `corpo_fixo` ficam vazios).
    std::optional<CorpoEmPartes> partes;
    bool fechar = false;

    static RespostaHttp texto(int status, std::string texto);
    std::string_view corpo_efetivo() const { return corpo_fixo.empty() ? corpo : corpo_fixo; }
};

// Recusa de um pedido malformado: o status e o texto para quem mandou.
struct RecusaHttp {
    int status;
    std::string texto;
};

// `cabeca` vai do começo do pedido até "\r\n\r\n", inclusive.
Resultado<Pedido, RecusaHttp> analisar_cabeca(std::string_view cabeca);

// Como o corpo vem: nenhum, com tamanho ou em blocos. Recusa codificações de
// conteúdo (a página nunca comprime), outras de transferência, tamanhos
// ambíguos e o que passa de `limite`.
struct Enquadramento {
    enum class Tipo { Nenhum, Tamanho, Blocos } tipo = Tipo::Nenhum;
    std::size_t tamanho = 0;
};
Resultado<Enquadramento, RecusaHttp> enquadramento(const Pedido& pedido, std::size_t limite);

// Decodifica o corpo em blocos aos pedaços, à medida que chega.
class LeitorBlocos {
public:
    enum class Estado { Continua, Fim, Invalido, Grande };
    // Consome de `entrada` a partir de `pos` (que avança) e acrescenta a `corpo`.
    Estado consumir(std::string_view entrada, std::size_t& pos, std::string& corpo,
                    std::size_t limite);

private:
    enum class Fase { Tamanho, Dados, FimDados, Trailer } fase_ = Fase::Tamanho;
    std::size_t faltam_ = 0;
    std::size_t trailer_ = 0;
};

// "HTTP/1.1 {status} ...\r\n" com os cabeçalhos, o tamanho do corpo e a conexão.
std::string cabeca_resposta(const RespostaHttp& resposta, std::size_t tamanho_corpo, bool fechar);
// A cabeça de uma resposta em blocos sem fim marcado (o fluxo de eventos).
std::string cabeca_fluxo(const RespostaHttp& resposta);
std::string bloco(std::string_view dados);

} // namespace zafo::ponte::http
