// Publicação de rádios, validação do manifesto, atualizações do programa e linha de comando.
#include "apoio.hpp"
#include "cli.hpp"
#include "cripto.hpp"
#include "validacao_manifesto.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace zafo::backend::teste {
namespace {

namespace fs = std::filesystem;

// Exercises the publishing side of the backend end to end. The Publicar fixture creates an account
// and builds a radio folder whose manifesto.json and .opus files the tests read, damage and
// publish, and each publication is checked for its version number, stored media and refusal of bad
// folders. A parameterized suite patches one JSON-pointer location of a known-good manifest and
// checks what validar_manifesto reports. Program updates go through atualizacoes.publicar and are
// fetched over HTTP from /updater, and the command line is driven in-process through executar_cli
// with string streams.
class Publicar : public ::testing::Test {
protected:
    void SetUp() override {
        // criar_conta returns the radio id that lookups and manifest checks compare against;
        // montar_pasta fills faixas_, which the damage lambdas and media checks index by position.
        radio_ = amb_.criar_conta("loja@exemplo.com");
        pasta_ = amb_.montar_pasta("radio", faixas_);
    }
    // Publishes whatever pasta_ currently points to, so a test can repoint pasta_ to a fresh
    // folder before each call; it relies on the radio created in SetUp being found.
    Resultado<Publicacao> publicar() {
        return amb_.backend().publicacoes.publicar(*amb_.backend().contas.radio(radio_).valor(),
                                                   pasta_);
    }
    // manifesto and regravar form a read-modify-write pair over the folder's manifesto.json, for
    // cases that change one field and keep the rest valid.
    json manifesto() {
        std::ifstream entrada(pasta_ / "manifesto.json");
        return json::parse(entrada);
    }
    void regravar(const json& m) { std::ofstream(pasta_ / "manifesto.json") << m.dump(); }

