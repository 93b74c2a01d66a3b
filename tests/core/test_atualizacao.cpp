// Regras das atualizações sem rede: versões, manifesto, adiamento e a
// conferência minisign com chaves e assinaturas feitas pelo minisign de verdade.
#include "apoio.hpp"
#include "apoio_backend.hpp"
#include "apoio_ponte.hpp"
#include "atualizacao/atualizador.hpp"
#include "atualizacao/manifesto_atualizacao.hpp"
#include "atualizacao/minisign.hpp"
#include "atualizacao/versao_recusada.hpp"
#include "base/json.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <regex>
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
    // Only neighbouring pairs are compared, and both with < and with >, so each operator is
    // checked on its own. The list covers these rules: numeric identifiers compare as numbers
    // (beta.2 < beta.11), a numeric identifier sorts before an alphanumeric one (alpha.1 <
    // alpha.beta), a shorter prefix comes first (alpha < alpha.1), any prerelease sorts below its
    // release, and core parts are numbers (1.9.0 < 1.10.0).
    for (std::size_t i = 0; i + 1 < ordem.size(); ++i) {
        auto a = ler_versao(ordem[i]);
        auto b = ler_versao(ordem[i + 1]);
        // ASSERT_TRUE inside the loop ends the whole test on the first text that does not parse,
        // so a later EXPECT never calls valor() on a failed result.
        ASSERT_TRUE(a && b) << ordem[i] << " / " << ordem[i + 1];
        EXPECT_LT(a.valor(), b.valor()) << ordem[i] << " < " << ordem[i + 1];
        EXPECT_GT(b.valor(), a.valor());
    }
    // Cada uma, lida duas vezes, é igual a si mesma: uma que se achasse mais
    // nova que ela mesma se reinstalaria a cada consulta.
    for (const auto& texto : ordem) {
        auto a = ler_versao(texto);
        auto b = ler_versao(texto);
        ASSERT_TRUE(a && b) << texto;
        // The spaceship result and the ==, > and < operators are all checked, because they could
        // disagree if they were defined separately.
        EXPECT_TRUE((a.valor() <=> b.valor()) == 0) << texto;
        EXPECT_EQ(a.valor(), b.valor()) << texto;
        EXPECT_FALSE(a.valor() > b.valor()) << texto;
        EXPECT_FALSE(a.valor() < b.valor()) << texto;
    }
    // Build metadata after '+' takes no part in comparison, so two builds of 1.2.3 are equal.
    EXPECT_EQ(ler_versao("1.2.3+build.7").valor(), ler_versao("1.2.3+outra").valor());
    // A hyphen inside a prerelease identifier stays part of that identifier. Only dots split `pre`
    // into its elements, so "alpha-1" is a single element.
    EXPECT_EQ(ler_versao("1.0.0-alpha-1").valor().pre, std::vector<std::string>{"alpha-1"});
    // Every text here must be refused: missing or extra core parts, leading zeros in the core or
    // in a numeric prerelease identifier, a 'v' prefix, an empty prerelease, build or identifier,
    // a character outside the allowed set, a non-numeric part, a leading minus, and a core number
    // with 20 digits, which is too large for 64 bits.
    for (const char* invalida :
         {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "v1.0.0", "1.0.0-", "1.0.0-01",
          "1.0.0-a..b", "1.0.0+", "1.0.0-a$", "1.0.x", "-1.0.0", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(ler_versao(invalida)) << invalida;
    }
}

// In the `platforms` form, the entry whose key equals the target string ("linux-x86_64") supplies
// url and signature, and the windows entry is ignored. The version comes from the top level.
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
        "linux-x86_64", true);
    ASSERT_TRUE(direto) << direto.erro();
    EXPECT_EQ(direto.valor().url, "http://127.0.0.1/p");

    struct Caso {
        const char* nome;
        const char* texto;
    };
    // Each of these manifests is read without the local-http flag and must fail. The error text is
    // not checked here, only that parsing is refused.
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
    // Key order does not matter and unknown keys such as "extra" are ignored.
    EXPECT_EQ(ler_adiamento(R"({"dia":20000,"extra":true,"vezes":2,"versao":"1.0.0"})"),
              (Adiamento{"1.0.0", 2, 20000}));
    // A missing "vezes" or "dia" reads as 0 rather than failing.
    EXPECT_EQ(ler_adiamento(R"({"versao":"1.0.0"})"), (Adiamento{"1.0.0", 0, 0}));
    // Any bad field gives the default Adiamento{} as a whole, not a partly filled one. This covers
    // a negative count, a count of 2^32 (too big for 32 bits), a non-string version, a non-number
    // day, and a day of 2^63 (too big for int64).
    for (const char* ruim :
         {"", "nada", "[]", R"({"vezes":-1})", R"({"vezes":4294967296})", R"({"versao":3})",
          R"({"dia":"hoje"})", R"({"dia":9223372036854775808})"}) {
        EXPECT_EQ(ler_adiamento(ruim), Adiamento{}) << ruim;
    }
    // The writer's key order is versao, vezes, dia, and a negative day is written as it is. This
    // is the exact text later compared against atualizacao.json.
    EXPECT_EQ(para_texto({"0.2.0", 1, -3}), R"({"versao":"0.2.0","vezes":1,"dia":-3})");
}

// Instante em segundos de uma data e hora locais (UTC−3).
std::int64_t local(int dias_desde_1970, int hora, int minuto) {
    // A UTC−3 local time is UTC minus three hours, so 10800 s is added to get the UTC instant. For
    // example, local(0, 0, 0) is 10800, which is 03:00 UTC on day 0. The 86400LL literal makes the
    // product 64-bit before the int terms are added.
    return dias_desde_1970 * 86400LL + hora * 3600 + minuto * 60 + 10800;
}

TEST(Adiamento, DiaEHoraLocais) {
    // 23:30 on day 20000 and 00:10 on day 20001 fall on either side of local midnight. Later tests
    // use this pair to check whether a postponement has moved into the next day.
    EXPECT_EQ(dia_local(local(20000, 23, 30)), 20000);
    EXPECT_EQ(hora_local(local(20000, 23, 30)), 23);
    EXPECT_EQ(dia_local(local(20001, 0, 10)), 20001);
    EXPECT_EQ(hora_local(local(20001, 0, 10)), 0);
    // 02:59 UTC de 1970-01-01 ainda é o dia anterior em UTC−3 (arredonda para baixo).
    EXPECT_EQ(dia_local(2 * 3600 + 59 * 60), -1);
    EXPECT_EQ(hora_local(2 * 3600 + 59 * 60), 23);
}

// The table shows the rules of decidir. A version postponed once comes back only on a later day. A
// version postponed twice installs on a later day, either when the app is reopened (primeira) or
// between 02:00 and 05:59 while it is open, and does nothing otherwise. A record for another
// version does not affect the new one.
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
             // A default Adiamento has an empty version, which never equals v, so the case is
             // treated as a version never postponed.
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
        // decidir takes the local day and hour, not the instant. The local() helper and these
        // conversions are therefore what place each case on its day and hour.
        EXPECT_EQ(decidir(c.adiamento, v, dia_local(c.agora), hora_local(c.agora), c.primeira),
                  c.esperada)
            << c.nome;
    }
    // Postponing from an empty record starts the count at 1 on the given day.
    auto uma = adiar_versao({}, v, d);
    EXPECT_EQ(uma, (Adiamento{v, 1, d}));
    // The message depends only on the count. Count 1 promises a reminder tomorrow.
    EXPECT_EQ(mensagem_adiamento(uma), "Tudo bem. Amanhã eu lembro de novo.");
    // A second postponement of the same version increments the count and moves `dia` to the new
    // day. The "next day" rule in decidir is measured from this date.
    auto duas = adiar_versao(uma, v, d + 1);
    EXPECT_EQ(duas, (Adiamento{v, 2, d + 1}));
    EXPECT_EQ(mensagem_adiamento(duas),
              "Combinado. Amanhã a atualização entra sozinha quando o app abrir.");
    // Postponing a different version restarts at count 1, and the old version's count is dropped.
    EXPECT_EQ(adiar_versao(duas, "0.3.0", d + 2), (Adiamento{"0.3.0", 1, d + 2}));
}

