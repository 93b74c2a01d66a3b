/*
 * Publishes a radio's manifest and audio and answers queries about what was published. Publishing
 * reads manifesto.json from a folder, stamps version, timestamp and radio identity, and validates
 * the result. It then checks each downloadable track's .opus file against its sha256_opus and
 * copies the audio into a folder keyed by hash. Finally it stores the manifest text and the track
 * rows in one transaction. The read queries pick the highest version of a radio, and every public
 * method here except arquivo_da_midia takes the database lock before its queries.
 */
#include "publicacoes.hpp"

#include "cripto.hpp"
#include "validacao_manifesto.hpp"

#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace zafo::backend {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The binary read keeps the bytes as they are, and ordered_json keeps key order, so the stored
// text follows the manifest's own order.
Resultado<Json> ler_manifesto(const fs::path& arquivo) {
    std::ifstream entrada(arquivo, std::ios::binary);
    if (!entrada) {
        return Erro{"não achei " + arquivo.string()};
    }
    std::stringstream texto;
    texto << entrada.rdbuf();
    try {
        return Json::parse(texto.str());
    } catch (const Json::parse_error& e) {
        return Erro{arquivo.string() + " não é um JSON válido: " + e.what()};
    }
}

std::string juntar_falhas(const std::vector<FalhaManifesto>& falhas) {
    std::string texto = "o manifesto tem problemas:";
    for (const auto& f : falhas) {
        // Adds one indented line per failure, with (raiz) for a failure at the root.
        texto +=
            "\n  " + (f.caminho.empty() ? std::string("(raiz)") : f.caminho) + ": " + f.mensagem;
    }
    return texto;
}

// Faixas que o player baixa: id em forma de UUID, sem repetição (a primeira vale).
std::map<std::string, std::string> faixas_baixaveis(const Json& manifesto,
                                                    std::vector<std::string>& avisos) {
    std::map<std::string, std::string> faixas;
    // Reads faixas, each id and each sha256_opus without checks, relying on validar_manifesto
    // having run first.
    for (const auto& f : manifesto["faixas"]) {
        std::string id = f["id"].get<std::string>();
        if (!cripto::parece_uuid(id)) {
            avisos.push_back("a faixa " + id +
                             " não tem id em forma de UUID; o player não a baixa");
        } else if (!faixas.emplace(id, f["sha256_opus"].get<std::string>()).second) {
            avisos.push_back("a faixa " + id + " aparece mais de uma vez; vale a primeira");
        }
    }
    return faixas;
}

} // namespace

std::string data_hora_utc(std::int64_t ms) {
    // Milliseconds are cut to whole seconds, so 1000 ms and 1999 ms print the same second.
    std::time_t s = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&s, &tm);
    char texto[32];
    std::strftime(texto, sizeof texto, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return texto;
}

