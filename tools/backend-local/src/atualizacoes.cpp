/*
 * Publishes update packages and answers the updater manifest. publicar validates the input, copies
 * the package to pasta_/versao/nome and then inserts a row that holds the signature text.
 * manifesto builds JSON from the rows of the last published version. pacote maps a requested
 * version and file name back to a path under the same folder layout. The Banco lock guards only
 * the database steps.
 */
#include "atualizacoes.hpp"

#include "publicacoes.hpp"

#include <fstream>
#include <regex>
#include <sstream>

namespace zafo::backend {

namespace fs = std::filesystem;

namespace {

// Reads in binary mode so the signature text is stored byte for byte. A file that cannot be opened
// becomes an Erro naming the path.
Resultado<std::string> ler_texto(const fs::path& arquivo) {
    std::ifstream entrada(arquivo, std::ios::binary);
    if (!entrada) {
        return Erro{"não consegui abrir " + arquivo.string()};
    }
    std::stringstream texto;
    texto << entrada.rdbuf();
    return texto.str();
}

} // namespace

bool versao_semantica(const std::string& texto) {
    // Accepts MAJOR.MINOR.PATCH with no leading zeros, plus optional -pre and +build suffixes. For
    // example, "1.0.0-rc.1+x" passes, while "01.2.3" and "1.2" fail.
    static const std::regex padrao("^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)"
                                   "(-[0-9A-Za-z.-]+)?(\\+[0-9A-Za-z.-]+)?$");
    return std::regex_match(texto, padrao);
}

bool nome_de_arquivo_seguro(const std::string& nome) {
    static const std::regex padrao("^[A-Za-z0-9][A-Za-z0-9._+-]{0,199}$");
    // The regex alone would accept "a..b", so any ".." is rejected separately. The first character
    // must be alphanumeric and the length must be 1 to 200, which keeps out "/" and any leading
    // dot.
    return std::regex_match(nome, padrao) && nome.find("..") == std::string::npos;
}

Resultado<AtualizacaoPublicada> Atualizacoes::publicar(const PedidoAtualizacao& p) {
    if (!versao_semantica(p.versao)) {
        return Erro{"versão inválida: \"" + p.versao + "\" (use o formato 1.2.3)"};
    }
    if (p.plataforma.empty() || !nome_de_arquivo_seguro(p.plataforma)) {
        return Erro{"plataforma inválida: \"" + p.plataforma + "\""};
    }
    // Only the file name is kept, so "/tmp/x/app.tar.gz" is stored as "app.tar.gz".
    std::string nome = p.pacote.filename().string();
    if (!nome_de_arquivo_seguro(nome)) {
        return Erro{"nome de pacote inválido: \"" + nome + "\""};
    }
    auto assinatura = ler_texto(p.assinatura);
    if (!assinatura) {
        return assinatura.erro();
    }
    // Only the first-line prefix is checked; the signature itself is not verified here.
    if (assinatura->rfind("untrusted comment:", 0) != 0) {
        return Erro{p.assinatura.string() + " não parece uma assinatura minisign (.minisig)"};
    }
    std::error_code ec;
    fs::path pasta = pasta_ / p.versao;
    fs::create_directories(pasta, ec);
    // Copying to a .tmp file and renaming it means the final name appears only once the copy is
    // complete. Each step runs only while ec is clear, so the first failure's message is the one
    // reported.
    fs::path temporario = pasta / (nome + ".tmp");
    if (!ec) {
        fs::copy_file(p.pacote, temporario, fs::copy_options::overwrite_existing, ec);
    }
    if (!ec) {
        fs::rename(temporario, pasta / nome, ec);
    }
    if (ec) {
        return Erro{"não consegui copiar o pacote " + p.pacote.string() + ": " + ec.message()};
    }
    AtualizacaoPublicada publicada{p.versao, p.plataforma, nome,
                                   data_hora_utc(relogio_.agora_ms())};
    // The lock is taken only after the file work, just for the insert.
    auto trava = banco_.travar();
    auto inserir = banco_.preparar("INSERT INTO atualizacoes(versao, notas, pub_date, plataforma, "
                                   "arquivo, assinatura) VALUES(?, ?, ?, ?, ?, ?)");
    if (!inserir) {
        return inserir.erro();
    }
    inserir->texto(1, p.versao)
        .texto(2, p.notas)
        .texto(3, publicada.pub_date)
        .texto(4, p.plataforma)
        .texto(5, nome)
        .texto(6, assinatura.valor());
    if (auto r = inserir->executar(); !r) {
        return r.erro();
    }
    return publicada;
}

Resultado<std::optional<nlohmann::ordered_json>>
Atualizacoes::manifesto(const std::string& url_base) {
    auto trava = banco_.travar();
    // Por plataforma vale o pacote mais recente da última versão publicada.
    auto c = banco_.preparar(
        "SELECT versao, notas, pub_date, plataforma, arquivo, assinatura FROM atualizacoes "
        "WHERE versao = (SELECT versao FROM atualizacoes ORDER BY id DESC LIMIT 1) ORDER BY id");
    if (!c) {
        return c.erro();
    }
    nlohmann::ordered_json m;
    // Each row overwrites version, notes and pub_date, and a repeated platform key replaces the
    // earlier entry. For example, with rows id 5 (linux) and id 6 (linux, windows), the linux
    // entry comes from the later row.
    for (;;) {
        auto linha = c->passo();
        if (!linha) {
            return linha.erro();
        }
        if (!linha.valor()) {
            break;
        }
        std::string versao = c->coluna_texto(0);
        m["version"] = versao;
        m["notes"] = c->coluna_texto(1);
        m["pub_date"] = c->coluna_texto(2);
        m["platforms"][c->coluna_texto(3)] = {
            {"url", url_base + "/updater/pacotes/" + versao + "/" + c->coluna_texto(4)},
            {"signature", c->coluna_texto(5)}};
    }
    // No rows means nothing is published yet. That returns an empty optional, which callers can
    // tell apart from a database Erro.
    if (m.empty()) {
        return std::optional<nlohmann::ordered_json>();
    }
    return std::optional<nlohmann::ordered_json>(m);
}

std::optional<fs::path> Atualizacoes::pacote(const std::string& versao,
                                             const std::string& arquivo) const {
    // Both parts go through the same validators as publicar, so neither can contain "/" or "..".
    // This keeps the path inside pasta_.
    if (!versao_semantica(versao) || !nome_de_arquivo_seguro(arquivo)) {
        return std::nullopt;
    }
    fs::path caminho = pasta_ / versao / arquivo;
    std::error_code ec;
    // A filesystem error is treated the same as a missing file.
    if (!fs::is_regular_file(caminho, ec)) {
        return std::nullopt;
    }
    return caminho;
}

} // namespace zafo::backend
