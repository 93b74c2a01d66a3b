#pragma once

// Apoio dos testes da ponte, no Linux e no Windows (por isso o pedido é HTTP
// cru, de apoio_http_cru): a ponte de verdade sobre um catálogo de teste e a
// troca do código de uso único do endereço pelo token.
#include "apoio_http_cru.hpp"
#include "base/laco_tarefas.hpp"
#include "ponte/servidor_ponte.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace zafo::teste {

// A ponte numa porta efêmera sobre a tabela dada, com a thread principal num
// laço de tarefas. Quem herda registra os comandos no catálogo e depois chama
// este SetUp: a ponte sobe com o catálogo completo.
class PonteDeTeste : public ::testing::Test {
protected:
    explicit PonteDeTeste(std::span<const ponte::ComandoDescrito> tabela) : catalogo_(tabela) {}

    void SetUp() override {
        principal_thread_ = std::thread([this] {
            principal_ = std::this_thread::get_id();
            laco_.executar();
        });
        auto ponte = ponte::ServidorPonte::iniciar(
            catalogo_, eventos_,
            [this](std::function<void()> t) {
                ++postados_;
                laco_.postar(std::move(t));
            },
            "https://projeto.supabase.co", 0, prazo_principal_);
        ASSERT_TRUE(ponte.ok()) << ponte.erro();
        ponte_ = std::move(ponte.valor());
        ASSERT_EQ(catalogo_.problemas(), std::vector<std::string>());
    }

    void TearDown() override {
        ponte_.reset();
        laco_.encerrar(0);
        principal_thread_.join();
    }

    std::chrono::milliseconds prazo_principal_ = ponte::PRAZO_PRINCIPAL;
    ponte::Catalogo catalogo_;
    ponte::Eventos eventos_;
    LacoTarefas laco_;
    std::thread principal_thread_;
    std::thread::id principal_;
    std::atomic<int> executados_{0}; // comandos do catálogo que chegaram a rodar
    std::atomic<int> postados_{0};   // tarefas dadas à thread principal
    std::unique_ptr<ponte::ServidorPonte> ponte_;
};

// O endereço que o player imprime leva um código de uso único; os testes que
// chamam a ponte direto o trocam pelo token, como a página faz.
struct AcessoPonte {
    int porta = 0;
    std::string token;
};

inline std::optional<AcessoPonte> trocar_codigo_do_endereco(const std::string& endereco) {
    std::smatch m;
    if (!std::regex_search(endereco, m, std::regex(R"(127\.0\.0\.1:(\d+)/[^#]*#c=([0-9a-f]+))"))) {
        return std::nullopt;
    }
    AcessoPonte acesso{std::stoi(m[1]), {}};
    auto r = pedido_http(acesso.porta, "POST", "/sessao", {},
                         nlohmann::json{{"codigo", m[2].str()}}.dump());
    if (!r || r->status != 200) {
        return std::nullopt;
    }
    acesso.token = nlohmann::json::parse(r->corpo).value("token", "");
    return acesso;
}

} // namespace zafo::teste
