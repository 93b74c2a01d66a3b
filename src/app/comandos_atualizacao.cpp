/*
 * Builds the update configuration and registers three commands that delegate to one shared
 * Atualizador. In the test build the environment may replace the manifest base and the public key,
 * and http to this machine is allowed. In a release build the compiled defaults always apply.
 */
#include "app/comandos_atualizacao.hpp"

#include "base/versao.hpp"
#include "plataforma/inicio_automatico.hpp"
#include "plataforma/instalador.hpp"

#include <cstdlib>

namespace zafo {

using ponte::Resposta;

namespace {

// Reads `nome` from the environment only when `de_teste`; a variable that is unset or empty falls
// back to `padrao`.
std::string do_ambiente(bool de_teste, const char* nome, const char* padrao) {
    const char* v = de_teste ? std::getenv(nome) : nullptr;
    return v && *v ? v : padrao;
}

} // namespace

atualizacao::ConfigAtualizacao config_atualizacao(const std::string& versao_app,
                                                  const std::filesystem::path& pasta_dados,
                                                  bool de_teste) {
    std::string base = do_ambiente(de_teste, "ZAFO_UPDATE_URL", ATUALIZACAO_URL_PADRAO);
    // Strips every trailing slash, so a base ending in "//" still gets exactly one "/" before
    // "updater/latest.json".
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    atualizacao::ConfigAtualizacao config{
        base + "/updater/latest.json",
        do_ambiente(de_teste, "ZAFO_UPDATE_PUBKEY", ATUALIZACAO_CHAVE_PUBLICA),
        plataforma::alvo_atualizacao(),
        versao_app,
        pasta_dados / "atualizacao.json",
        plataforma::caminho_pacote_novo(plataforma::executavel_atual())};
    // http_local depends on `de_teste` alone, so a release build never turns it on.
    config.http_local = de_teste;
    return config;
}

void registrar_comandos_atualizacao(ponte::Catalogo& catalogo,
                                    atualizacao::Atualizador& atualizador) {
    catalogo.registrar("atualizar_agora", [&atualizador](const Json&) {
        atualizador.atualizar_agora();
        return Resposta::ok(nullptr);
    });
    catalogo.registrar("adiar_atualizacao",
                       [&atualizador](const Json&) { return Resposta::ok(atualizador.adiar()); });
    catalogo.registrar("atualizacao_pendente", [&atualizador](const Json&) {
        auto p = atualizador.pendente();
        // An empty pending update answers null rather than an empty object.
        return Resposta::ok(p ? Json(*p) : Json(nullptr));
    });
}

} // namespace zafo
