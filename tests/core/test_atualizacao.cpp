// Regras das atualizações sem rede: versões, manifesto, adiamento e a
// conferência minisign com chaves e assinaturas feitas pelo minisign de verdade.
#include "apoio.hpp"
#include "atualizacao/manifesto_atualizacao.hpp"
#include "atualizacao/minisign.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sstream>

namespace zafo::atualizacao {
namespace {

namespace fs = std::filesystem;
using teste::PastaTemporaria;

TEST(VersaoSemantica, OrdemDaPrecedencia) {
    // Cada uma é menor que a seguinte.
    const std::vector<std::string> ordem = {
        "0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
        "1.0.0",      "1.0.1",        "1.9.0",         "1.10.0",
        "2.0.0"};
    for (std::size_t i = 0; i + 1 < ordem.size(); ++i) {
        auto a = ler_versao(ordem[i]);
        auto b = ler_versao(ordem[i + 1]);
        ASSERT_TRUE(a && b) << ordem[i] << " / " << ordem[i + 1];
        EXPECT_LT(a.valor(), b.valor()) << ordem[i] << " < " << ordem[i + 1];
        EXPECT_GT(b.valor(), a.valor());
    }
    EXPECT_EQ(ler_versao("1.2.3+build.7").valor(), ler_versao("1.2.3+outra").valor());
    EXPECT_EQ(ler_versao("1.0.0-alpha-1").valor().pre, std::vector<std::string>{"alpha-1"});
    for (const char* invalida :
         {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "v1.0.0", "1.0.0-", "1.0.0-01",
          "1.0.0-a..b", "1.0.0+", "1.0.0-a$", "1.0.x", "-1.0.0", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(ler_versao(invalida)) << invalida;
    }
}

TEST(ManifestoAtualizacao, FormasEProblemas) {
    auto com_plataformas = ler_manifesto_atualizacao(
        R"({"version":"0.2.0","notes":"n","pub_date":"2026-12-01T10:00:00Z",
            "platforms":{"windows-x86_64":{"url":"https://x/w.exe","signature":"sw"},
                         "linux-x86_64":{"url":"https://x/l","signature":"sl"}}})",
        "linux-x86_64");
    ASSERT_TRUE(com_plataformas) << com_plataformas.erro();
    EXPECT_EQ(com_plataformas.valor().url, "https://x/l");
    EXPECT_EQ(com_plataformas.valor().assinatura, "sl");
    EXPECT_EQ(com_plataformas.valor().versao, "0.2.0");
    auto direto = ler_manifesto_atualizacao(
        R"({"version":"1.0.0","notes":"","pub_date":"d","url":"http://127.0.0.1/p","signature":"s"})",
        "linux-x86_64");
    ASSERT_TRUE(direto) << direto.erro();
    EXPECT_EQ(direto.valor().url, "http://127.0.0.1/p");