// Chaves e assinaturas do minisign de verdade, numa pasta do teste.
class ChavesMinisign {
public:
    // One key pair is made for each name, with -W so the secret key has no password and later
    // signing needs no prompt. A failed command is reported through EXPECT in rodar and does not
    // throw, so the test goes on with missing files.
    explicit ChavesMinisign(std::initializer_list<std::string> nomes) {
        for (const auto& nome : nomes) {
            // The paths are wrapped in single quotes so that the shell passes each one as a single
            // argument even if it contains spaces.
            rodar("minisign -G -W -p '" + pub(nome).string() + "' -s '" + secreta(nome).string() +
                  "'");
        }
    }
    // The public key lives at <name>.pub in the test folder. The matching secret key path is built
    // the same way, with .key.
    fs::path pub(const std::string& nome) const { return pasta_ / (nome + ".pub"); }
    const fs::path& pasta() const { return pasta_.caminho(); }
    // Assina `arquivo` com a chave `nome` em `saida` e devolve o texto .minisig.
    std::string assinar(const fs::path& arquivo, const std::string& nome, const fs::path& saida,
                        bool legado = false,
                        const std::string& comentario = "versao 0.2.0 linux") const {
        // -l makes the legacy form without pre-hashing, -x chooses the output file, and -t sets
        // the trusted comment. The default comment "versao 0.2.0 linux" is what the MinisignTeste
        // checks read back.
        rodar(std::string("minisign -S ") + (legado ? "-l " : "") + "-s '" +
              secreta(nome).string() + "' -m '" + arquivo.string() + "' -x '" + saida.string() +
              "' -t '" + comentario + "'");
        return teste::ler_texto(saida);
    }
    // Publica no backend local `conteudo` como a versão, com a assinatura de
    // `nome` feita sobre `assinado` (diferente de `conteudo`: pacote alterado)
    // e o comentário confiável dado (o certo para a versão, se vazio).
    void publicar(const teste::BackendLocal& backend, const std::string& versao,
                  const std::string& conteudo, const std::string& nome, const std::string& assinado,
                  std::string comentario = "") const {
        // The default comment has the form "versao <version> linux-x86_64". Tests that pass
        // another comment get the mismatch errors shown in
        // PacotesAssinadosRecusadosNaoInstalamNada.
        if (comentario.empty()) {
            comentario = "versao " + versao + " linux-x86_64";
        }
        auto pacote = pasta_ / ("zafo-player-" + versao);
        // The bytes in `assinado` are written first and signed. The file is then overwritten with
        // `conteudo`, so the .minisig describes the earlier bytes. When the two strings are equal,
        // the published package is correctly signed.
        teste::gravar_texto(pacote, assinado);
        assinar(pacote, nome, pacote.string() + ".minisig", false, comentario);
        teste::gravar_texto(pacote, conteudo);
        // The version is registered through the local backend's admin endpoint, which is given the
        // file paths of the package and its signature.
        backend.admin_post("/admin/atualizacoes", {{"versao", versao},
                                                   {"notas", "Novidades."},
                                                   {"arquivo", pacote.string()},
                                                   {"assinatura", pacote.string() + ".minisig"}});
    }

private:
    fs::path secreta(const std::string& nome) const { return pasta_ / (nome + ".key"); }
    static void rodar(const std::string& comando) {
        // The command must exit with status 0. Its output is discarded, so a failure shows only
        // the command text in the EXPECT message.
        EXPECT_EQ(std::system((comando + " >/dev/null 2>&1").c_str()), 0) << comando;
    }
    PastaTemporaria pasta_;
};

// Chaves e assinaturas do minisign de verdade, numa pasta do teste.
class MinisignTeste : public ::testing::Test {
protected:
    void SetUp() override {
        // The buffer is sized up front with '\0' so embedded zero bytes are allowed. It is passed
        // on as a string or string_view with its full length of 200.
        pacote_ = std::string(200, '\0');
        for (std::size_t i = 0; i < pacote_.size(); ++i) {
            // Each byte is (i*37 + 11) reduced to 8 bits by the char cast. This gives varied,
            // non-repeating byte values to sign and mutate.
            pacote_[i] = static_cast<char>(i * 37 + 11);
        }
        teste::gravar_texto(chaves_.pasta() / "pacote", pacote_);
    }
    std::string assinar(const std::string& chave, bool legado) {
        // The .minisig file is named after the key, so signing with b does not overwrite the file
        // signed with a.
        return chaves_.assinar(chaves_.pasta() / "pacote", chave,
                               chaves_.pasta() / ("pacote-" + chave + ".minisig"), legado);
    }
    ChavePublica chave(const std::string& nome) {
        auto c = ler_chave_publica(teste::ler_texto(chaves_.pub(nome)));
        // A parse failure is recorded as a non-fatal failure, and a default ChavePublica is
        // returned so the test can continue. Verification with that key is then expected to fail.
        EXPECT_TRUE(c) << (c ? "" : c.erro());
        return c ? c.valor() : ChavePublica{};
    }

    // gtest builds a new fixture for each test, so every test gets two freshly generated key
    // pairs, a and b.
    ChavesMinisign chaves_{"a", "b"};
    std::string pacote_;
};

// getline removes each '\n' and produces no empty element after a final newline. Together with
// juntar, this means juntar(linhas_de(t)) == t for any t that ends in a newline.
std::vector<std::string> linhas_de(const std::string& texto) {
    std::vector<std::string> v;
    std::stringstream s(texto);
    for (std::string l; std::getline(s, l);) {
        v.push_back(l);
    }
    return v;
}

// A '\n' is appended after every line, including the last. This matches the newline-terminated
// .minisig file that the signer writes.
std::string juntar(const std::vector<std::string>& l) {
    std::string t;
    for (const auto& x : l) {
        t += x + "\n";
    }
    return t;
}

// Conferir o texto inteiro: ler a assinatura e conferir; qualquer falha recusa.
bool aceita(const ChavePublica& chave, const std::string& texto, std::string_view pacote) {
    // Parse errors and verification errors both end up as false, so the mutation loops below can
    // count acceptances by adding the bool results.
    auto a = ler_assinatura(texto);
    return a && conferir(chave, a.valor(), pacote).ok();
}

TEST_F(MinisignTeste, AceitaAsDuasFormasEAChaveEmBase64) {
    auto a = chave("a");
    for (bool legado : {false, true}) {
        auto texto = assinar("a", legado);
        auto lida = ler_assinatura(texto);
        ASSERT_TRUE(lida) << lida.erro();
        // The default form is pre-hashed and -l gives the legacy form, so pre_hash must be the
        // inverse of `legado`.
        EXPECT_EQ(lida.valor().pre_hash, !legado);
        EXPECT_EQ(lida.valor().comentario_confiavel, "versao 0.2.0 linux");
        auto r = conferir(a, lida.valor(), pacote_);
        EXPECT_TRUE(r) << (r ? "" : r.erro());
        // The whole .minisig text encoded as base64 must also be accepted, so ler_assinatura has
        // to recognise and unwrap that encoding.
        EXPECT_TRUE(aceita(a, codificar_base64(texto), pacote_)) << "o arquivo inteiro em base64";
    }
    // A chave como vem da configuração: o arquivo .pub inteiro em base64 (152 caracteres).
    auto em_base64 = codificar_base64(teste::ler_texto(chaves_.pub("a")));
    // The key as stored in configuration is the whole .pub file in base64. A length other than 152
    // would mean the file layout is not what the configuration expects.
    EXPECT_EQ(em_base64.size(), 152u);
    auto da_configuracao = ler_chave_publica(em_base64);
    ASSERT_TRUE(da_configuracao);
    // Only the key bytes are compared: decoding from base64 must give the same key as reading the
    // plain .pub file.
    EXPECT_EQ(da_configuracao.valor().chave, a.chave);
}

