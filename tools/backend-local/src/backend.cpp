/*
 * Creates the Backend. abrir ensures the data folder exists, opens backend.sqlite, fetches the
 * session and media secrets, and only then calls the private constructor. Every component shares
 * the one Banco and relogio.
 */
#include "backend.hpp"

#include "segredos.hpp"

namespace zafo::backend {

namespace fs = std::filesystem;

// Members initialize in their declaration order in backend.hpp, where relogio and banco come
// before the components. That is why *banco and relogio are already valid when they are passed
// here.
Backend::Backend(const Configuracao& c, std::unique_ptr<Banco> b, std::string segredo_sessao,
                 std::string segredo_midia)
    : configuracao(c), banco(std::move(b)), contas(*banco, relogio), dispositivos(*banco, relogio),
      publicacoes(*banco, relogio, c.pasta_dados / "midia"), relatorios(*banco, relogio),
      atualizacoes(*banco, relogio, c.pasta_dados / "atualizacoes"),
      sessoes(std::move(segredo_sessao)), assinador(std::move(segredo_midia)),
      tentativas(c.limite_tentativas, c.janela_tentativas_s) {}

Resultado<std::unique_ptr<Backend>> Backend::abrir(const Configuracao& c) {
    std::error_code ec;
    fs::create_directories(c.pasta_dados, ec);
    if (ec) {
        return Erro{"não consegui criar a pasta de dados " + c.pasta_dados.string() + ": " +
                    ec.message()};
    }
    auto banco = Banco::abrir((c.pasta_dados / "backend.sqlite").string());
    if (!banco) {
        return banco.erro();
    }
    auto sessao = obter_segredo(*banco.valor(), "sessao");
    auto midia = obter_segredo(*banco.valor(), "midia");
    if (!sessao || !midia) {
        // When both secrets fail, the session error is the one reported.
        return sessao ? midia.erro() : sessao.erro();
    }
    return std::unique_ptr<Backend>(
        new Backend(c, std::move(banco.valor()), sessao.valor(), midia.valor()));
}

} // namespace zafo::backend
