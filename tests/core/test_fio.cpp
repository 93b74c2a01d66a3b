// As threads de fundo: todas sobem antes de qualquer uma começar o trabalho, e
// uma que não sobe deixa as outras sair sem tocar em nada.
#include "base/fio.hpp"
#include "base/log.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace zafo {
namespace {

using namespace std::chrono_literals;

TEST(Fios, TodasSobemETrabalham) {
    std::promise<void> a;
    std::promise<void> b;
    auto r = iniciar_fios({{log::ALVO_LIB, "a", [&a] { a.set_value(); }},
                           {log::ALVO_LIB, "b", [&b] { b.set_value(); }}});
    ASSERT_TRUE(r.ok()) << r.erro();
    EXPECT_EQ(a.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(b.get_future().wait_for(30s), std::future_status::ready);
}

// O lançador dos testes sobe threads que se juntam no fim e falha na de número
// `falha_em`: o que faltar de recursos ao sistema.
TEST(Fios, UmaQueNaoSobeDeixaAsOutrasSairSemTrabalhar) {
    struct Caso {
        std::optional<std::size_t> falha_em;
        const char* erro; // vazio: todas sobem
        int trabalhos;
    };
    const std::vector<Caso> casos = {
        {std::nullopt, "", 3},
        {0, "não consegui criar a thread de sincronização: sem recursos", 0},
        {1, "não consegui criar a thread de medição de volume: sem recursos", 0},
        {2, "não consegui criar a thread de atualização: sem recursos", 0},
    };
    for (const auto& caso : casos) {
        std::vector<std::thread> subidas;
        std::atomic<int> trabalhos = 0;
        Lancador lancar = [&](FioDeFundo fio) -> Resultado<void, std::string> {
            if (caso.falha_em == subidas.size()) {
                return falha(std::string("sem recursos"));
            }
            subidas.emplace_back([fio = std::move(fio)] { fio.trabalho(); });
            return {};
        };
        auto contar = [&trabalhos] { ++trabalhos; };
        auto r = iniciar_fios({{log::ALVO_LIB, "sincronização", contar},
                               {log::ALVO_LIB, "medição de volume", contar},
                               {log::ALVO_LIB, "atualização", contar}},
                              lancar);
        // Cada thread que subiu acaba: trabalhou ou saiu sem trabalhar.
        for (auto& t : subidas) {
            t.join();
        }
        const std::string esperado = caso.erro;
        EXPECT_EQ(r.ok(), esperado.empty()) << esperado;
        if (!r.ok()) {
            EXPECT_EQ(r.erro(), esperado);
        }
        EXPECT_EQ(trabalhos, caso.trabalhos) << esperado;
        EXPECT_EQ(subidas.size(), caso.falha_em.value_or(3)) << esperado;
    }
}

} // namespace
} // namespace zafo
