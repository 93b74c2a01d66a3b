/*
 * Reads and records, in a small file in the data folder, the version known to have worked. Saude
 * wraps the write so that, across threads, only the first avisar call writes, and a failed write
 * is only logged.
 */
#include "vigia/saude.hpp"

#include "base/log.hpp"
#include "plataforma/arquivos.hpp"

namespace zafo::vigia {

std::optional<std::string> versao_saudavel(const std::filesystem::path& pasta_dados) {
    auto texto = plataforma::ler_arquivo(pasta_dados / std::string(NOME_VERSAO_SAUDAVEL));
    // A missing or unreadable file, an empty one, or one over 64 bytes all read as no recorded
    // version.
    if (!texto || texto.valor().empty() || texto.valor().size() > 64) {
        return std::nullopt;
    }
    return texto.valor();
}

Resultado<void, std::string> marcar_saudavel(const std::filesystem::path& pasta_dados,
                                             const std::string& versao) {
    // An optional compared with a string is false when the optional is empty, so a missing file
    // always leads to a write.
    if (versao_saudavel(pasta_dados) == versao) {
        return {};
    }
    auto r = plataforma::substituir_arquivo(pasta_dados / std::string(NOME_VERSAO_SAUDAVEL), versao,
                                            true);
    if (!r) {
        return falha(r.erro().texto);
    }
    return {};
}

void Saude::avisar() {
    // The failure is logged, not thrown, so the flag is set anyway and later calls never retry the
    // write.
    std::call_once(feito_, [this] {
        if (auto r = marcar_saudavel(pasta_dados_, versao_); !r) {
            log::alvo(log::ALVO_LIB)
                ->warn("não consegui gravar a versão que funciona: {}", r.erro());
        }
    });
}

} // namespace zafo::vigia
