/*
 * Checks that proxy_de_configuracao turns a system proxy string and its exception list into http,
 * https and no-proxy values. A bare server applies to both schemes. Per-scheme entries may be
 * split by ';' or a space, and other schemes and empty entries are dropped.
 */
#include "plataforma/proxy_sistema.hpp"

#include <gtest/gtest.h>

namespace zafo::plataforma {
namespace {

TEST(ProxySistema, ConfiguracaoDoSistemaNaFormaDoLibcurl) {
    struct Caso {
        const char* servidor;
        const char* excecoes;
        const char* http;
        const char* https;
        const char* sem_proxy;
    };
    const Caso casos[] = {
        {"proxy.loja:3128", "", "proxy.loja:3128", "proxy.loja:3128", ""},
        {"http=p1:80;https=p2:443", "", "p1:80", "p2:443", ""},
        {"https=p2:443 ftp=f:21", "", "", "p2:443", ""},
        {"http=p1:80; ;", "<local>;*.zafo.com.br;10.0.0.5", "p1:80", "",
         "localhost,127.0.0.1,::1,.zafo.com.br,10.0.0.5"},
        {"p:8080", "192.168.*;intranet", "p:8080", "p:8080", "intranet"},
        {"", "", "", "", ""},
    };
    // In the exceptions, "<local>" expands to the three loopback names, and "*.name" becomes
    // ".name". A wildcard address such as "192.168.*" is dropped, while plain hosts and addresses
    // pass through in order.
    for (const auto& c : casos) {
        auto p = proxy_de_configuracao(c.servidor, c.excecoes);
        EXPECT_EQ(p.http, c.http) << c.servidor;
        EXPECT_EQ(p.https, c.https) << c.servidor;
        EXPECT_EQ(p.sem_proxy, c.sem_proxy) << c.excecoes;
    }
}

} // namespace
} // namespace zafo::plataforma