    Ambiente amb_;
    std::string radio_;
    std::vector<FaixaDeTeste> faixas_;
    fs::path pasta_;
};

// Two publications of the same folder must yield versions 1 and 2, and the second stored manifest
// must carry versao 2, the radio id and a gerado_em timestamp.
TEST_F(Publicar, VersoesSobemEOManifestoRecebeRadioVersaoEData) {
    auto v1 = publicar();
    auto v2 = publicar();
    ASSERT_TRUE(v1) << v1.erro().mensagem;
    ASSERT_TRUE(v2);
    EXPECT_EQ(v1->versao, 1);
    EXPECT_EQ(v2->versao, 2);
    auto m = json::parse(v2->manifesto);
    EXPECT_EQ(m["versao"], 2);
    EXPECT_EQ(m["radio"]["id"], radio_);
    EXPECT_TRUE(eh_carimbo(m["gerado_em"]));
    // The reported sha256 is of the exact stored manifest text, and that text must pass the same
    // validator applied to uploaded folders.
    EXPECT_EQ(v2->sha256, cripto::sha256_hex(v2->manifesto));
    EXPECT_TRUE(validar_manifesto(nlohmann::ordered_json::parse(v2->manifesto)).empty());
    // Media are stored under the sha256 of their audio bytes, so each test track must be found
    // through arquivo_da_midia by that hash.
    for (const auto& f : faixas_) {
        EXPECT_TRUE(
            fs::exists(amb_.backend().publicacoes.arquivo_da_midia(cripto::sha256_hex(f.bytes))));
    }
}

// Each case damages a folder in one way and expects publishing to fail with a message containing
// the given fragment; at the end the radio must still have no publication at all.
TEST_F(Publicar, PastaComProblemaNaoPublicaNada) {
    struct Caso {
        const char* nome;
        std::function<void()> estragar;
        const char* trecho;
    };
    const std::vector<Caso> casos{
        {"sem manifesto", [&] { fs::remove(pasta_ / "manifesto.json"); }, "não achei"},
        {"json quebrado", [&] { std::ofstream(pasta_ / "manifesto.json") << "{"; }, "JSON válido"},
        {"áudio diferente", [&] { std::ofstream(pasta_ / (faixas_[1].id + ".opus")) << "outro"; },
         "não confere"},
        {"áudio ausente", [&] { fs::remove(pasta_ / (faixas_[2].id + ".opus")); }, "falta o áudio"},
        {"formato 2",
         [&] {
             auto m = manifesto();
             m["formato"] = 2;
             regravar(m);
         },
         ".formato"},
        {"sem faixas",
         [&] {
             auto m = manifesto();
             m["faixas"] = json::array();
             regravar(m);
         },
         ".faixas"},
    };
    for (const auto& caso : casos) {
        // A new folder with a unique uuid name per case keeps earlier damage out of later cases;
        // montar_pasta also refills faixas_, so the lambdas index this folder's tracks.
        pasta_ = amb_.montar_pasta(std::string("caso-") + cripto::uuid_v4(), faixas_);
        caso.estragar();
        auto r = publicar();
        ASSERT_FALSE(r) << caso.nome;
        EXPECT_NE(r.erro().mensagem.find(caso.trecho), std::string::npos)
            << caso.nome << ": " << r.erro().mensagem;
    }
    EXPECT_FALSE(amb_.backend().publicacoes.ultima(radio_).valor().has_value());
}

struct CasoManifesto {
    const char* nome;
    const char* ponteiro; // onde o valor entra, sobre um manifesto válido
    const char* valor_json;
    const char* mensagem; // nullptr: válido
};

class ValidacaoManifesto : public ::testing::TestWithParam<CasoManifesto> {};

// The base manifest is valid as written, which the valido case confirms by rewriting versao to the
// same 3.
TEST_P(ValidacaoManifesto, AplicaAsRegrasDoFormato) {
    using Ordenado = nlohmann::ordered_json;
    Ordenado m = Ordenado::parse(R"({
      "formato": 1, "versao": 3, "gerado_em": "2026-12-08T10:00:00Z",
      "radio": {"id": "r1", "slug": "r", "nome": "R", "cores": ["#000000", "#ffffff"]},
      "regras": {},
      "faixas": [{"id": "f1", "tipo": "musica", "titulo": "", "duracao_ms": 4000,
                  "sha256_opus": "0000000000000000000000000000000000000000000000000000000000000000"}],
      "grade": [{"dia_semana": 1, "inicio": "08:00", "fim": "12:00"}],
      "comerciais": [{"id": "c1", "faixa_id": "f1", "inicio_data": "2026-01-01",
                      "fim_data": "2026-01-01"}]
    })");
    // Assigning through a json_pointer creates missing members, so cases can add fields absent
    // from the base, such as /fuso, /faixas/0/futuro or /comerciais/0/horario_inicio.
    m[Ordenado::json_pointer(GetParam().ponteiro)] = Ordenado::parse(GetParam().valor_json);
    auto falhas = validar_manifesto(m);
    if (GetParam().mensagem == nullptr) {
        // gtest evaluates the streamed message only when the expectation fails, so front() is
        // reached only when falhas has at least one entry.
        EXPECT_TRUE(falhas.empty()) << falhas.front().caminho << ": " << falhas.front().mensagem;
        return;
    }
    ASSERT_FALSE(falhas.empty());
    std::string todas;
    for (const auto& f : falhas) {
        // Failures are joined as path: message lines, letting a fragment match either part of any
        // entry.
        todas += f.caminho + ": " + f.mensagem + "\n";
    }
    EXPECT_NE(todas.find(GetParam().mensagem), std::string::npos) << todas;
}

