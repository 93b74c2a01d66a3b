// app-sync, midia-urls e os downloads assinados.
#include "apoio.hpp"
#include "cripto.hpp"

#include <gtest/gtest.h>

namespace zafo::backend::teste {
namespace {

// Covers what an activated device downloads. app-sync returns the current manifest unless the
// device already holds that version, midia-urls turns track ids of the latest publication into
// signed download URLs, and those URLs are checked for expiry and tampering. The fixture activates
// one device, and its sync and midia helpers post with that token, expect 200 and return the
// parsed body.
class Sincronia : public ::testing::Test {
protected:
    void SetUp() override {
        radio_ = amb_.criar_conta("loja@exemplo.com");
        disp_ = amb_.ativar("loja@exemplo.com", "senha-boa");
    }
    json sync(const json& versao_local) {
        auto r = amb_.funcao("app-sync", disp_.token,
                             {{"versao_local", versao_local}, {"versao_app", "0.1.0"}});
        EXPECT_TRUE(r);
        EXPECT_EQ(r->status, 200) << (r ? r->body : "");
        return corpo(r);
    }
    json midia(const std::vector<std::string>& ids) {
        auto r = amb_.funcao("midia-urls", disp_.token, {{"faixa_ids", ids}});
        EXPECT_TRUE(r);
        EXPECT_EQ(r->status, 200) << (r ? r->body : "");
        return corpo(r);
    }

