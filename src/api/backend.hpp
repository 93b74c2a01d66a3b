#pragma once

// Pedidos ao backend: as funções de borda e a entrada por senha, com o
// mapeamento único de respostas para o registro esperado ou um ErroApi.
#include "api/cliente_http.hpp"
#include "api/erro_api.hpp"
#include "base/json.hpp"
#include "base/resultado.hpp"

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace zafo::api {

struct ConfigBackend {
    std::string url_base;      // esquema e host, sem barra no fim
    std::string chave_publica; // só na entrada por senha, no cabeçalho apikey
};

// O backend deste programa (ZAFO_BACKEND_URL troca o endereço, para testes).
ConfigBackend config_backend();

// Lê o corpo já analisado no registro esperado; o texto do erro vai para o registro de eventos.
using Leitor = std::function<Resultado<Json, std::string>(const Json&)>;

// Aceita qualquer objeto JSON.
Resultado<Json, std::string> qualquer_objeto(const Json& corpo);

// Transforma uma troca já feita no registro ou no erro, com as linhas de registro.
Resultado<Json, ErroApi> mapear_resposta(const Resultado<RespostaHttp, ErroRede>& troca,
                                         const Leitor& ler);

// ErroApi de um status fora de 2xx com o corpo já lido.
ErroApi erro_de_status(long status, const std::string& corpo);

// POST {base}/functions/v1/{funcao} com "Authorization: Bearer {token}".
Resultado<Json, ErroApi> chamar_funcao(const ClienteHttp& cliente, const ConfigBackend& config,
                                       const std::string& funcao, const std::string& token,
                                       const Json& corpo, const Leitor& ler);

// POST {base}/auth/v1/token?grant_type=password com a chave publicável.
Resultado<Json, ErroApi> entrar_com_senha(const ClienteHttp& cliente, const ConfigBackend& config,
                                          const std::string& email, const std::string& senha,
                                          const Leitor& ler);

} // namespace zafo::api
