#include "plataforma/proxy_sistema.hpp"

#include "plataforma/windows/texto_windows.hpp"
#include "plataforma/windows/windows_incluir.hpp"

#include <winhttp.h>

namespace zafo::plataforma {

// As opções de Internet do usuário (ProxyEnable, ProxyServer, ProxyOverride)
// como o WinHTTP as vê. Um script de configuração automática (PAC) não é
// seguido: só o proxy fixo.
std::optional<ProxySistema> proxy_do_sistema() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) {
        return std::nullopt;
    }
    std::string servidor;
    std::string excecoes;
    if (config.lpszProxy) {
        servidor = windows::estreito(config.lpszProxy).value_or("");
    }
    if (config.lpszProxyBypass) {
        excecoes = windows::estreito(config.lpszProxyBypass).value_or("");
    }
    for (LPWSTR texto : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass}) {
        if (texto) {
            GlobalFree(texto);
        }
    }
    if (servidor.empty()) {
        return std::nullopt;
    }
    return proxy_de_configuracao(servidor, excecoes);
}

} // namespace zafo::plataforma
