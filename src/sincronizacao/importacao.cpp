/*
 * Imports a folder into the cofre. coletar_audio walks it depth-first through the injected
 * ListarPasta. importar_pasta then reads each accepted file, names it by the SHA-256 of its bytes
 * and skips ids already in the index from listar_faixas. It writes the bytes and appends an index
 * item built from the file name. The index entry is written once, after the loop, so a cofre write
 * error returns before the index is saved. The counts of new and skipped files go to both the log
 * and the result.
 */
#include "sincronizacao/importacao.hpp"

#include "base/hash.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/texto.hpp"
#include "cofre/manifesto_guardado.hpp"
#include "plataforma/arquivos.hpp"
#include "sincronizacao/leitura_local.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <system_error>

namespace zafo::sincronizacao {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 7> FORMATOS = {"mp3", "ogg", "opus", "m4a",
                                                      "aac", "wav", "flac"};
constexpr std::string_view SEPARADOR = " - ";

void coletar_em(const fs::path& pasta, const ListarPasta& listar,
                std::vector<fs::path>& coletados) {
    auto itens = listar(pasta);
    if (!itens) {
        return; // pasta que não se lista não contribui com nada
    }
    for (const auto& item : *itens) {
        // The limit is checked before each item at every depth, so once 5000 paths are gathered,
        // each pending recursion level returns on its next item.
        if (coletados.size() >= LIMITE_ARQUIVOS_IMPORTACAO) {
            return;
        }
        // Items of any other kind, such as links to folders, are neither followed nor collected.
        if (item.tipo == ItemPasta::Tipo::pasta) {
            coletar_em(item.caminho, listar, coletados);
        } else if (item.tipo == ItemPasta::Tipo::arquivo && formato_aceito(item.caminho)) {
            coletados.push_back(item.caminho);
        }
    }
}

Json faixa_local(const std::string& id, const NomeFaixa& nome, const std::string& formato,
                 std::uint64_t tamanho) {
    Json f;
    f["id"] = id;
    f["titulo"] = nome.titulo;
    // A missing artist is stored as JSON null, the shape that listar_faixas accepts when it reads
    // the index back.
    f["artista"] = nome.artista ? Json(*nome.artista) : Json(nullptr);
    f["formato"] = formato;
    f["tamanho"] = tamanho;
    return f;
}

std::set<std::string> ids_do_indice(const Json& indice) {
    std::set<std::string> ids;
    for (const auto& f : indice) {
        // Reading id as a string needs no check, because listar_faixas only returns items whose id
        // is a string.
        ids.insert(f["id"].get<std::string>());
    }
    return ids;
}

std::optional<std::uint64_t> tamanho_aceito(const fs::path& arquivo) {
    std::error_code erro;
    auto tamanho = fs::file_size(arquivo, erro);
    // A file of exactly LIMITE_BYTES_IMPORTACAO bytes passes; empty files and files whose size
    // cannot be read are skipped.
    if (erro || tamanho == 0 || tamanho > LIMITE_BYTES_IMPORTACAO) {
        return std::nullopt;
    }
    return tamanho;
}

} // namespace

std::optional<std::vector<ItemPasta>> listar_pasta_sistema(const fs::path& pasta) {
    return plataforma::listar_pasta(pasta);
}

std::vector<fs::path> coletar_audio(const fs::path& raiz, const ListarPasta& listar) {
    std::vector<fs::path> coletados;
    coletar_em(raiz, listar, coletados);
    return coletados;
}

std::optional<std::string> formato_aceito(const fs::path& arquivo) {
    // Extensão que não é texto válido não é de áudio: o arquivo fica de fora.
    auto lida = plataforma::texto_do_caminho(arquivo.extension());
    // The extension keeps its leading dot, so fewer than two characters means there is no
    // extension or only a bare dot; for example "Faixa.MP3" gives ".MP3", which becomes "mp3"
    // below.
    if (!lida || lida->size() < 2) {
        return std::nullopt;
    }
    std::string extensao = std::move(*lida);
    extensao.erase(0, 1);
    // Lowercases ASCII letters only and leaves every other byte as it is.
    std::transform(extensao.begin(), extensao.end(), extensao.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    auto achado = std::find(FORMATOS.begin(), FORMATOS.end(), extensao);
    if (achado == FORMATOS.end()) {
        return std::nullopt;
    }
    return std::string(*achado);
}

NomeFaixa nome_da_faixa(const fs::path& arquivo) {
    auto lido = plataforma::texto_do_caminho(arquivo.stem());
    if (!lido) {
        return {"Sem título", std::nullopt};
    }
    const std::string& nome = *lido;
    // O separador é procurado antes de aparar: " - " sozinho dá dois textos vazios.
    auto pos = nome.find(SEPARADOR);
    if (pos == std::string::npos) {
        return {texto::aparar(nome), std::nullopt};
    }
    // The split uses the first separator: "Banda - Nome - Ao vivo" gives the artist "Banda" and
    // the title "Nome - Ao vivo".
    return {texto::aparar(std::string_view(nome).substr(pos + SEPARADOR.size())),
            texto::aparar(std::string_view(nome).substr(0, pos))};
}

Resultado<Json, std::string> importar_pasta(const cofre::Cofre& cofre, const fs::path& raiz,
                                            const ListarPasta& listar) {
    auto log = log::alvo(log::ALVO_LIB);
    auto coletados = coletar_audio(raiz, listar);
    Json indice = listar_faixas(cofre);
    auto conhecidos = ids_do_indice(indice);
    std::uint64_t novas = 0;
    std::uint64_t ignoradas = 0;
    for (const auto& arquivo : coletados) {
        auto tamanho = tamanho_aceito(arquivo);
        if (!tamanho) {
            ++ignoradas;
            continue;
        }
        auto bytes = plataforma::ler_arquivo(arquivo);
        if (!bytes) {
            log->warn("não consegui ler {}: {}", plataforma::caminho_para_log(arquivo),
                      bytes.erro().texto);
            ++ignoradas;
            continue;
        }
        if (bytes.valor().empty() || bytes.valor().size() > LIMITE_BYTES_IMPORTACAO) {
            ++ignoradas; // mudou de tamanho entre a consulta e a leitura
            continue;
        }
        // The SHA-256 hex of the bytes is both the cofre entry name and the index id. The
        // formato_aceito result dereferenced below always has a value, since coletar_em only keeps
        // paths it accepts.
        std::string id = sha256_hex(bytes.valor());
        if (conhecidos.count(id)) {
            ++ignoradas; // o mesmo som com outro nome entra uma vez só
            continue;
        }
        // A entrada do índice fica pronta antes de gravar: nada vai ao cofre
        // sem ela.
        Json faixa =
            faixa_local(id, nome_da_faixa(arquivo), *formato_aceito(arquivo), bytes.valor().size());
        if (auto r = cofre.gravar(id, bytes.valor()); !r) {
            return falha(r.erro().texto());
        }
        indice.push_back(std::move(faixa));
        // Adding the id here makes a second identical file found in the same run count as ignored.
        conhecidos.insert(std::move(id));
        ++novas;
    }
    // The index is rewritten even when nothing new was added.
    if (auto r = cofre.gravar(cofre::ENTRADA_INDICE, indice.dump()); !r) {
        return falha(r.erro().texto());
    }
    log->info("importação: {} novas, {} ignoradas, {} no total", novas, ignoradas, indice.size());
    Json resultado;
    resultado["novas"] = novas;
    resultado["ignoradas"] = ignoradas;
    resultado["faixas"] = std::move(indice);
    return resultado;
}

} // namespace zafo::sincronizacao
