/*
 * Checks two pieces of the Windows shell logic without opening any window: how tray icon
 * notifications map to actions, and the delay before relaunching a page window that keeps dying.
 * Each test feeds in a scripted sequence of events or times, then compares the counted actions or
 * the returned waits with a fixed table.
 */
#include "plataforma/concha/windows/bandeja_windows.hpp"
#include "plataforma/concha/windows/recuo.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace zafo::plataforma::windows {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Com NOTIFYICON_VERSION_4 cada clique chega em mais de um evento: a
// sequência inteira pede uma ação só.
TEST(BandejaWindows, CadaCliqueNoIconePedeUmaAcaoSo) {
    // One scripted notification sequence, with the number of open and menu actions it must add up
    // to.
    struct Caso {
        const char* nome;
        std::vector<UINT> eventos;
        int aberturas;
        int menus;
    };
    const Caso casos[] = {
        {"clique esquerdo", {WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT}, 1, 0},
        {"clique direito", {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU}, 0, 1},
        {"teclado", {NIN_KEYSELECT}, 1, 0},
        {"duplo clique", {WM_LBUTTONDBLCLK}, 0, 0},
        {"passar por cima", {WM_MOUSEMOVE, NIN_POPUPOPEN, NIN_POPUPCLOSE}, 0, 0},
    };
    for (const auto& caso : casos) {
        int aberturas = 0;
        int menus = 0;
        for (UINT evento : caso.eventos) {
            // The event code goes in the low word of the lParam, as NOTIFYICON_VERSION_4 delivers
            // it; the high word is set to 1.
            switch (acao_do_evento(MAKELPARAM(evento, 1))) {
            case AcaoIcone::abrir:
                ++aberturas;
                break;
            case AcaoIcone::menu:
                ++menus;
                break;
            case AcaoIcone::nada:
                break;
            }
        }
        EXPECT_EQ(aberturas, caso.aberturas) << caso.nome;
        EXPECT_EQ(menus, caso.menus) << caso.nome;
    }
}

// Janela que cai logo depois de aberta: 1 s, 2 s, 4 s... até o teto; uma
// que se firmou volta na hora e zera a conta.
TEST(RecuoRelancamento, DobraEnquantoAJanelaNaoSeFirma) {
    RecuoRelancamento recuo;
    auto agora = RecuoRelancamento::Relogio::time_point{} + seconds(1000);
    std::vector<long long> esperas;
    // Each round launches, dies one second later, then waits the returned delay. The doubling
    // stops at 300 000 ms, so after 256 000 the next value is capped instead of 512 000.
    for (int i = 0; i < 12; ++i) {
        recuo.lancou(agora);
        agora += seconds(1);
        esperas.push_back(recuo.sumiu(agora).count());
        agora += milliseconds(esperas.back());
    }
    const std::vector<long long> esperado{1'000,  2'000,   4'000,   8'000,   16'000,  32'000,
                                          64'000, 128'000, 256'000, 300'000, 300'000, 300'000};
    EXPECT_EQ(esperas, esperado);

    recuo.lancou(agora);
    agora += RecuoRelancamento::VIDA_CURTA;
    EXPECT_EQ(recuo.sumiu(agora).count(), 0) << "firmou-se: volta na hora";
    recuo.lancou(agora);
    agora += seconds(2);
    EXPECT_EQ(recuo.sumiu(agora), RecuoRelancamento::PRIMEIRA) << "a conta recomeça";
}

} // namespace
} // namespace zafo::plataforma::windows