    struct Caso {
        const char* nome;
        const char* texto;
    };
    for (
        const Caso& c : {
            Caso{"não é JSON", "{"},
            Caso{"não é objeto", "[1]"},
            Caso{"sem versão", R"({"notes":"","pub_date":"d","url":"https://x","signature":"s"})"},
            Caso{
                "versão não semântica",
                R"({"version":"1.2","notes":"","pub_date":"d","url":"https://x","signature":"s"})"},
            Caso{"versão que não é texto",
                 R"({"version":1,"notes":"","pub_date":"d","url":"https://x","signature":"s"})"},
            Caso{"sem notas",
                 R"({"version":"1.0.0","pub_date":"d","url":"https://x","signature":"s"})"},
            Caso{"sem assinatura",
                 R"({"version":"1.0.0","notes":"","pub_date":"d","url":"https://x"})"},
            Caso{
                "url de arquivo",
                R"({"version":"1.0.0","notes":"","pub_date":"d","url":"file:///etc/passwd","signature":"s"})"},
            Caso{
                "sem o alvo",
                R"({"version":"1.0.0","notes":"","pub_date":"d","platforms":{"windows-x86_64":{"url":"https://x","signature":"s"}}})"},
        }) {
        EXPECT_FALSE(ler_manifesto_atualizacao(c.texto, "linux-x86_64")) << c.nome;
    }
}

TEST(Adiamento, LeituraTolerante) {
    EXPECT_EQ(ler_adiamento(R"({"dia":20000,"extra":true,"vezes":2,"versao":"1.0.0"})"),
              (Adiamento{"1.0.0", 2, 20000}));
    EXPECT_EQ(ler_adiamento(R"({"versao":"1.0.0"})"), (Adiamento{"1.0.0", 0, 0}));
    for (const char* ruim :
         {"", "nada", "[]", R"({"vezes":-1})", R"({"vezes":4294967296})", R"({"versao":3})",
          R"({"dia":"hoje"})", R"({"dia":9223372036854775808})"}) {
        EXPECT_EQ(ler_adiamento(ruim), Adiamento{}) << ruim;
    }
    EXPECT_EQ(para_texto({"0.2.0", 1, -3}), R"({"versao":"0.2.0","vezes":1,"dia":-3})");
}

// Instante em segundos de uma data e hora locais (UTC−3).
std::int64_t local(int dias_desde_1970, int hora, int minuto) {
    return dias_desde_1970 * 86400LL + hora * 3600 + minuto * 60 + 10800;
}

TEST(Adiamento, DiaEHoraLocais) {
    EXPECT_EQ(dia_local(local(20000, 23, 30)), 20000);
    EXPECT_EQ(hora_local(local(20000, 23, 30)), 23);
    EXPECT_EQ(dia_local(local(20001, 0, 10)), 20001);
    EXPECT_EQ(hora_local(local(20001, 0, 10)), 0);
    // 02:59 UTC de 1970-01-01 ainda é o dia anterior em UTC−3 (arredonda para baixo).
    EXPECT_EQ(dia_local(2 * 3600 + 59 * 60), -1);
    EXPECT_EQ(hora_local(2 * 3600 + 59 * 60), 23);
}

TEST(Adiamento, QuandoOferecerEQuandoInstalar) {
    const std::string v = "0.2.0";
    const std::int64_t d = 20000;
    struct Caso {
        const char* nome;
        Adiamento adiamento;
        std::int64_t agora;
        bool primeira;
        Decisao esperada;
    };
    for (const Caso& c : {
             Caso{"nunca adiada", {}, local(d, 14, 0), false, Decisao::Oferecer},
             Caso{"adiada uma vez às 23:30, conferida às 00:10",
                  {v, 1, d},
                  local(d + 1, 0, 10),
                  false,
                  Decisao::Oferecer},
             Caso{"adiada uma vez, mesmo dia", {v, 1, d}, local(d, 23, 50), false, Decisao::Nada},
             Caso{"duas vezes, aberto, de tarde",
                  {v, 2, d},
                  local(d + 1, 14, 0),
                  false,
                  Decisao::Nada},
             Caso{"duas vezes, aberto, 02:00 do dia seguinte",
                  {v, 2, d},
                  local(d + 1, 2, 0),
                  false,
                  Decisao::Instalar},
             Caso{"duas vezes, aberto, 05:59",
                  {v, 2, d},
                  local(d + 1, 5, 59),
                  false,
                  Decisao::Instalar},
             Caso{"duas vezes, aberto, 06:00", {v, 2, d}, local(d + 1, 6, 0), false, Decisao::Nada},
             Caso{
                 "duas vezes, 03:00 do mesmo dia", {v, 2, d}, local(d, 3, 0), false, Decisao::Nada},
             Caso{"duas vezes, reaberto no dia seguinte",
                  {v, 2, d},
                  local(d + 1, 14, 0),
                  true,
                  Decisao::Instalar},
             Caso{"versão mais nova depois de adiar a anterior",
                  {"0.1.9", 3, d},
                  local(d, 14, 0),
                  false,
                  Decisao::Oferecer},
         }) {
        EXPECT_EQ(decidir(c.adiamento, v, dia_local(c.agora), hora_local(c.agora), c.primeira),
                  c.esperada)
            << c.nome;
    }
    auto uma = adiar({}, v, d);
    EXPECT_EQ(uma, (Adiamento{v, 1, d}));
    EXPECT_EQ(mensagem_adiamento(uma), "Tudo bem. Amanhã eu lembro de novo.");
    auto duas = adiar(uma, v, d + 1);
    EXPECT_EQ(duas, (Adiamento{v, 2, d + 1}));
    EXPECT_EQ(mensagem_adiamento(duas),
              "Combinado. Amanhã a atualização entra sozinha quando o app abrir.");
    EXPECT_EQ(adiar(duas, "0.3.0", d + 2), (Adiamento{"0.3.0", 1, d + 2}));
}

// Chaves e assinaturas do minisign de verdade, numa pasta do teste.
class MinisignTeste : public ::testing::Test {
protected:
    static std::string rodar(const std::string& comando) {
        int r = std::system((comando + " >/dev/null 2>&1").c_str());
        EXPECT_EQ(r, 0) << comando;
        return {};
    }
    void SetUp() override {
        pacote_ = std::string(200, '\0');
        for (std::size_t i = 0; i < pacote_.size(); ++i) {
            pacote_[i] = static_cast<char>(i * 37 + 11);
        }
        teste::gravar_texto(pasta_ / "pacote", pacote_);
        for (const char* nome : {"a", "b"}) {
            rodar("minisign -G -W -p '" + (pasta_ / (std::string(nome) + ".pub")).string() +
                  "' -s '" + (pasta_ / (std::string(nome) + ".key")).string() + "'");
        }
    }
    std::string assinar(const std::string& chave, bool legado) {
        auto saida = pasta_ / ("pacote-" + chave + (legado ? "-legado" : "") + ".minisig");
        rodar(std::string("minisign -S ") + (legado ? "-l " : "") + "-s '" +
              (pasta_ / (chave + ".key")).string() + "' -m '" + (pasta_ / "pacote").string() +
              "' -x '" + saida.string() + "' -t 'versao 0.2.0 linux'");
        return teste::ler_texto(saida);
    }
    ChavePublica chave(const std::string& nome) {
        auto c = ler_chave_publica(teste::ler_texto(pasta_ / (nome + ".pub")));
        EXPECT_TRUE(c) << (c ? "" : c.erro());
        return c ? c.valor() : ChavePublica{};
    }

    PastaTemporaria pasta_;
    std::string pacote_;
};

std::string base64(std::string_view bytes) {
    std::string saida(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(saida.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    saida.resize(static_cast<std::size_t>(n));
    return saida;
}

std::vector<std::string> linhas_de(const std::string& texto) {
    std::vector<std::string> v;
    std::stringstream s(texto);
    for (std::string l; std::getline(s, l);) {
        v.push_back(l);
    }
    return v;
}

std::string juntar(const std::vector<std::string>& l) {
    std::string t;
    for (const auto& x : l) {
        t += x + "\n";
    }
    return t;
}

// Conferir o texto inteiro: ler a assinatura e conferir; qualquer falha recusa.
bool aceita(const ChavePublica& chave, const std::string& texto, std::string_view pacote) {
    auto a = ler_assinatura(texto);
    return a && conferir(chave, a.valor(), pacote).ok();
}

TEST_F(MinisignTeste, AceitaAsDuasFormasEAChaveEmBase64) {
    auto a = chave("a");
    for (bool legado : {false, true}) {
        auto texto = assinar("a", legado);
        auto lida = ler_assinatura(texto);
        ASSERT_TRUE(lida) << lida.erro();
        EXPECT_EQ(lida.valor().pre_hash, !legado);
        EXPECT_EQ(lida.valor().comentario_confiavel, "versao 0.2.0 linux");
        auto r = conferir(a, lida.valor(), pacote_);
        EXPECT_TRUE(r) << (r ? "" : r.erro());
        EXPECT_TRUE(aceita(a, base64(texto), pacote_)) << "o arquivo inteiro em base64";
    }
    // A chave como vem da configuração: o arquivo .pub inteiro em base64 (152 caracteres).
    auto em_base64 = base64(teste::ler_texto(pasta_ / "a.pub"));
    EXPECT_EQ(em_base64.size(), 152u);
    auto da_configuracao = ler_chave_publica(em_base64);
    ASSERT_TRUE(da_configuracao);
    EXPECT_EQ(da_configuracao.valor().chave, a.chave);
}

TEST_F(MinisignTeste, RecusaOutraChaveETodoBitTrocado) {
    auto a = chave("a");
    auto b = chave("b");
    for (bool legado : {false, true}) {
        auto texto = assinar("a", legado);
        ASSERT_TRUE(aceita(a, texto, pacote_));
        EXPECT_FALSE(aceita(b, texto, pacote_)) << "assinatura válida de outra chave";
        EXPECT_FALSE(aceita(a, assinar("b", legado), pacote_));

        std::size_t aceitas = 0;
        for (std::size_t bit = 0; bit < pacote_.size() * 8; ++bit) {
            auto alterado = pacote_;
            alterado[bit / 8] = static_cast<char>(alterado[bit / 8] ^ (1 << (bit % 8)));
            aceitas += aceita(a, texto, alterado);
        }
        auto linhas = linhas_de(texto);
        ASSERT_EQ(linhas.size(), 4u);
        for (std::size_t linha : {1u, 3u}) {
            auto bytes = decodificar_base64(linhas[linha]).valor();
            for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
                auto alterado = bytes;
                alterado[bit / 8] = static_cast<char>(alterado[bit / 8] ^ (1 << (bit % 8)));
                auto outras = linhas;
                outras[linha] = base64(alterado);
                aceitas += aceita(a, juntar(outras), pacote_);
            }
        }
        const std::string prefixo = "trusted comment: ";
        for (std::size_t bit = prefixo.size() * 8; bit < linhas[2].size() * 8; ++bit) {
            auto outras = linhas;
            outras[2][bit / 8] = static_cast<char>(outras[2][bit / 8] ^ (1 << (bit % 8)));
            if (outras[2].find('\n') != std::string::npos) {
                continue; // uma quebra de linha muda o arquivo, não o comentário
            }
            aceitas += aceita(a, juntar(outras), pacote_);
        }
        EXPECT_EQ(aceitas, 0u) << (legado ? "Ed" : "ED");
    }
}

TEST(Minisign, TextosQueNaoSaoMinisign) {
    for (const char* ruim : {"", "qualquer coisa", "untrusted comment: x\n", "dW50cnVzdGVk",
                             "untrusted comment: x\nRWQ=\ntrusted comment: t\nAAAA\n"}) {
        EXPECT_FALSE(ler_assinatura(ruim)) << ruim;
        EXPECT_FALSE(ler_chave_publica(ruim)) << ruim;
    }
}

} // namespace
} // namespace zafo::atualizacao