TEST_F(MinisignTeste, RecusaOutraChaveETodoBitTrocado) {
    auto a = chave("a");
    auto b = chave("b");
    for (bool legado : {false, true}) {
        auto texto = assinar("a", legado);
        ASSERT_TRUE(aceita(a, texto, pacote_));
        // A signature that is valid but made with key a must be refused under key b. The next line
        // checks the reverse, a file signed by b checked with a.
        EXPECT_FALSE(aceita(b, texto, pacote_)) << "assinatura válida de outra chave";
        EXPECT_FALSE(aceita(a, assinar("b", legado), pacote_));

        std::size_t aceitas = 0;
        // Every one of the 200 × 8 = 1600 single-bit changes to the package must make verification
        // fail, in both signature forms.
        for (std::size_t bit = 0; bit < pacote_.size() * 8; ++bit) {
            auto alterado = pacote_;
            // XOR with 1 << (bit % 8) flips exactly one bit of byte bit / 8 and leaves the other
            // bits alone.
            alterado[bit / 8] = static_cast<char>(alterado[bit / 8] ^ (1 << (bit % 8)));
            aceitas += aceita(a, texto, alterado);
        }
        auto linhas = linhas_de(texto);
        ASSERT_EQ(linhas.size(), 4u);
        for (std::size_t linha : {1u, 3u}) {
            // Each payload is decoded, one bit is flipped, and it is encoded again in canonical
            // base64. The change therefore reaches the signed bytes instead of only making the
            // text invalid.
            auto bytes = decodificar_base64(linhas[linha]).valor();
            for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
                auto alterado = bytes;
                alterado[bit / 8] = static_cast<char>(alterado[bit / 8] ^ (1 << (bit % 8)));
                auto outras = linhas;
                outras[linha] = codificar_base64(alterado);
                aceitas += aceita(a, juntar(outras), pacote_);
            }
        }
        const std::string prefixo = "trusted comment: ";
        // The loop starts after the "trusted comment: " prefix, so only the comment itself is
        // changed. A changed comment must break the global signature, which covers the signature
        // together with the comment.
        for (std::size_t bit = prefixo.size() * 8; bit < linhas[2].size() * 8; ++bit) {
            auto outras = linhas;
            outras[2][bit / 8] = static_cast<char>(outras[2][bit / 8] ^ (1 << (bit % 8)));
            // Flipping a bit can turn a byte into '\n', which splits the line and changes the
            // file's structure. Those mutations are skipped because they no longer test the
            // comment.
            if (outras[2].find('\n') != std::string::npos) {
                continue; // uma quebra de linha muda o arquivo, não o comentário
            }
            aceitas += aceita(a, juntar(outras), pacote_);
        }
        // A single accepted mutation anywhere, in the package, the payloads or the comment, makes
        // this fail. The message names which signature form was being tested.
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

TEST(Minisign, Base64SoNaFormaCanonica) {
    // These three cases are canonical encodings: a full group of four characters, one '=' of
    // padding, and two '=' of padding.
    EXPECT_EQ(decodificar_base64("Vhc=").valor(), "V\x17");
    EXPECT_EQ(decodificar_base64("TWFu").valor(), "Man");
    EXPECT_EQ(decodificar_base64("TQ==").valor(), "M");
    // Os mesmos bytes com bits sobrando no último caractere.
    for (const char* ruim : {"Vhd=", "TR==", "TWE=x", "TWF"}) {
        EXPECT_FALSE(decodificar_base64(ruim)) << ruim;
    }
}

} // namespace
} // namespace zafo::atualizacao

namespace zafo::atualizacao {
namespace {

TEST(ProgressoAtualizacao, SoMandaQuandoMuda) {
    // The value is floor(received × 100 / total). 5 of 1000 gives 0, the same as the initial
    // state, so nothing is sent. 10 gives 1 and is sent. 19 still gives 1 and is not sent.
    UltimoProgresso ultimo; // o evento inicial conta: conhecido, 0
    EXPECT_EQ(proximo_progresso(ultimo, 5, 1000), std::nullopt) << "0% de novo não vai";
    EXPECT_EQ(proximo_progresso(ultimo, 10, 1000), Json(1));
    EXPECT_EQ(proximo_progresso(ultimo, 19, 1000), std::nullopt);
    EXPECT_EQ(proximo_progresso(ultimo, 1000, 1000), Json(100));
    // 2000 of 1000 would be 200, but it is capped at 100. That equals the last value sent, so
    // nothing is sent.
    EXPECT_EQ(proximo_progresso(ultimo, 2000, 1000), std::nullopt) << "nunca passa de 100";

    UltimoProgresso sem_tamanho;
    // Without a total, the progress value is JSON null. It is sent once and then suppressed like
    // any repeated value.
    EXPECT_EQ(proximo_progresso(sem_tamanho, 10, std::nullopt), Json(nullptr));
    EXPECT_EQ(proximo_progresso(sem_tamanho, 20, std::nullopt), std::nullopt) << "null uma vez só";
}

// O atualizador contra o backend local: manifesto e pacote de verdade,
// assinados pelo minisign; o relógio e a troca do executável são do teste.
class AtualizadorTeste : public ::testing::Test {
protected:
    // The HTTP client is created with "0.1.0" as its version. valor() on a failed result would end
    // the fixture early.
    void SetUp() override { cliente_ = std::move(api::ClienteHttp::criar("0.1.0").valor()); }
    void publicar(const std::string& versao, const std::string& conteudo, const std::string& quem,
                  const std::string& assinado, const std::string& comentario = "") {
        chaves_.publicar(backend_, versao, conteudo, quem, assinado, comentario);
    }
    Atualizador novo(const std::string& versao_app) {
        // The aggregate is positional, so the order of these values must match the field order of
        // ConfigAtualizacao. The values are the manifest URL, the text of key a's .pub file, the
        // target, the running version, the postponement file, the download path and the timeout.
        ConfigAtualizacao config{backend_.url() + "/updater/latest.json",
                                 teste::ler_texto(chaves_.pub("a")),
                                 "linux-x86_64",
                                 versao_app,
                                 dados_ / "atualizacao.json",
                                 pacote_,
                                 std::chrono::seconds(2)}; // o caso parado não espera um minuto
        MeiosAtualizacao meios;
        meios.cliente = cliente_.get();
        // The clock reads agora_ at each call, so tests move time by assigning agora_ between
        // calls, even backwards.
        meios.agora_s = [this] { return agora_; };
        // Every event is recorded in order together with its data, and is reported as delivered.
        meios.emitir = [this](const std::string& evento, const Json& dados) {
            eventos_.emplace_back(evento, dados);
            return true;
        };
        meios.trazer_para_frente = [this] { ++trazido_; };
        meios.instalar = [this](plataforma::PacoteBaixado& pacote,
                                const std::string& versao) -> Resultado<void, std::string> {
            // Throwing here, instead of returning a failure, tests that an exception escaping the
            // install is caught and turned into an error.
            if (erro_instalar_) {
                throw std::runtime_error(*erro_instalar_);
            }
            // This records whether the sync lock was held at the moment of the swap.
            // TrocaEsperaASincronizacao checks it.
            sync_na_troca_.push_back(sincronizando_.load());
            if (executavel_real_) {
                // The real swap runs only when a test has set executavel_real_. Its failure is
                // returned unchanged, so instalados_ stays empty.
                auto r = plataforma::instalar_pacote(pacote, *executavel_real_, versao, true);
                if (!r) {
                    return r;
                }
            }
            // With a real executable, the recorded text is what ended up in that executable.
            // Otherwise it is the downloaded package itself.
            instalados_.push_back(teste::ler_texto(executavel_real_.value_or(pacote.caminho())));
            versoes_instaladas_.push_back(versao);
            return {};
        };
        meios.recomecar = [this]() -> Resultado<void, std::string> {
            // The call is counted before the check, so a failing restart still counts as one.
            ++recomecos_;
            if (erro_recomeco_) {
                return falha(*erro_recomeco_);
            }
            return {};
        };
        // Work meant for the background runs right here on the caller's thread. By the time
        // verificar or atualizar_agora returns, every event and install has already happened.
        meios.em_fundo = [](std::function<void()> tarefa) { tarefa(); };
        meios.segurar_sync = [this](std::chrono::milliseconds) -> std::optional<Ocupacao> {
            // Returning nullopt stands for a sync that never finished within the limit.
            if (sync_sem_fim_) {
                return std::nullopt;
            }
            // Otherwise the lock is taken on sincronizando_. The flag is true during the swap and
            // false after the lock is released.
            return Ocupacao::tomar(sincronizando_);
        };
        // http_local is set after the aggregate is built, so http_local_ must be set before novo
        // is called for it to take effect.
        config.http_local = http_local_;
        return Atualizador(std::move(config), std::move(meios));
    }
    // Only the event names are returned, in the order they were emitted.
    std::vector<std::string> nomes() const {
        std::vector<std::string> v;
        for (const auto& [nome, dados] : eventos_) {
            v.push_back(nome);
        }
        return v;
    }