Resultado<Publicacao> Publicacoes::publicar(const Radio& radio, const fs::path& pasta) {
    auto manifesto = ler_manifesto(pasta / "manifesto.json");
    if (!manifesto) {
        return manifesto.erro();
    }
    Json& m = manifesto.valor();
    // Anything other than an object holding a radio object stops here, before the lock is taken.
    if (!m.is_object() || !m.contains("radio") || !m["radio"].is_object()) {
        return Erro{"o manifesto precisa ser um objeto com o objeto \"radio\""};
    }
    // The lock is held until return, so the version computed here is still the next one when
    // gravar inserts it.
    auto trava = banco_.travar();
    auto versao = proxima_versao(radio.id);
    if (!versao) {
        return versao.erro();
    }
    auto agora = relogio_.agora_ms();
    // versao and gerado_em replace whatever the manifest had, and the id always comes from the
    // registered radio. nome and slug are filled only when missing.
    m["versao"] = versao.valor();
    m["gerado_em"] = data_hora_utc(agora);
    m["radio"]["id"] = radio.id;
    if (!m["radio"].contains("nome")) {
        m["radio"]["nome"] = radio.nome;
    }
    if (!m["radio"].contains("slug")) {
        m["radio"]["slug"] = radio.slug;
    }
    // Validation runs after stamping, so the added fields are checked too.
    if (auto falhas = validar_manifesto(m); !falhas.empty()) {
        return Erro{juntar_falhas(falhas)};
    }
    // The hash covers the compact dump, the exact text that is stored and served; id stays 0 until
    // gravar fills it.
    Publicacao pub{0, radio.id, versao.valor(), m.dump(), "", agora, {}};
    pub.sha256 = cripto::sha256_hex(pub.manifesto);
    auto faixas = faixas_baixaveis(m, pub.avisos);
    for (const auto& [id, sha] : faixas) {
        fs::path arquivo = pasta / (id + ".opus");
        auto calculado = cripto::sha256_arquivo(arquivo.string());
        // A missing or mismatched file aborts before anything is written to the database. Audio
        // already copied for earlier tracks stays in the media folder.
        if (!calculado) {
            return Erro{"falta o áudio da faixa " + id + " (" + arquivo.string() + ")"};
        }
        if (calculado.valor() != sha) {
            return Erro{"o áudio " + arquivo.string() +
                        " não confere com o sha256_opus do "
                        "manifesto (calculei " +
                        calculado.valor() + ")"};
        }
        if (auto r = guardar_midia(arquivo, sha); !r) {
            return r.erro();
        }
    }
    // Only tracks kept by faixas_baixaveis get rows, so skipped ids have no stored hash.
    if (auto r = gravar(pub, faixas); !r) {
        return r.erro();
    }
    return pub;
}

Resultado<std::int64_t> Publicacoes::proxima_versao(const std::string& radio_id) {
    // COALESCE makes a radio's first publication version 1; with versions 1 and 2 stored, the
    // result is 3.
    auto c =
        banco_.preparar("SELECT COALESCE(MAX(versao), 0) + 1 FROM publicacoes WHERE radio_id = ?");
    if (!c) {
        return c.erro();
    }
    c->texto(1, radio_id);
    auto linha = c->passo();
    if (!linha) {
        return linha.erro();
    }
    return c->coluna_inteiro(0);
}

Feito Publicacoes::guardar_midia(const fs::path& origem, const std::string& sha256) {
    std::error_code ec;
    // A failure here is not reported directly: ec is reused, and the copy below is what fails.
    fs::create_directories(pasta_midia_, ec);
    fs::path destino = arquivo_da_midia(sha256);
    // Files are named by hash, so audio already stored by any publication is reused as is.
    if (fs::exists(destino, ec)) {
        return feito();
    }
    fs::path temporario = destino;
    // Copying to a .tmp name and then renaming means a partly copied file never carries the final
    // name. overwrite_existing replaces any .tmp left behind.
    temporario += ".tmp";
    fs::copy_file(origem, temporario, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
        fs::rename(temporario, destino, ec);
    }
    if (ec) {
        return Erro{"não consegui copiar " + origem.string() + " para " + destino.string() + ": " +
                    ec.message()};
    }
    return feito();
}

Feito Publicacoes::gravar(Publicacao& pub, const std::map<std::string, std::string>& faixas) {
    // Every early return leaves before confirmar is called, so the publication row and its track
    // rows are confirmed together or not at all.
    Transacao transacao(banco_);
    auto inserir = banco_.preparar("INSERT INTO publicacoes(radio_id, versao, manifesto, sha256, "
                                   "criado_ms) VALUES(?, ?, ?, ?, ?) RETURNING id");
    if (!inserir) {
        return inserir.erro();
    }
    inserir->texto(1, pub.radio_id)
        .inteiro(2, pub.versao)
        .texto(3, pub.manifesto)
        .texto(4, pub.sha256)
        .inteiro(5, pub.criado_ms);
    // The first step yields the RETURNING row with the new id; the second step finishes the
    // statement.
    auto linha = inserir->passo();
    if (!linha) {
        return linha.erro();
    }
    pub.id = inserir->coluna_inteiro(0);
    if (auto r = inserir->passo(); !r) {
        return r.erro();
    }
    for (const auto& [id, sha] : faixas) {
        // A fresh statement is prepared for each track.
        auto faixa = banco_.preparar(
            "INSERT INTO faixas_publicadas(publicacao_id, faixa_id, sha256) VALUES(?, ?, ?)");
        if (!faixa) {
            return faixa.erro();
        }
        faixa->inteiro(1, pub.id).texto(2, id).texto(3, sha);
        if (auto r = faixa->executar(); !r) {
            return r.erro();
        }
    }
    return transacao.confirmar();
}