    Ambiente amb_;
    std::string radio_;
    Ativado disp_;
    std::vector<FaixaDeTeste> faixas_;
};

// Without a publication the version is 0 and both the manifest and its hash are null.
TEST_F(Sincronia, SemPublicacaoRespondeVersaoZeroSemManifesto) {
    auto c = sync(nullptr);
    EXPECT_EQ(c["resultado"], "ok");
    EXPECT_EQ(c["versao_publicada"], 0);
    EXPECT_TRUE(c["manifesto"].is_null());
    EXPECT_TRUE(c["sha256_manifesto"].is_null());
}

TEST_F(Sincronia, EntregaOManifestoPublicadoComVersaoRadioESha) {
    amb_.publicar(radio_, faixas_);
    auto r = amb_.funcao("app-sync", disp_.token, {{"versao_local", nullptr}, {"versao_app", "x"}});
    auto c = corpo(r);
    EXPECT_EQ(c["versao_publicada"], 1);
    const auto& m = c["manifesto"];
    EXPECT_EQ(m["formato"], 1);
    EXPECT_EQ(m["versao"], 1);
    EXPECT_EQ(m["radio"]["id"], radio_);
    ASSERT_EQ(m["faixas"].size(), faixas_.size());
    EXPECT_EQ(m["faixas"][0]["id"], faixas_[0].id);
    // O sha256 é do texto do manifesto exatamente como sai na resposta.
    auto inicio = r->body.find("\"manifesto\":") + std::string("\"manifesto\":").size();
    // Cutting the raw body relies on sha256_manifesto directly following the manifesto member,
    // with no space after the comma.
    auto fim = r->body.find(",\"sha256_manifesto\"");
    EXPECT_EQ(c["sha256_manifesto"], cripto::sha256_hex(r->body.substr(inicio, fim - inicio)));
}

TEST_F(Sincronia, VersaoLocalIgualAPublicadaNaoReenviaOManifesto) {
    amb_.publicar(radio_, faixas_);
    struct Caso {
        json versao_local;
        bool traz_manifesto;
    };
    // Only a local version equal to the published one omits the manifest; null, 0 and even a
    // higher 7 get it again. After a second publication, local version 1 receives version 2.
    for (const auto& caso : {Caso{nullptr, true}, Caso{1, false}, Caso{0, true}, Caso{7, true}}) {
        auto c = sync(caso.versao_local);
        EXPECT_EQ(c["versao_publicada"], 1);
        EXPECT_EQ(!c["manifesto"].is_null(), caso.traz_manifesto) << caso.versao_local;
    }
    amb_.publicar(radio_, faixas_);
    auto c = sync(1);
    EXPECT_EQ(c["versao_publicada"], 2);
    EXPECT_EQ(c["manifesto"]["versao"], 2);
}

// A non-JSON body, an array and a string versao_local each get 400 pedido_invalido.
TEST_F(Sincronia, CorpoInvalidoDa400ComCodigo) {
    for (const std::string corpo_ruim : {"nada", "[]", R"({"versao_local":"7"})"}) {
        auto r = amb_.post("/functions/v1/app-sync", corpo_ruim,
                           {{"Authorization", "Bearer " + disp_.token}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << corpo_ruim;
        EXPECT_EQ(corpo(r)["codigo"], "pedido_invalido") << corpo_ruim;
    }
}

TEST_F(Sincronia, MidiaUrlsConcedeAsDaPublicacaoENegaAsOutras) {
    amb_.publicar(radio_, faixas_);
    std::string estranha = cripto::uuid_v4();
    // Granted items keep the request order, and both an unknown uuid and a non-uuid id appear in
    // negadas in request order.
    auto c = midia({faixas_[2].id, estranha, faixas_[0].id, "nao-e-uuid"});
    ASSERT_EQ(c["itens"].size(), 2u);
    EXPECT_EQ(c["itens"][0]["id"], faixas_[2].id);
    EXPECT_EQ(c["itens"][1]["id"], faixas_[0].id);
    EXPECT_EQ(c["itens"][0]["sha256_opus"], cripto::sha256_hex(faixas_[2].bytes));
    EXPECT_EQ(c["negadas"], json::array({estranha, "nao-e-uuid"}));

    auto baixada = amb_.get(c["itens"][0]["url"]);
    ASSERT_TRUE(baixada);
    EXPECT_EQ(baixada->status, 200);
    EXPECT_EQ(baixada->get_header_value("Content-Type"), "audio/ogg");
    EXPECT_EQ(baixada->body, faixas_[2].bytes);
}

// amb_.publicar refills faixas_ with new ids, so the saved old ids belong only to the first
// publication and are denied.
TEST_F(Sincronia, MidiaUrlsNegaFaixasQueSairamDaUltimaPublicacao) {
    amb_.publicar(radio_, faixas_);
    auto antigas = faixas_;
    amb_.publicar(radio_, faixas_);
    auto c = midia({antigas[0].id, faixas_[0].id});
    ASSERT_EQ(c["itens"].size(), 1u);
    EXPECT_EQ(c["itens"][0]["id"], faixas_[0].id);
    EXPECT_EQ(c["negadas"], json::array({antigas[0].id}));
}

TEST_F(Sincronia, MidiaUrlsRecusaMaisDeVinteIds) {
    // Twenty-one copies of one uuid: the limit counts entries, duplicates included, and 20 are
    // accepted.
    std::vector<std::string> ids(21, cripto::uuid_v4());
    auto r = amb_.funcao("midia-urls", disp_.token, {{"faixa_ids", ids}});
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(corpo(r)["codigo"], "muitas_faixas");
    ids.pop_back();
    EXPECT_EQ(amb_.funcao("midia-urls", disp_.token, {{"faixa_ids", ids}})->status, 200);
}

TEST_F(Sincronia, EnderecoAssinadoVenceNoPrazo) {
    amb_.publicar(radio_, faixas_);
    std::string url = midia({faixas_[0].id})["itens"][0]["url"];
    // With a validity of V seconds, the URL is fetched at V-5 seconds (200) and again at V+5 (400
    // url_expirada).
    amb_.backend().relogio.adiantar_ms((amb_.backend().configuracao.validade_url_s - 5) * 1000);
    EXPECT_EQ(amb_.get(url)->status, 200);
    amb_.backend().relogio.adiantar_ms(10 * 1000);
    auto vencida = amb_.get(url);
    EXPECT_EQ(vencida->status, 400);
    EXPECT_EQ(corpo(vencida)["codigo"], "url_expirada");
}

// Replaces the first occurrence only; a missing pattern fails the test and returns the text
// unchanged.
std::string trocar(std::string texto, const std::string& de, const std::string& para) {
    auto pos = texto.find(de);
    EXPECT_NE(pos, std::string::npos) << de;
    return pos == std::string::npos ? texto : texto.replace(pos, de.size(), para);
}

TEST_F(Sincronia, EnderecoAdulteradoERecusado) {
    amb_.publicar(radio_, faixas_);
    std::string url = midia({faixas_[0].id})["itens"][0]["url"];
    // The signature is taken as everything after assinatura=, and expira as the text up to the
    // first &, so both rely on that parameter order.
    auto assinatura = url.substr(url.find("assinatura=") + 11);
    auto expira = url.substr(url.find("expira=") + 7, url.find('&') - url.find("expira=") - 7);
    std::string outra_assinatura = assinatura;
    // Flipping the first character gives a different signature of the same length.
    outra_assinatura[0] = outra_assinatura[0] == '0' ? '1' : '0';
    // Each variant changes one part of the URL, e.g. appending 0 multiplies the expiry by ten;
    // every variant must be refused without serving the audio.
    const std::vector<std::pair<const char*, std::string>> casos{
        {"assinatura trocada", trocar(url, assinatura, outra_assinatura)},
        {"prazo esticado", trocar(url, "expira=" + expira, "expira=" + expira + "0")},
        {"outra faixa", trocar(url, faixas_[0].id, faixas_[1].id)},
        {"sem assinatura", url.substr(0, url.find("&assinatura="))},
        {"outra rádio", trocar(url, radio_, cripto::uuid_v4())},
    };
    for (const auto& [nome, adulterada] : casos) {
        auto r = amb_.get(adulterada);
        ASSERT_TRUE(r) << nome;
        EXPECT_EQ(r->status, 400) << nome;
        EXPECT_EQ(corpo(r)["codigo"], "assinatura_invalida") << nome;
        EXPECT_NE(r->body, faixas_[0].bytes) << nome;
    }
}

// A URL issued before a republication still serves the first publication's bytes, unlike
// midia-urls, which denies tracks that left the latest publication.
TEST_F(Sincronia, EnderecoSeguePrestandoDepoisDeNovaPublicacao) {
    amb_.publicar(radio_, faixas_);
    auto primeira = faixas_;
    std::string url = midia({primeira[1].id})["itens"][0]["url"];
    amb_.publicar(radio_, faixas_);
    auto r = amb_.get(url);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, primeira[1].bytes);
}

} // namespace
} // namespace zafo::backend::teste