// Each case is labelled by nome in test output. Boundaries worth noting: 24:00 is accepted as a
// block end but not a start, 2027-02-29 is refused because 2027 is not a leap year,
// comercial_a_cada_musicas may be null but not 51, intervalo_repeticao_min may be 0 but not null,
// an empty regras object is valid while null is not, and unknown members pass.
INSTANTIATE_TEST_SUITE_P(
    Casos, ValidacaoManifesto,
    ::testing::Values(
        CasoManifesto{"valido", "/versao", "3", nullptr},
        CasoManifesto{"bloco_ate_24h", "/grade/0/fim", R"("24:00")", nullptr},
        CasoManifesto{"bloco_invertido", "/grade/0/fim", R"("08:00")",
                      "o fim do bloco precisa ser depois do início"},
        CasoManifesto{"inicio_24h", "/grade/0/inicio", R"("24:00")", "use o formato HH:MM"},
        CasoManifesto{"hora_com_um_digito", "/grade/0/inicio", R"("7:00")", "use o formato HH:MM"},
        CasoManifesto{"janela_incompleta", "/comerciais/0/horario_inicio", R"("09:00")",
                      "horário do comercial incompleto ou invertido"},
        CasoManifesto{"janela_nula_pode", "/comerciais/0/horario_inicio", "null", nullptr},
        CasoManifesto{"datas_invertidas", "/comerciais/0/inicio_data", R"("2026-01-02")",
                      "fim_data antes de inicio_data"},
        CasoManifesto{"dia_inexistente", "/comerciais/0/fim_data", R"("2027-02-29")", "fim_data"},
        CasoManifesto{"inicio_som_depois_do_fim", "/faixas/0/inicio_som_ms", "5000",
                      "inicio_som_ms precisa ser menor que fim_som_ms"},
        CasoManifesto{"fim_som_alem_da_duracao_pode", "/faixas/0/fim_som_ms", "9000", nullptr},
        CasoManifesto{"sha_maiusculo", "/faixas/0/sha256_opus",
                      R"("A000000000000000000000000000000000000000000000000000000000000000")",
                      "sha256_opus"},
        CasoManifesto{"tipo_desconhecido", "/faixas/0/tipo", R"("podcast")", ".tipo"},
        CasoManifesto{"regra_fora_da_faixa", "/regras/comercial_a_cada_musicas", "51",
                      "comercial_a_cada_musicas"},
        CasoManifesto{"regra_nula_pode", "/regras/comercial_a_cada_musicas", "null", nullptr},
        CasoManifesto{"repeticao_zero_pode", "/regras/intervalo_repeticao_min", "0", nullptr},
        CasoManifesto{"repeticao_nula_nao_pode", "/regras/intervalo_repeticao_min", "null",
                      "intervalo_repeticao_min"},
        CasoManifesto{"tres_cores", "/radio/cores", R"(["a","b","c"])", ".radio.cores"},
        CasoManifesto{"cores_que_nao_sao_cores_pode", "/radio/cores", R"(["azul","verde"])",
                      nullptr},
        CasoManifesto{"gerado_com_fracao_e_fuso", "/gerado_em",
                      R"("2026-12-08T10:00:00.123-03:00")", nullptr},
        CasoManifesto{"gerado_sem_segundos", "/gerado_em", R"("2026-12-08T10:00Z")", ".gerado_em"},
        CasoManifesto{"gerado_sem_fuso", "/gerado_em", R"("2026-12-08T10:00:00")", ".gerado_em"},
        CasoManifesto{"fuso_vazio", "/fuso", R"("")", ".fuso"},
        CasoManifesto{"regras_nulas", "/regras", "null", ".regras"},
        CasoManifesto{"campo_desconhecido_pode", "/faixas/0/futuro", "true", nullptr}),
    [](const auto& info) { return std::string(info.param.nome); });

// Before any update is published the latest endpoint answers 404; afterwards the platform entry
// carries the .minisig file content verbatim as signature and a url serving the package bytes.
TEST(Atualizacao, SemPublicacao404ComPublicacaoManifestoEPacote) {
    Ambiente amb;
    EXPECT_EQ(amb.get("/updater/latest.json")->status, 404);
    fs::create_directories(amb.pasta() / "pacote");
    auto pacote = amb.pasta() / "pacote" / "zafo-player-0.2.0";
    std::ofstream(pacote, std::ios::binary) << "binario novo";
    std::ofstream(amb.pasta() / "pacote" / "zafo-player-0.2.0.minisig")
        << "untrusted comment: assinatura\nRWQ...\ntrusted comment: x\nabc\n";
    auto pub = amb.backend().atualizacoes.publicar(
        {"0.2.0", "Novidades.", pacote, fs::path(pacote.string() + ".minisig"), "linux-x86_64"});
    ASSERT_TRUE(pub) << pub.erro().mensagem;

    auto m = corpo(amb.get("/updater/latest.json"));
    EXPECT_EQ(m["version"], "0.2.0");
    EXPECT_EQ(m["notes"], "Novidades.");
    EXPECT_TRUE(eh_carimbo(m["pub_date"]));
    const auto& alvo = m["platforms"]["linux-x86_64"];
    EXPECT_EQ(alvo["signature"],
              "untrusted comment: assinatura\nRWQ...\ntrusted comment: x\nabc\n");
    auto baixado = amb.get(alvo["url"]);
    ASSERT_TRUE(baixado);
    EXPECT_EQ(baixado->status, 200);
    EXPECT_EQ(baixado->body, "binario novo");
    // A package path whose file part is an encoded parent-directory segment must answer 404.
    EXPECT_EQ(amb.get("/updater/pacotes/0.2.0/..%2Fsegredo")->status, 404);
}

