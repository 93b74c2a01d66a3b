// A leitura do texto de configuração do proxy: comum aos sistemas.
#include "plataforma/proxy_sistema.hpp"

#include <vector>

namespace zafo::plataforma {
namespace {

std::vector<std::string_view> partes(std::string_view texto, std::string_view separadores) {
    std::vector<std::string_view> saida;
    std::size_t inicio = 0;
    while (inicio <= texto.size()) {
        std::size_t fim = texto.find_first_of(separadores, inicio);
        if (fim == std::string_view::npos) {
            fim = texto.size();
        }
        if (fim > inicio) {
            saida.push_back(texto.substr(inicio, fim - inicio));
        }
        inicio = fim + 1;
    }
    return saida;
}

// "<local>" (nomes sem ponto) não tem par no libcurl: fica a própria máquina.
// "*.x" vira ".x" (o x e tudo abaixo dele); outros curingas ficam de fora.
std::string excecao_curl(std::string_view e) {
    if (e == "<local>") {
        return "localhost,127.0.0.1,::1";
    }
    if (e.substr(0, 2) == "*.") {
        e.remove_prefix(1);
    }
    if (e.find('*') != std::string_view::npos) {
        return {};
    }
    return std::string(e);
}

} // namespace

ProxySistema proxy_de_configuracao(std::string_view servidor, std::string_view excecoes) {
    ProxySistema p;
    for (auto item : partes(servidor, "; \t")) {
        auto igual = item.find('=');
        if (igual == std::string_view::npos) {
            p.http = p.https = std::string(item);
            continue;
        }
        auto esquema = item.substr(0, igual);
        auto endereco = std::string(item.substr(igual + 1));
        if (esquema == "http") {
            p.http = endereco;
        } else if (esquema == "https") {
            p.https = endereco;
        }
    }
    for (auto item : partes(excecoes, "; \t")) {
        std::string e = excecao_curl(item);
        if (!e.empty()) {
            p.sem_proxy += (p.sem_proxy.empty() ? "" : ",") + e;
        }
    }
    return p;
}

} // namespace zafo::plataforma