    teste::BackendLocal backend_;
    ChavesMinisign chaves_{"a", "b"};
    PastaTemporaria dados_pasta_;
    // Members are initialized in declaration order. dados_ comes after dados_pasta_ and pacote_
    // after dados_, so each is built from a member that already exists.
    fs::path dados_ = dados_pasta_.caminho();
    fs::path pacote_ = dados_ / "zafo-player.novo";
    std::unique_ptr<api::ClienteHttp> cliente_;
    // The default clock is 14:00 local time on day 20000.
    std::int64_t agora_ = local(20000, 14, 0);
    std::vector<std::pair<std::string, Json>> eventos_;
    std::vector<std::string> instalados_;
    std::vector<std::string> versoes_instaladas_;
    std::optional<std::string> erro_instalar_; // a troca lança isto
    std::optional<fs::path> executavel_real_;  // a troca de verdade sobre este arquivo
    bool http_local_ = true;
    std::atomic<bool> sincronizando_{false};
    bool sync_sem_fim_ = false;       // a sincronização não termina no limite
    std::vector<bool> sync_na_troca_; // a trava da sincronização tomada em cada troca
    int recomecos_ = 0;
    std::optional<std::string> erro_recomeco_;
    int trazido_ = 0;
};

TEST_F(AtualizadorTeste, SemPublicacaoOuNaMesmaVersaoNadaAparece) {
    teste::CapturaLog log;
    auto a = novo("0.1.0");
    // With nothing published, the manifest answers 404. verificar logs exactly one warning and
    // emits no event.
    a.verificar(true);
    EXPECT_TRUE(eventos_.empty());
    EXPECT_EQ(log.contar("[zafo_player_lib::atualizacao] [WARN] não consegui conferir a "
                         "atualização: o manifesto de atualização respondeu 404"),
              1u);
    publicar("0.1.0", "mesma", "a", "mesma");
    // The running version being published is not news: a regular check stays silent.
    a.verificar(false);
    EXPECT_TRUE(eventos_.empty()) << "a versão que roda não é novidade";
    // An explicit update request still answers, with atualizacao-em-dia and null data.
    a.atualizar_agora();
    EXPECT_EQ(nomes(), std::vector<std::string>{"atualizacao-em-dia"});
    EXPECT_EQ(eventos_[0].second, nullptr);
}

TEST_F(AtualizadorTeste, OfereceAdiaEInstalaConformeOsDias) {
    // The package is 300000 bytes, so the download reports several progress steps between 0 and
    // 100.
    const std::string pacote(300000, 'z');
    publicar("0.2.0", pacote, "a", pacote);
    auto a = novo("0.1.0");
    a.verificar(true);
    ASSERT_EQ(nomes(), std::vector<std::string>{"atualizacao-disponivel"});
    EXPECT_EQ(eventos_[0].second, "0.2.0");
    // pendente names the version that is being offered.
    EXPECT_EQ(a.pendente(), "0.2.0");

    // Adiada às 23:30: some por hoje, volta às 00:10.
    agora_ = local(20000, 23, 30);
    // Postponing at 23:30 on day 20000 hides the offer and writes the record to disk in the
    // para_texto format.
    EXPECT_EQ(a.adiar(), "Tudo bem. Amanhã eu lembro de novo.");
    EXPECT_EQ(a.pendente(), std::nullopt);
    EXPECT_EQ(teste::ler_texto(dados_ / "atualizacao.json"),
              R"({"versao":"0.2.0","vezes":1,"dia":20000})");
    eventos_.clear();
    agora_ = local(20000, 23, 50);
    // At 23:50 on the same day the version is still hidden. At 00:10 on the next day it is offered
    // again.
    a.verificar(false);
    EXPECT_TRUE(eventos_.empty());
    agora_ = local(20001, 0, 10);
    a.verificar(false);
    EXPECT_EQ(nomes(), std::vector<std::string>{"atualizacao-disponivel"});

    // Adiada de novo: aberto, de tarde nada; às 02:00 do dia seguinte instala sozinha.
    EXPECT_EQ(a.adiar(), "Combinado. Amanhã a atualização entra sozinha quando o app abrir.");
    eventos_.clear();
    agora_ = local(20002, 14, 0);
    a.verificar(false);
    EXPECT_TRUE(eventos_.empty());
    EXPECT_TRUE(instalados_.empty());
    // Time moves back from 14:00 to 02:00 on the same day 20002. decidir uses only the day and the
    // hour, so 02:00 falls in the automatic-install window.
    agora_ = local(20002, 2, 0);
    {
        teste::CapturaLog log;
        a.verificar(false);
        EXPECT_EQ(log.contar("[INFO] versão 0.2.0 instalada; reabrindo o app"), 1u);
    }
    ASSERT_EQ(instalados_.size(), 1u);
    EXPECT_EQ(instalados_[0], pacote);
    EXPECT_EQ(recomecos_, 1) << "a troca voltou: o programa recomeça nela";
    EXPECT_EQ(trazido_, 1);
    // The first event reports baixando at 0 and the last reports instalando at 100.
    ASSERT_GE(eventos_.size(), 3u);
    EXPECT_EQ(eventos_.front().second.dump(),
              R"({"versao":"0.2.0","etapa":"baixando","porcentagem":0})");
    EXPECT_EQ(eventos_.back().second.dump(),
              R"({"versao":"0.2.0","etapa":"instalando","porcentagem":100})");
    // The loop compares each middle event with the one before it, including the first event at 0.
    // This shows that progress strictly increases and no percentage is repeated.
    for (std::size_t i = 1; i + 1 < eventos_.size(); ++i) {
        EXPECT_EQ(eventos_[i].first, "atualizacao-progresso");
        EXPECT_GT(eventos_[i].second["porcentagem"].get<int>(),
                  eventos_[i - 1].second["porcentagem"].get<int>());
    }

    // Adiada duas vezes e reaberta no dia seguinte: instala na primeira verificação.
    auto reaberto = novo("0.1.0");
    agora_ = local(20003, 14, 0);
    reaberto.verificar(true);
    EXPECT_EQ(instalados_.size(), 2u);

    // Uma versão mais nova depois do adiamento é oferecida na hora.
    publicar("0.3.0", "outra", "a", "outra");
    eventos_.clear();
    reaberto.verificar(false);
    EXPECT_EQ(nomes(), std::vector<std::string>{"atualizacao-disponivel"});
}

TEST_F(AtualizadorTeste, PacoteAlteradoOuDeOutraChaveNaoEInstalado) {
    struct Caso {
        const char* nome;
        std::string conteudo, quem, assinado, erro;
    };
    const std::string ok = "pacote bom";
    // The first case changes the package after it was signed. The second signs it correctly with
    // key b while the config trusts key a. Each case gets its own log message.
    for (const Caso& c :
         {Caso{"alterado", "pacote mau", "a", ok, "a assinatura do pacote não confere"},
          Caso{"outra chave", ok, "b", ok, "a assinatura é de outra chave"}}) {
        publicar("0.2.0", c.conteudo, c.quem, c.assinado);
        eventos_.clear();
        teste::CapturaLog log;
        auto a = novo("0.1.0");
        a.atualizar_agora();
        EXPECT_TRUE(instalados_.empty()) << c.nome;
        EXPECT_EQ(nomes().back(), "atualizacao-erro") << c.nome;
        // The page gets the generic TEXTO_ERRO, while the specific reason goes only to the log.
        EXPECT_EQ(eventos_.back().second, TEXTO_ERRO);
        EXPECT_EQ(
            log.contar("[zafo_player_lib::atualizacao] [WARN] não consegui atualizar: " + c.erro),
            1u)
            << c.nome;
        // The rejected download is deleted, so it cannot be installed by a later attempt.
        EXPECT_FALSE(fs::exists(dados_ / "zafo-player.novo")) << "o pacote recusado é apagado";
        EXPECT_FALSE(a.instalando()) << "uma próxima tentativa pode rodar";
    }
}

// Sem Content-Length: 0, depois null uma vez só, depois instalando com 100.
TEST_F(AtualizadorTeste, DownloadSemTamanhoMandaNullUmaVez) {
    const std::string pacote(1 << 20, 'p');
    publicar("0.2.0", pacote, "a", pacote);
    // The injected fault makes the backend send the package without Content-Length. Even a 1 MiB
    // download sends null only once.
    backend_.injetar_falha({{"caminho", "/updater/pacotes/*"}, {"sem_tamanho", true}});
    auto a = novo("0.1.0");
    a.atualizar_agora();
    ASSERT_EQ(instalados_.size(), 1u);
    EXPECT_EQ(instalados_[0], pacote);
    std::vector<std::string> progresso;
    for (const auto& [nome, dados] : eventos_) {
        progresso.push_back(dados.dump());
    }
    EXPECT_EQ(progresso, (std::vector<std::string>{
                             R"({"versao":"0.2.0","etapa":"baixando","porcentagem":0})",
                             R"({"versao":"0.2.0","etapa":"baixando","porcentagem":null})",
                             R"({"versao":"0.2.0","etapa":"instalando","porcentagem":100})"}));
}

// A troca deu certo mas o recomeço não: o erro chega à página como os outros.
TEST_F(AtualizadorTeste, RecomecoQueFalhaVaiParaOErro) {
    publicar("0.2.0", "p", "a", "p");
    // The restart fails after a successful swap. The install log line still appears, followed by
    // the restart error as a warning and an error event.
    erro_recomeco_ = "não consegui recomeçar em /x: Permission denied";
    teste::CapturaLog log;
    auto a = novo("0.1.0");
    a.atualizar_agora();
    EXPECT_EQ(recomecos_, 1);
    EXPECT_EQ(log.contar("[INFO] versão 0.2.0 instalada; reabrindo o app"), 1u);
    EXPECT_EQ(log.contar("[WARN] não consegui atualizar: não consegui recomeçar em /x"), 1u);
    ASSERT_FALSE(eventos_.empty());
    EXPECT_EQ(eventos_.back().first, "atualizacao-erro");
    EXPECT_FALSE(a.instalando());
}

// Download cortado ou pasta onde o pacote não pode ser criado: a linha de
// aviso com o motivo, o evento de erro, nada instalado e nada deixado.
TEST_F(AtualizadorTeste, FalhasDoDownloadVaoParaOErro) {
    // The four cases are a download cut after 1000 bytes, a silence of 6000 ms that exceeds the 2
    // s timeout given in novo, a 503 status, and a download path under /proc that cannot be
    // created.
    publicar("0.2.0", std::string(200000, 'q'), "a", std::string(200000, 'q'));
    struct Caso {
        const char* nome;
        nlohmann::json falha;
        fs::path pacote;
        std::string linha;
    };
    for (const Caso& c :
         {Caso{"cortado",
               {{"caminho", "/updater/pacotes/*"}, {"cortar_apos_bytes", 1000}, {"vezes", 1}},
               dados_ / "zafo-player.novo",
               "[WARN] não consegui atualizar: "},
          Caso{"parado",
               {{"caminho", "/updater/pacotes/*"},
                {"cortar_apos_bytes", 0},
                {"silencio_ms", 6000},
                {"vezes", 1}},
               dados_ / "zafo-player.novo",
               "[WARN] não consegui atualizar: Timeout was reached"},
          Caso{"status",
               {{"caminho", "/updater/pacotes/*"}, {"status", 503}, {"vezes", 1}},
               dados_ / "zafo-player.novo",
               "[WARN] não consegui atualizar: Download request failed with status: 503"},
          Caso{"pasta sem escrita", nullptr, fs::path("/proc/zafo-sem-escrita/zafo-player.novo"),
               "[WARN] não consegui atualizar: não consegui criar /proc/zafo-sem-escrita/"}}) {
        // A null fault means the write-failure case, which needs no server fault. "vezes": 1
        // limits each injected fault to a single request.
        if (!c.falha.is_null()) {
            backend_.injetar_falha(c.falha);
        }
        // pacote_ is assigned before novo because the config copies the path when it is built.
        pacote_ = c.pacote;
        eventos_.clear();
        teste::CapturaLog log;
        auto a = novo("0.1.0");
        a.atualizar_agora();
        EXPECT_TRUE(instalados_.empty()) << c.nome;
        ASSERT_FALSE(eventos_.empty()) << c.nome;
        EXPECT_EQ(eventos_.back().first, "atualizacao-erro") << c.nome;
        EXPECT_EQ(log.contar(c.linha), 1u) << c.nome;
        // Whichever step failed, nothing may be left at the download path.
        EXPECT_FALSE(fs::exists(c.pacote)) << c.nome;
        EXPECT_FALSE(a.instalando()) << c.nome;
    }
    // A restart is never attempted after any of these failures.
    EXPECT_EQ(recomecos_, 0);
}

// "Atualizar agora" apertado de novo enquanto a primeira instalação corre:
// a segunda acaba em silêncio.
TEST_F(AtualizadorTeste, AtualizarDuasVezesInstalaUmaSo) {
    publicar("0.2.0", "p", "a", "p");
    // The config is built by hand so that instalar can call back into the same Atualizador. Fields
    // left out of the aggregate keep their defaults.
    ConfigAtualizacao config{backend_.url() + "/updater/latest.json",
                             teste::ler_texto(chaves_.pub("a")),
                             "linux-x86_64",
                             "0.1.0",
                             dados_ / "atualizacao.json",
                             dados_ / "zafo-player.novo"};
    config.http_local = true; // o backend local
    // The lambda reaches the updater through this pointer. It is set only after construction, just
    // before the first call.
    Atualizador* atualizador = nullptr;
    int trocas = 0;
    MeiosAtualizacao meios;
    meios.cliente = cliente_.get();
    meios.agora_s = [this] { return agora_; };
    meios.emitir = [](const std::string&, const Json&) { return true; };
    meios.instalar = [&](plataforma::PacoteBaixado&,
                         const std::string&) -> Resultado<void, std::string> {
        // The second request is made while the first install is still running. It must return
        // without starting another swap, so only one swap is counted.
        if (++trocas == 1) {
            atualizador->atualizar_agora(); // o segundo aperto, durante a troca
        }
        return {};
    };
    meios.recomecar = [] { return Resultado<void, std::string>{}; };
    meios.em_fundo = [](std::function<void()> tarefa) { tarefa(); };
    Atualizador a(std::move(config), std::move(meios));
    atualizador = &a;
    a.atualizar_agora();
    EXPECT_EQ(trocas, 1);
}

// Pacotes assinados de verdade que não podem entrar: a troca de verdade sobre
// um executável de teste, e nada muda nele (nem o anterior é guardado).
TEST_F(AtualizadorTeste, PacotesAssinadosRecusadosNaoInstalamNada) {
    // The real swap works on a throwaway executable inside the data folder, never on the test
    // binary.
    const fs::path programa = dados_ / "programa";
    fs::create_directory(programa);
    const fs::path executavel = programa / "zafo-player";
    const std::string original = "#!/bin/sh\necho 0.1.0\n";
    teste::gravar_texto(executavel, original);
    // The script must be executable by its owner, because the new version is run for its check
    // before the swap.
    fs::permissions(executavel, fs::perms::owner_all);
    executavel_real_ = executavel;
    pacote_ = programa / "zafo-player.novo";
    struct Caso {
        const char* nome;
        std::string versao, conteudo, comentario, linha;
    };
    const std::string bom = "#!/bin/sh\necho 0.2.0\n";
    // These cases cover trusted comments that name another version, another platform or the old
    // format, a lower version, a package that is not executable, a script that prints nothing, one
    // that prints another version, one that exits with status 3, and one that sleeps past 5000 ms.
    for (const Caso& c : {
             Caso{"outra versão assinada", "0.2.0", bom, "versao 0.3.0 linux-x86_64",
                  "o pacote assinado diz \"versao 0.3.0 linux-x86_64\", e esta instalação espera "
                  "\"versao 0.2.0 linux-x86_64\""},
             Caso{"outra plataforma", "0.2.0", bom, "versao 0.2.0 windows-x86_64",
                  "o pacote assinado diz \"versao 0.2.0 windows-x86_64\", e esta instalação "
                  "espera \"versao 0.2.0 linux-x86_64\""},
             Caso{"comentário de antes", "0.2.0", bom, "versao 0.2.0 linux",
                  "o pacote assinado diz \"versao 0.2.0 linux\""},
             Caso{"versão menor", "0.0.9", "#!/bin/sh\necho 0.0.9\n", "", ""},
             Caso{"não é executável", "0.2.0", std::string(4096, '\x7f'), "",
                  "a versão nova não passou na conferência: não consegui rodar"},
             Caso{"sai na hora", "0.2.0", "#!/bin/sh\nexit 0\n", "",
                  "a versão nova diz ser \"\", e o manifesto diz \"0.2.0\""},
             Caso{"imprime outra versão", "0.2.0", "#!/bin/sh\necho 0.3.0\n", "",
                  "a versão nova diz ser \"0.3.0\", e o manifesto diz \"0.2.0\""},
             Caso{"falha na conferência", "0.2.0", "#!/bin/sh\necho 0.2.0\nexit 3\n", "",
                  "terminou com status 3"},
             Caso{"não responde", "0.2.0", "#!/bin/sh\nexec sleep 60\n", "",
                  "não respondeu em 5000 ms"},
         }) {
        // An empty comment means the correct one for the version, so every case except the first
        // three is validly signed.
        publicar(c.versao, c.conteudo, "a", c.conteudo, c.comentario);
        eventos_.clear();
        teste::CapturaLog log;
        auto a = novo("0.1.0");
        a.atualizar_agora();
        EXPECT_TRUE(instalados_.empty()) << c.nome;
        // The executable stays byte for byte the same, and no .anterior copy is made.
        EXPECT_EQ(teste::ler_texto(executavel), original) << c.nome;
        EXPECT_FALSE(fs::exists(programa / "zafo-player.anterior")) << c.nome;
        EXPECT_FALSE(fs::exists(pacote_)) << c.nome;
        EXPECT_FALSE(a.instalando()) << c.nome;
        ASSERT_FALSE(eventos_.empty()) << c.nome;
        // An empty log line marks the lower-version case. It is not an error, only
        // atualizacao-em-dia.
        if (c.linha.empty()) {
            EXPECT_EQ(nomes(), std::vector<std::string>{"atualizacao-em-dia"}) << c.nome;
            continue;
        }
        EXPECT_EQ(eventos_.back().first, "atualizacao-erro") << c.nome;
        // Each failed attempt writes exactly one "não consegui atualizar" warning.
        EXPECT_EQ(log.contar("[zafo_player_lib::atualizacao] [WARN] não consegui atualizar: "), 1u)
            << c.nome;
        EXPECT_EQ(log.contar(c.linha), 1u) << c.nome;
    }
    EXPECT_EQ(recomecos_, 0);
}

// O pacote certo troca de verdade: o anterior fica ao lado, o novo no lugar.
TEST_F(AtualizadorTeste, TrocaDeVerdadeGuardaOAnterior) {
    const fs::path programa = dados_ / "programa";
    fs::create_directory(programa);
    const fs::path executavel = programa / "zafo-player";
    const std::string original = "#!/bin/sh\necho 0.1.0\n";
    teste::gravar_texto(executavel, original);
    fs::permissions(executavel, fs::perms::owner_all);
    // A leftover .anterior from an older version already exists. The swap must replace it with the
    // current original.
    teste::gravar_texto(programa / "zafo-player.anterior", "de duas versões atrás");
    executavel_real_ = executavel;
    pacote_ = programa / "zafo-player.novo";
    const std::string novo_programa = "#!/bin/sh\necho 0.2.0\n";
    publicar("0.2.0", novo_programa, "a", novo_programa);
    auto a = novo("0.1.0");
    a.atualizar_agora();
    ASSERT_EQ(instalados_, std::vector<std::string>{novo_programa});
    EXPECT_EQ(versoes_instaladas_, std::vector<std::string>{"0.2.0"});
    EXPECT_EQ(teste::ler_texto(programa / "zafo-player.anterior"), original);
    EXPECT_FALSE(fs::exists(pacote_));
    // No temporary file from renaming the previous version may be left behind.
    EXPECT_FALSE(fs::exists(programa / "zafo-player.anterior.tmp"));
    auto modo = fs::status(executavel).permissions();
    // After the swap, the new executable has no group or other permission bits.
    EXPECT_EQ(modo & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
        << "só o dono";
    EXPECT_EQ(recomecos_, 1);
}

// A versão que o vigia recusou não volta; uma mais nova vem normalmente.
TEST_F(AtualizadorTeste, VersaoRecusadaNaoEOferecidaNemInstalada) {
    // recusar_versao records 0.2.0 in the data folder before it is published.
    ASSERT_TRUE(recusar_versao(dados_, "0.2.0"));
    publicar("0.2.0", "p", "a", "p");
    auto a = novo("0.1.0");
    a.verificar(true);
    EXPECT_TRUE(eventos_.empty());
    a.atualizar_agora();
    EXPECT_EQ(nomes(), std::vector<std::string>{"atualizacao-em-dia"});
    // Adiada duas vezes antes de ser recusada: nem a instalação automática.
    teste::gravar_texto(dados_ / "atualizacao.json", R"({"versao":"0.2.0","vezes":2,"dia":1})");
    eventos_.clear();
    a.verificar(true);
    EXPECT_TRUE(eventos_.empty());
    EXPECT_TRUE(instalados_.empty());
    // Only the refused version is blocked: 0.3.0 is offered as usual.
    publicar("0.3.0", "q", "a", "q");
    a.verificar(false);
    EXPECT_EQ(nomes(), std::vector<std::string>{"atualizacao-disponivel"});
    EXPECT_EQ(eventos_.back().second, "0.3.0");
}

TEST(VersaoRecusada, GravaLeENaoInventa) {
    PastaTemporaria pasta;
    // The "dados" folder does not exist yet. recusar_versao must create it and still report
    // success.
    const fs::path dados = pasta.caminho() / "dados";
    EXPECT_EQ(versao_recusada(dados), std::nullopt) << "sem arquivo";
    ASSERT_TRUE(recusar_versao(dados, "1.4.0"));
    EXPECT_EQ(versao_recusada(dados), "1.4.0");
    // The refused version is stored in plain text with a trailing newline.
    EXPECT_EQ(teste::ler_texto(dados / "versao-recusada"), "1.4.0\n");
    // The refusal file is readable only by its owner.
    EXPECT_EQ(fs::status(dados / "versao-recusada").permissions() &
                  (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
    ASSERT_TRUE(recusar_versao(dados, "1.5.0-beta.1"));
    EXPECT_EQ(versao_recusada(dados), "1.5.0-beta.1") << "a última recusada vale";
    // The overwrite leaves no .tmp file behind.
    EXPECT_FALSE(fs::exists(dados / "versao-recusada.tmp"));
    // An empty version and a version with a line break are both refused, and the earlier refusal
    // is kept.
    EXPECT_FALSE(recusar_versao(dados, "")) << "nada a recusar";
    EXPECT_FALSE(recusar_versao(dados, "1.6.0\n1.7.0"));
    EXPECT_EQ(versao_recusada(dados), "1.5.0-beta.1");
    // A file holding only whitespace counts as no refusal at all.
    teste::gravar_texto(dados / "versao-recusada", " \n");
    EXPECT_EQ(versao_recusada(dados), std::nullopt) << "vazio não recusa nada";
}

// Sem saber a própria versão, nada é "mais novo": uma linha de aviso e nada
// oferecido nem instalado.
TEST_F(AtualizadorTeste, VersaoEmUsoIlegivelNaoAtualiza) {
    publicar("9.0.0", "p", "a", "p");
    // Each of these running versions is not semantic, so no comparison can be made with 9.0.0.
    for (const char* versao : {"", "desconhecida", "1.2", "v1.2.3"}) {
        eventos_.clear();
        teste::CapturaLog log;
        auto a = novo(versao);
        a.verificar(true);
        EXPECT_TRUE(eventos_.empty()) << versao;
        // Exactly one warning is logged for each check, and the unreadable version is quoted in
        // it.
        EXPECT_EQ(log.contar("[WARN]"), 1u) << versao;
        EXPECT_EQ(log.contar(std::string("[WARN] não consegui conferir a atualização: a versão em "
                                         "uso \"") +
                             versao + "\" não é uma versão semântica"),
                  1u)
            << versao;
        a.atualizar_agora();
        // An explicit request reports an error instead of em-dia.
        EXPECT_EQ(nomes(), std::vector<std::string>{"atualizacao-erro"}) << versao;
    }
    EXPECT_TRUE(instalados_.empty());
}

// O player de lançamento só vai por https: o backend local (http) não serve.
TEST_F(AtualizadorTeste, LancamentoSoPorHttps) {
    publicar("0.2.0", "p", "a", "p");
    // With http_local_ false, the config takes the release path, where the local backend's http
    // URL is refused.
    http_local_ = false;
    teste::CapturaLog log;
    auto a = novo("0.1.0");
    a.verificar(true);
    EXPECT_TRUE(eventos_.empty());
    // The message includes the start of the refused URL. The port number varies from run to run,
    // so it is left out of the match.
    EXPECT_EQ(log.contar("[WARN] não consegui conferir a atualização: endereço do manifesto não "
                         "aceito (só https): http://127.0.0.1:"),
              1u);
}

TEST(EnderecoAtualizacao, HttpsSempreHttpSoNestaMaquinaEmTeste) {
    struct Caso {
        const char* url;
        bool lancamento, teste;
    };
    for (const Caso& c : {
             Caso{"https://atualizacoes.zafo.com.br/updater/latest.json", true, true},
             Caso{"https://127.0.0.1:8443/x", true, true},
             Caso{"http://127.0.0.1:54321/updater/latest.json", false, true},
             Caso{"http://localhost/x", false, true},
             Caso{"http://[::1]:9/x", false, true},
             Caso{"http://127.0.0.1", false, true},
             Caso{"http://atualizacoes.zafo.com.br/x", false, false},
             Caso{"http://127.0.0.1.exemplo.com/x", false, false},
             Caso{"http://127.0.0.1@exemplo.com/x", false, false},
             Caso{"http://127.0.0.1:porta/x", false, false},
             Caso{"http://127.0.0.2/x", false, false},
             Caso{"https://", false, false},
             Caso{"ftp://127.0.0.1/x", false, false},
             Caso{"HTTPS://exemplo.com/x", false, false},
             Caso{"file:///etc/passwd", false, false},
         }) {
        EXPECT_EQ(endereco_aceito(c.url, false), c.lancamento) << c.url;
        EXPECT_EQ(endereco_aceito(c.url, true), c.teste) << c.url;
    }
    const std::string manifesto =
        R"({"version":"1.0.0","notes":"","pub_date":"2025-01-01T00:00:00Z",)"
        R"("platforms":{"linux-x86_64":{"url":"http://127.0.0.1:9/p","signature":"s"}}})";
    // The manifest reader applies the same rule to the package URL. Without the flag, the error
    // names the refused URL.
    auto lancamento = ler_manifesto_atualizacao(manifesto, "linux-x86_64");
    ASSERT_FALSE(lancamento);
    EXPECT_EQ(lancamento.erro(), "endereço do pacote não aceito (só https): http://127.0.0.1:9/p");
    EXPECT_TRUE(ler_manifesto_atualizacao(manifesto, "linux-x86_64", true));
}

// "Agora não" depois de uma instalação automática que falhou adia essa
// versão (e não uma versão vazia): o aviso não volta no mesmo dia.
TEST_F(AtualizadorTeste, AgoraNaoDepoisDeFalhaAutomaticaSegueAdiando) {
    // The signed bytes differ from the published ones, so the automatic install fails.
    publicar("0.2.0", "pacote mau", "a", "pacote bom");
    // The record is dated yesterday from agora_ with a count of 2, so the first check tries the
    // automatic install at 14:00.
    const std::int64_t hoje = dia_local(agora_);
    teste::gravar_texto(dados_ / "atualizacao.json",
                        R"({"versao":"0.2.0","vezes":2,"dia":)" + std::to_string(hoje - 1) + "}");
    auto a = novo("0.1.0");
    a.verificar(true);
    ASSERT_EQ(nomes().back(), "atualizacao-erro");
    // Postponing after that failure raises the count of 0.2.0 to 3, dated today. This proves the
    // failed install did not reset the record to an empty version.
    EXPECT_EQ(a.adiar(), "Combinado. Amanhã a atualização entra sozinha quando o app abrir.");
    EXPECT_EQ(teste::ler_texto(dados_ / "atualizacao.json"),
              R"({"versao":"0.2.0","vezes":3,"dia":)" + std::to_string(hoje) + "}");
    eventos_.clear();
    a.verificar(false);
    EXPECT_TRUE(eventos_.empty()) << "adiada por hoje";
}

// Um erro que escapa da troca chega à página como atualizacao-erro, e uma
// próxima tentativa pode rodar.
TEST_F(AtualizadorTeste, ExcecaoNaInstalacaoVaiParaOErro) {
    publicar("0.2.0", "p", "a", "p");
    erro_instalar_ = "disco sumiu";
    teste::CapturaLog log;
    auto a = novo("0.1.0");
    // An exception thrown by instalar must not escape atualizar_agora. The log reports it as "erro
    // inesperado" with its text.
    EXPECT_NO_THROW(a.atualizar_agora());
    ASSERT_FALSE(eventos_.empty());
    EXPECT_EQ(eventos_.back().first, "atualizacao-erro");
    EXPECT_EQ(eventos_.back().second, TEXTO_ERRO);
    EXPECT_EQ(log.contar("[WARN] não consegui atualizar: erro inesperado: disco sumiu"), 1u);
    EXPECT_FALSE(a.instalando());
    // The downloaded package is removed even when the swap throws.
    EXPECT_FALSE(fs::exists(pacote_));
    erro_instalar_.reset();
    // With the error cleared, a new request installs. This shows the in-progress state was reset
    // after the exception.
    a.atualizar_agora();
    EXPECT_EQ(instalados_.size(), 1u);
}

// A troca acontece com a trava da sincronização tomada (nenhuma no meio); se
// a sincronização não termina no limite, troca assim mesmo, com um aviso.
TEST_F(AtualizadorTeste, TrocaEsperaASincronizacao) {
    publicar("0.2.0", "p", "a", "p");
    {
        auto a = novo("0.1.0");
        a.atualizar_agora();
        // The swap ran while the sync lock was held, and the flag is false again afterwards.
        EXPECT_EQ(sync_na_troca_, std::vector<bool>{true});
        EXPECT_FALSE(sincronizando_.load()) << "a trava volta depois";
    }
    // The sync never finishes: the swap happens without the lock, as the second false shows, and a
    // warning naming the 120 s limit is logged.
    sync_sem_fim_ = true;
    teste::CapturaLog log;
    auto a = novo("0.1.0");
    a.atualizar_agora();
    EXPECT_EQ(sync_na_troca_, (std::vector<bool>{true, false}));
    EXPECT_EQ(log.contar("[WARN] a sincronização não terminou em 120 s; troco a versão assim "
                         "mesmo"),
              1u);
    EXPECT_EQ(instalados_.size(), 2u);
}

} // namespace
} // namespace zafo::atualizacao

namespace zafo::atualizacao {
namespace {

// O executável de verdade numa pasta própria: a atualização pedida pela ponte
// baixa, confere, troca o arquivo e recomeça nele. O pacote é um programa
// pequeno que só deixa uma marca, para provar que foi ele que rodou.
class InstalacaoReal : public ::testing::Test {
protected:
    void SetUp() override {
        // The built program ZAFO_EXECUTAVEL is copied into a temporary folder, so the real swap
        // replaces only this copy.
        executavel_ = programa_.caminho() / "zafo-player";
        fs::copy_file(ZAFO_EXECUTAVEL, executavel_);
        original_ = teste::ler_texto(executavel_);
    }
    void publicar(const std::string& versao, const std::string& conteudo,
                  const std::string& assinado) {
        chaves_.publicar(backend_, versao, conteudo, "a", assinado);
    }
    std::unique_ptr<teste::Processo> iniciar() {
        // The program runs headless. Its data, config and runtime folders all point at the
        // temporary data folder, both backend URLs point at the local backend, and it trusts the
        // text of key a's .pub file.
        auto chave = teste::ler_texto(chaves_.pub("a"));
        return std::make_unique<teste::Processo>(
            std::vector<std::string>{executavel_.string(), "--sem-janela"},
            std::vector<std::pair<std::string, std::string>>{
                {"ZAFO_PASTA_DADOS", dados_.caminho().string()},
                {"XDG_CONFIG_HOME", dados_.caminho().string()},
                {"XDG_RUNTIME_DIR", dados_.caminho().string()},
                {"ZAFO_BACKEND_URL", backend_.url()},
                {"ZAFO_UPDATE_URL", backend_.url()},
                {"ZAFO_UPDATE_PUBKEY", chave}});
    }
    // Chama um comando pela ponte com o endereço que o programa imprimiu
    // (lido uma vez, na primeira chamada).
    long chamar(teste::Processo& p, const std::string& comando) {
        std::string linha;
        // The port and token are read from the first printed address line and kept for later
        // calls. If that line never comes, porta_ stays 0 and the request fails.
        if (porta_ == 0 && p.esperar_linha("http://127.0.0.1:", &linha)) {
            if (auto acesso = teste::trocar_codigo_do_endereco(linha)) {
                porta_ = acesso->porta;
                token_ = acesso->token;
            }
        }
        httplib::Client c("127.0.0.1", porta_);
        auto r = c.Post(("/ipc/" + comando).c_str(), {{"Authorization", "Bearer " + token_}}, "{}",
                        "application/json");
        // -1 means no HTTP response arrived at all.
        return r ? r->status : -1;
    }

    int porta_ = 0;
    std::string token_;
    teste::BackendLocal backend_;
    PastaTemporaria programa_;
    ChavesMinisign chaves_{"a"};
    PastaTemporaria dados_;
    fs::path executavel_;
    std::string original_;
};

TEST_F(InstalacaoReal, PacoteConferidoTomaOLugarERecomeca) {
    // The marker file is in the data folder, outside the program folder that the swap replaces.
    const std::string marca = (dados_.caminho() / "marca").string();
    // Conferido antes da troca com --versao, sem deixar marca; depois roda.
    const std::string novo = "#!/bin/sh\n[ \"$1\" = --versao ] && { echo 9.0.0; exit 0; }\n"
                             "echo \"versão nova com $*\" > '" +
                             marca + "'\n";
    // The package answers --versao with 9.0.0 and exits without writing the marker, so it passes
    // the check before the swap. Run normally, it writes its arguments into the marker.
    publicar("9.0.0", novo, novo);
    auto p = iniciar();
    ASSERT_EQ(chamar(*p, "atualizar_agora"), 200);
    // The old process exits with status 0 after handing over to the new executable. Its output is
    // printed if it fails.
    EXPECT_EQ(p->esperar(), 0) << p->saida_lida();
    EXPECT_EQ(teste::ler_texto(executavel_), novo);
    // The marker shows that the restart ran the new file with the original --sem-janela argument.
    EXPECT_EQ(teste::ler_texto(marca), "versão nova com --sem-janela\n");
    EXPECT_NE(p->saida_lida().find("[INFO] instalando a versão 9.0.0"), std::string::npos);
    // The download is removed, and the previous executable is kept as .anterior next to the new
    // one.
    EXPECT_FALSE(fs::exists(executavel_.string() + ".novo"));
    EXPECT_EQ(teste::ler_texto(executavel_.string() + ".anterior"), original_)
        << "o anterior fica ao lado";
}

TEST_F(InstalacaoReal, PacoteAlteradoNaoRodaEOProgramaSegue) {
    publicar("9.0.0", "#!/bin/sh\necho mau\n", "#!/bin/sh\necho bom\n");
    auto p = iniciar();
    ASSERT_EQ(chamar(*p, "atualizar_agora"), 200);
    // The altered package is refused with the signature warning, and the running program keeps its
    // executable.
    ASSERT_TRUE(
        p->esperar_linha("[WARN] não consegui atualizar: a assinatura do pacote não confere"))
        << p->saida_lida();
    EXPECT_EQ(teste::ler_texto(executavel_), original_) << "o executável fica byte a byte";
    EXPECT_FALSE(fs::exists(executavel_.string() + ".novo"));
    // The program still serves IPC calls after the failed update.
    EXPECT_EQ(chamar(*p, "atualizacao_pendente"), 200) << "o programa segue atendendo";
}

} // namespace
} // namespace zafo::atualizacao