// Each request fails one check with its own message: a two-part version, a signature file whose
// text is not in minisign form, a missing signature file, and a platform name containing a path
// segment.
TEST(Atualizacao, PedidosInvalidosSaoRecusados) {
    Ambiente amb;
    auto pacote = amb.pasta() / "p.bin";
    std::ofstream(pacote) << "x";
    std::ofstream(amb.pasta() / "p.bin.minisig") << "não é assinatura";
    std::ofstream(amb.pasta() / "boa.minisig") << "untrusted comment: ok\n";
    struct Caso {
        PedidoAtualizacao pedido;
        const char* trecho;
    };
    const std::vector<Caso> casos{
        {{"1.2", "", pacote, amb.pasta() / "boa.minisig"}, "versão inválida"},
        {{"1.2.3", "", pacote, amb.pasta() / "p.bin.minisig"}, "minisign"},
        {{"1.2.3", "", pacote, amb.pasta() / "nao-existe.minisig"}, "não consegui abrir"},
        {{"1.2.3", "", pacote, amb.pasta() / "boa.minisig", "../x"}, "plataforma inválida"},
    };
    for (const auto& caso : casos) {
        auto r = amb.backend().atualizacoes.publicar(caso.pedido);
        ASSERT_FALSE(r) << caso.trecho;
        EXPECT_NE(r.erro().mensagem.find(caso.trecho), std::string::npos) << r.erro().mensagem;
    }
}

// Result of one in-process command run: exit code, standard output and error text.
struct Saida {
    int codigo;
    std::string texto;
    std::string erros;
};

Saida cli(const std::vector<std::string>& args) {
    std::ostringstream saida, erros;
    int codigo = executar_cli(args, saida, erros);
    return {codigo, saida.str(), erros.str()};
}

// The text output shows the derived slug, e.g. Rádio Dois appears as (radio-dois), while --json
// yields the radio id that publicar and radios then use.
TEST(LinhaDeComando, CriarContaPublicarRevogarEListar) {
    Ambiente amb;
    std::string dados = (amb.pasta() / "cli").string();
    auto criada = cli({"criar-conta", "--dados", dados, "--email", "a@b.com", "--senha", "segredo1",
                       "--radio", "Rádio Um", "--json"});
    ASSERT_EQ(criada.codigo, 0) << criada.erros;
    std::string radio = json::parse(criada.texto)["radios"][0]["id"];
    auto texto = cli({"criar-conta", "--dados", dados, "--email", "c@d.com", "--senha", "segredo1",
                      "--radio", "Rádio Dois"});
    EXPECT_NE(texto.texto.find("(radio-dois)"), std::string::npos) << texto.texto;

    std::vector<FaixaDeTeste> faixas;
    auto pasta = amb.montar_pasta("cli-radio", faixas);
    auto pub = cli({"publicar", "--dados", dados, "--radio", radio, "--pasta", pasta.string()});
    EXPECT_EQ(pub.codigo, 0) << pub.erros;
    EXPECT_NE(pub.texto.find("versão 1"), std::string::npos) << pub.texto;
    auto radios = cli({"radios", "--dados", dados, "--json"});
    EXPECT_EQ(json::parse(radios.texto)[0]["versao_publicada"], 1);
    // Revoking an unknown device id exits with 1 and an explanation on the error stream.
    auto sem_disp = cli({"revogar", "--dados", dados, "--dispositivo", "x"});
    EXPECT_EQ(sem_disp.codigo, 1);
    EXPECT_NE(sem_disp.erros.find("não há dispositivo"), std::string::npos);
}

// Mistakes found while parsing arguments (unknown command or option, missing value, non-numeric
// port) exit with 2, while well-formed commands that cannot proceed exit with 1; the publicar case
// fails on the unknown radio r, not on the missing folder.
TEST(LinhaDeComando, ErrosDeUsoSaoMensagensEmPortugues) {
    Ambiente amb;
    std::string dados = (amb.pasta() / "cli").string();
    struct Caso {
        std::vector<std::string> args;
        int codigo;
        const char* trecho;
    };
    const std::vector<Caso> casos{
        {{"voar"}, 2, "comando desconhecido"},
        {{"criar-conta", "--dados", dados, "--email", "a@b.com"}, 1, "falta --senha"},
        {{"criar-conta", "--dados", dados, "--email"}, 2, "falta o valor de --email"},
        {{"publicar", "--dados", dados, "--radio", "r", "--pasta", "/nao/existe"},
         1,
         "não existe rádio"},
        {{"revogar", "--dados", dados}, 1, "--dispositivo ID ou --email E"},
        {{"servir", "--dados", dados, "--porta", "abc"}, 2, "--porta precisa ser um número"},
        {{"radios", "--dados", dados, "--senha", "x"}, 2, "opção desconhecida"},
    };
    for (const auto& caso : casos) {
        auto r = cli(caso.args);
        EXPECT_EQ(r.codigo, caso.codigo) << caso.args[0] << " " << r.erros;
        EXPECT_NE(r.erros.find(caso.trecho), std::string::npos) << r.erros;
    }
    EXPECT_EQ(cli({"ajuda"}).codigo, 0);
}

} // namespace
} // namespace zafo::backend::teste
