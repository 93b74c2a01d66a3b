#pragma once

// O proxy que o usuário configurou no sistema (no Windows, as opções de
// Internet, como o WinHTTP as lê), na forma que o libcurl entende.
#include <optional>
#include <string>
#include <string_view>

namespace zafo::plataforma {

struct ProxySistema {
    std::string http;      // "host:porta" para http://, vazio sem proxy
    std::string https;     // o mesmo para https://
    std::string sem_proxy; // lista do libcurl (CURLOPT_NOPROXY), separada por vírgulas
};

// Nada quando o sistema não tem proxy configurado (ou não tem essa noção).
std::optional<ProxySistema> proxy_do_sistema();

// "host:porta" (todos os esquemas) ou "http=h:p;https=h2:p2" (separados por
// ";" ou espaço), e a lista de exceções "<local>;*.exemplo.com;10.0.0.1".
ProxySistema proxy_de_configuracao(std::string_view servidor, std::string_view excecoes);

} // namespace zafo::plataforma