Resultado<std::optional<Publicacao>> Publicacoes::ultima(const std::string& radio_id) {
    auto trava = banco_.travar();
    auto c = banco_.preparar("SELECT id, radio_id, versao, manifesto, sha256, criado_ms FROM "
                             "publicacoes WHERE radio_id = ? ORDER BY versao DESC LIMIT 1");
    if (!c) {
        return c.erro();
    }
    c->texto(1, radio_id);
    auto linha = c->passo();
    if (!linha) {
        return linha.erro();
    }
    // A radio with no publication gives an empty optional, not an error; avisos is not stored, so
    // it comes back empty.
    if (!linha.valor()) {
        return std::optional<Publicacao>();
    }
    return std::optional<Publicacao>(Publicacao{c->coluna_inteiro(0),
                                                c->coluna_texto(1),
                                                c->coluna_inteiro(2),
                                                c->coluna_texto(3),
                                                c->coluna_texto(4),
                                                c->coluna_inteiro(5),
                                                {}});
}

Resultado<std::map<std::string, std::string>>
Publicacoes::faixas_da_ultima(const std::string& radio_id) {
    auto trava = banco_.travar();
    // The subquery picks the publication with the highest version. A radio with none matches no
    // rows and gives an empty map.
    auto c = banco_.preparar(
        "SELECT faixa_id, sha256 FROM faixas_publicadas WHERE publicacao_id = (SELECT id FROM "
        "publicacoes WHERE radio_id = ? ORDER BY versao DESC LIMIT 1)");
    if (!c) {
        return c.erro();
    }
    c->texto(1, radio_id);
    std::map<std::string, std::string> faixas;
    // Steps until the query reports no more rows, collecting one map entry per track.
    for (;;) {
        auto linha = c->passo();
        if (!linha) {
            return linha.erro();
        }
        if (!linha.valor()) {
            return faixas;
        }
        faixas.emplace(c->coluna_texto(0), c->coluna_texto(1));
    }
}

Resultado<std::optional<std::string>> Publicacoes::sha_da_faixa(const std::string& radio_id,
                                                                const std::string& faixa_id) {
    auto trava = banco_.travar();
    // Looks across all versions, so a track dropped from the latest publication still resolves to
    // its hash in the newest version that had it.
    auto c = banco_.preparar("SELECT f.sha256 FROM faixas_publicadas f JOIN publicacoes p ON "
                             "p.id = f.publicacao_id WHERE p.radio_id = ? AND f.faixa_id = ? "
                             "ORDER BY p.versao DESC LIMIT 1");
    if (!c) {
        return c.erro();
    }
    c->texto(1, radio_id).texto(2, faixa_id);
    auto linha = c->passo();
    if (!linha) {
        return linha.erro();
    }
    if (!linha.valor()) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(c->coluna_texto(0));
}

fs::path Publicacoes::arquivo_da_midia(const std::string& sha256) const {
    // This is the same name guardar_midia writes to, so each hash maps to one file.
    return pasta_midia_ / (sha256 + ".opus");
}

Resultado<std::vector<Publicacao>> Publicacoes::listar() {
    auto trava = banco_.travar();
    // The manifest column is selected as empty text, so listing never loads manifest bodies; rows
    // come ordered by radio, then by version.
    auto c = banco_.preparar("SELECT id, radio_id, versao, '', sha256, criado_ms FROM publicacoes "
                             "ORDER BY radio_id, versao");
    if (!c) {
        return c.erro();
    }
    return c->coletar([](const Consulta& l) {
        return Publicacao{l.coluna_inteiro(0),
                          l.coluna_texto(1),
                          l.coluna_inteiro(2),
                          "",
                          l.coluna_texto(4),
                          l.coluna_inteiro(5),
                          {}};
    });
}

} // namespace zafo::backend
