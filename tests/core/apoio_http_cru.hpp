#pragma once

// Um pedido HTTP/1.1 cru a 127.0.0.1, no Linux e no Windows (sem o cliente do
// cpp-httplib, que o teste do Windows não tem): cada cabeçalho vai como foi
// dado, e a resposta é lida enquanto o corpo vai, porque a ponte pode
// responder e fechar antes de ler tudo.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zafo::teste {

using Cabecalhos = std::vector<std::pair<std::string, std::string>>;

struct RespostaHttp {
    int status = 0;
    std::string cabeca; // a linha de status e os cabeçalhos, como vieram
    std::string corpo;
    // Pelo nome, sem diferença de caixa.
    bool tem_cabecalho(std::string_view nome) const;
};

// Sem `Host` em `cabecalhos`, vai o de 127.0.0.1 e a porta. Nada quando não
// conecta ou a resposta não chega em 5 s.
std::optional<RespostaHttp> pedido_http(int porta, std::string_view metodo,
                                        std::string_view caminho, const Cabecalhos& cabecalhos,
                                        std::string_view corpo);

} // namespace zafo::teste
