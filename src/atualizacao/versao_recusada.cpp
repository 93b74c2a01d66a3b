/*
 * Stores and reads the refused version as a one-line file in the data folder. Writes reject a
 * blank or multi-line version. Reads trim surrounding whitespace and treat a missing or blank file
 * as no refused version.
 */
#include "atualizacao/versao_recusada.hpp"

#include "plataforma/arquivos.hpp"

namespace zafo::atualizacao {
namespace {

bool espaco(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Trims spaces, tabs, CR and LF at both ends.
std::string aparado(std::string texto) {
    while (!texto.empty() && espaco(texto.back())) {
        texto.pop_back();
    }
    std::size_t inicio = 0;
    while (inicio < texto.size() && espaco(texto[inicio])) {
        ++inicio;
    }
    return texto.substr(inicio);
}

} // namespace

Resultado<void, std::string> recusar_versao(const std::filesystem::path& pasta_dados,
                                            const std::string& versao) {
    // The trimmed text only tests for blankness; what gets written is the untrimmed version plus
    // one newline.
    if (aparado(versao).empty() || versao.find('\n') != std::string::npos) {
        return falha("versão recusada inválida: \"" + versao + "\"");
    }
    if (auto r = plataforma::criar_pastas(pasta_dados, true); !r) {
        return falha(pasta_dados.string() + ": " + r.erro().texto);
    }
    auto r =
        plataforma::substituir_arquivo(pasta_dados / NOME_VERSAO_RECUSADA, versao + "\n", true);
    if (!r) {
        return falha(r.erro().texto);
    }
    return {};
}

std::optional<std::string> versao_recusada(const std::filesystem::path& pasta_dados) {
    auto texto = plataforma::ler_arquivo(pasta_dados / NOME_VERSAO_RECUSADA);
    if (!texto) {
        return std::nullopt;
    }
    std::string versao = aparado(std::move(texto.valor()));
    if (versao.empty()) {
        return std::nullopt;
    }
    return versao;
}

} // namespace zafo::atualizacao
