// A instância única pelo canal de cada sistema (soquete no Linux, pipe no
// Windows): os avisos de outra cópia e o pedido de fim.
#include "apoio.hpp"
#include "apoio_instancia.hpp"
#include "plataforma/instancia_unica.hpp"

#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <vector>

namespace zafo {
namespace {

using namespace std::chrono_literals;
using plataforma::AvisoInstancia;
using plataforma::FimDaInstancia;
using teste::PastaTemporaria;
using teste::tomar_primeira;

// Os avisos que chegaram à primeira cópia, na ordem.
class Avisos {
public:
    void chegou(AvisoInstancia aviso) {
        std::lock_guard trava(trava_);
        lista_.push_back(aviso);
        mudou_.notify_all();
    }
    // Espera o n-ésimo aviso; o prazo só evita travar o teste.
    std::optional<AvisoInstancia> esperar(std::size_t n) {
        std::unique_lock trava(trava_);
        if (!mudou_.wait_for(trava, 30s, [&] { return lista_.size() >= n; })) {
            return std::nullopt;
        }
        return lista_[n - 1];
    }
    std::size_t quantos() {
        std::lock_guard trava(trava_);
        return lista_.size();
    }

private:
    std::mutex trava_;
    std::condition_variable mudou_;
    std::vector<AvisoInstancia> lista_;
};

TEST(InstanciaUnica, LinhaDoCanal) {
    const std::vector<std::pair<std::string, std::optional<AvisoInstancia>>> casos = {
        {"abrir\n", AvisoInstancia::abrir},
        {"abrir", AvisoInstancia::abrir},
        {"encerrar\n", AvisoInstancia::encerrar},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"ABRIR\n", std::nullopt},
        {"abrir\nencerrar\n", std::nullopt},
        {"encerrar agora\n", std::nullopt},
    };
    for (const auto& [linha, esperado] : casos) {
        EXPECT_EQ(plataforma::aviso_da_linha(linha), esperado) << linha;
    }
    for (auto aviso : {AvisoInstancia::abrir, AvisoInstancia::encerrar}) {
        EXPECT_EQ(plataforma::aviso_da_linha(plataforma::linha_do_aviso(aviso)), aviso);
    }
}

TEST(InstanciaUnica, SegundaCopiaAvisaAPrimeiraParaAbrir) {
    PastaTemporaria dados;
    auto primeira = tomar_primeira(dados.caminho());
    ASSERT_NE(primeira, nullptr);
    Avisos avisos;
    primeira->atender([&](AvisoInstancia a) { avisos.chegou(a); });
    for (std::size_t vez = 1; vez <= 2; ++vez) {
        auto segunda = plataforma::tomar_instancia_unica(dados.caminho());
        ASSERT_TRUE(segunda.ok()) << segunda.erro();
        EXPECT_TRUE(std::holds_alternative<plataforma::JaRodando>(segunda.valor()));
        EXPECT_EQ(avisos.esperar(vez), AvisoInstancia::abrir) << vez;
    }
}

// O pedido de fim: cada caso monta o que roda na pasta e diz o que sobra.
TEST(InstanciaUnica, PedidoDeFimEsperaOPlayerEOVigia) {
    enum class Roda { nada, player_que_acaba, player_que_fica, so_o_vigia, vigia_e_player };
    struct Caso {
        const char* nome;
        Roda roda;
        FimDaInstancia esperado;
        bool pede_fim_ao_player;
    };
    const std::vector<Caso> casos = {
        {"nada rodando", Roda::nada, FimDaInstancia::nenhuma_rodava, false},
        {"player que acaba ao pedido", Roda::player_que_acaba, FimDaInstancia::encerrada, true},
        {"player que não acaba", Roda::player_que_fica, FimDaInstancia::ainda_roda, true},
        {"vigia sem player", Roda::so_o_vigia, FimDaInstancia::ainda_roda, false},
        {"vigia que fica depois do player", Roda::vigia_e_player, FimDaInstancia::ainda_roda, true},
    };
    for (const auto& caso : casos) {
        PastaTemporaria pasta;
        const auto dados = pasta.caminho() / "dados";
        std::unique_ptr<plataforma::MarcaDoVigia> vigia;
        if (caso.roda == Roda::so_o_vigia || caso.roda == Roda::vigia_e_player) {
            auto marca = plataforma::marcar_vigia(dados);
            ASSERT_TRUE(marca.ok()) << marca.erro();
            vigia = std::move(marca.valor());
        }
        std::unique_ptr<plataforma::InstanciaUnica> player;
        Avisos avisos;
        if (caso.roda != Roda::nada && caso.roda != Roda::so_o_vigia) {
            player = tomar_primeira(dados);
            ASSERT_NE(player, nullptr) << caso.nome;
            player->atender([&](AvisoInstancia a) { avisos.chegou(a); });
        }
        auto pedido = std::async(std::launch::async,
                                 [&] { return plataforma::encerrar_instancia(dados, 2s); });
        if (caso.pede_fim_ao_player) {
            EXPECT_EQ(avisos.esperar(1), AvisoInstancia::encerrar) << caso.nome;
            if (caso.roda != Roda::player_que_fica) {
                player.reset(); // o player acaba, como o de verdade ao receber o aviso
            }
        }
        auto fim = pedido.get();
        ASSERT_TRUE(fim.ok()) << caso.nome << ": " << fim.erro();
        EXPECT_EQ(fim.valor(), caso.esperado) << caso.nome;
        // Um aviso só por player, mesmo esperando o prazo inteiro.
        EXPECT_EQ(avisos.quantos(), caso.pede_fim_ao_player ? 1u : 0u) << caso.nome;
        if (caso.roda == Roda::nada) {
            EXPECT_FALSE(std::filesystem::exists(dados)) << "o pedido não cria a pasta";
        }
    }
}

// Com tudo fechado, a pasta fica livre para o próximo player e o pedido não
// acha ninguém.
TEST(InstanciaUnica, GuardasSoltasLiberamAPasta) {
    PastaTemporaria dados;
    {
        auto vigia = plataforma::marcar_vigia(dados.caminho());
        ASSERT_TRUE(vigia.ok()) << vigia.erro();
        // Dois vigias ao mesmo tempo (a segunda abertura): a trava é dividida.
        auto outro = plataforma::marcar_vigia(dados.caminho());
        ASSERT_TRUE(outro.ok()) << outro.erro();
        auto player = tomar_primeira(dados.caminho());
        ASSERT_NE(player, nullptr);
    }
    auto fim = plataforma::encerrar_instancia(dados.caminho(), 2s);
    ASSERT_TRUE(fim.ok()) << fim.erro();
    EXPECT_EQ(fim.valor(), FimDaInstancia::nenhuma_rodava);
    EXPECT_NE(tomar_primeira(dados.caminho()), nullptr);
}

} // namespace
} // namespace zafo
