// A fila de reproduções sobre os arquivos do Windows: acrescentar com o
// FlushFileBuffers, regravar pelo MoveFileExW, ler de volta.
#include "apoio.hpp"
#include "historico/fila.hpp"
#include "historico/registro.hpp"

#include <gtest/gtest.h>

namespace zafo::historico {
namespace {

Registro registro(int n) {
    Registro r;
    r.id_local = "00000000-0000-4000-8000-00000000000" + std::to_string(n);
    r.reproducao.faixa_id = "faixa-" + std::to_string(n);
    r.reproducao.radio_id = "radio-1";
    r.reproducao.tipo = "musica";
    r.reproducao.tocou_em = "2026-12-13T10:00:0" + std::to_string(n) + ".000Z";
    r.reproducao.duracao_tocada_ms = 1000 * n;
    r.reproducao.pulada = n % 2 == 0;
    return r;
}

TEST(FilaWindows, AcrescentaRegravaELe) {
    teste::PastaTemporaria pasta;
    auto caminho = pasta / "fila-logs.jsonl";
    EXPECT_TRUE(ler_fila(caminho).empty());
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(acrescentar_linha(caminho, para_linha(registro(n)).valor()).ok());
    }
    EXPECT_EQ(ler_fila(caminho), (std::vector<Registro>{registro(1), registro(2), registro(3)}));

    // Uma linha pela metade (queda no meio de uma escrita antiga) fica de fora
    // e a próxima começa numa linha nova.
    teste::gravar_texto(caminho, teste::ler_texto(caminho) + "{\"id_local\":\"pela-met");
    ASSERT_TRUE(acrescentar_linha(caminho, para_linha(registro(4)).valor()).ok());
    EXPECT_EQ(ler_fila(caminho),
              (std::vector<Registro>{registro(1), registro(2), registro(3), registro(4)}));

    ASSERT_TRUE(regravar_fila(caminho, {registro(3)}).ok());
    EXPECT_EQ(ler_fila(caminho), std::vector<Registro>{registro(3)});
    EXPECT_FALSE(std::filesystem::exists(pasta / "fila-logs.tmp"));
    EXPECT_EQ(ler_fila_para_regravar(caminho).valor(), std::vector<Registro>{registro(3)});
}

} // namespace
} // namespace zafo::historico
