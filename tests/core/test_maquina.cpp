/*
 * Checks how the machine is named and identified. nome_pc_de trims surrounding whitespace and
 * keeps at most 100 characters without splitting a multibyte one. It falls back to "Computador da
 * loja" for empty, blank, invalid UTF-8 or absent input. id_maquina_de must equal a local SHA-256
 * of "zafo-player:" plus its input, written in lowercase hex.
 */
#include "api/maquina.hpp"
#include "apoio.hpp"
#include "plataforma/identidade_sistema.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace zafo::api {
namespace {

TEST(Maquina, NomeDoComputador) {
    struct Caso {
        std::optional<std::string> lido;
        std::string esperado;
    };
    const std::string longo = std::string(120, 'x');
    const std::string acentuado = std::string(99, 'a') + "ção";
    // Tracing the accented case: 99 'a' plus "ção" is 102 characters, cut to 100, which keeps the
    // 99 letters plus "ç".
    const std::vector<Caso> casos = {
        {"CAIXA-01", "CAIXA-01"},
        {"  Loja Centro \t", "Loja Centro"},
        {longo, std::string(100, 'x')},
        {acentuado, std::string(99, 'a') + "ç"},
        {"", "Computador da loja"},
        {"   ", "Computador da loja"},
        {std::string("\xff\xfe", 2), "Computador da loja"},
        {std::nullopt, "Computador da loja"},
    };
    for (const auto& caso : casos) {
        EXPECT_EQ(nome_pc_de(caso.lido), caso.esperado) << caso.lido.value_or("(nada)");
    }
    ::setenv("COMPUTERNAME", "  PDV 3  ", 1);
    EXPECT_EQ(nome_pc(), "PDV 3");
    ::unsetenv("COMPUTERNAME");
}

std::string sha256_hex(const std::string& texto) {
    unsigned char d[32];
    unsigned int n = 0;
    EVP_Digest(texto.data(), texto.size(), d, &n, EVP_sha256(), nullptr);
    char hex[65];
    for (int i = 0; i < 32; ++i) {
        // Each call writes two hex digits and a NUL that the next call overwrites; hex has 65
        // bytes, so the final NUL fits.
        std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    }
    return std::string(hex, 64);
}

TEST(Maquina, IdentificadorEstavelEmHexadecimal) {
    EXPECT_EQ(id_maquina_de("4c1b2a"), sha256_hex("zafo-player:4c1b2a"));
    EXPECT_EQ(id_maquina_de("sem-guid:Caixa"), sha256_hex("zafo-player:sem-guid:Caixa"));
    std::string id = id_maquina();
    EXPECT_EQ(id.size(), 64u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // A second call gives the same id.
    EXPECT_EQ(id_maquina(), id);
}

TEST(Maquina, SemIdentificadorValidoUsaONomeDoComputadorComUmAviso) {
    teste::PastaTemporaria pasta;
    // Neither file holds a usable id, one saying "uninitialized" and the other empty. The id then
    // falls back to "sem-guid:" plus the computer name, with a warning.
    teste::gravar_texto(pasta / "machine-id", "uninitialized\n");
    teste::gravar_texto(pasta / "dbus-machine-id", "");
    ::setenv("COMPUTERNAME", "Caixa 2", 1);
    teste::CapturaLog log;
    std::string id = id_maquina_com(
        plataforma::ler_id_maquina_de({pasta / "machine-id", pasta / "dbus-machine-id"}));
    ::unsetenv("COMPUTERNAME");
    EXPECT_EQ(id, sha256_hex("zafo-player:sem-guid:Caixa 2"));
    EXPECT_EQ(log.contar("[zafo_player_lib::maquina] [WARN] não consegui ler o MachineGuid (erro "),
              1u);
}

} // namespace
} // namespace zafo::api
