/*
 * Deletes downloaded tracks that have gone unused for PRAZO_LIMPEZA_MS. The entry ENTRADA_LIMPEZA
 * holds a JSON object that maps each unused track name to the time in milliseconds when it was
 * first seen unused. manter_cofre lists the cofre folder, rebuilds that map from the current
 * candidates, deletes those past the deadline, and saves the map only when it changed. A track
 * that returns to manter, or disappears, simply drops out of the map.
 */
#include "sincronizacao/limpeza.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/texto.hpp"

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

namespace zafo::sincronizacao {
namespace {

using Mapa = std::map<std::string, std::int64_t>;

// Nomes de faixa baixada (forma de UUID) fora de `manter`.
std::vector<std::string> candidatos(const std::vector<std::string>& arquivos,
                                    const std::set<std::string>& manter) {
    std::vector<std::string> nomes;
    for (const auto& nome : arquivos) {
        // Only names in UUID form, the form of downloaded ids, are candidates, so entries with
        // other names are never touched here.
        if (cofre::nome_valido(nome) && texto::forma_uuid(nome) && !manter.contains(nome)) {
            nomes.push_back(nome);
        }
    }
    return nomes;
}

// O texto do leitor diz o que está errado, para a linha de erro.
Resultado<Mapa, std::string> mapa_de_texto(const std::string& texto) {
    auto lido = json::ler<Json>(texto);
    if (!lido) {
        return falha(lido.erro());
    }
    const Json& j = lido.valor();
    if (!j.is_object()) {
        return falha("esperava um objeto, veio " + std::string(j.type_name()));
    }
    Mapa mapa;
    for (auto it = j.begin(); it != j.end(); ++it) {
        // The first value that is not a signed 64-bit integer fails the whole map.
        if (!json::inteiro_64(it.value())) {
            return falha("o valor de " + it.key() +
                         " deveria ser um inteiro de 64 bits com sinal, veio " + it.value().dump());
        }
        mapa[it.key()] = it.value().get<std::int64_t>();
    }
    return mapa;
}

Mapa ler_mapa(const cofre::Cofre& cofre) {
    if (!cofre.existe(ENTRADA_LIMPEZA)) {
        return {};
    }
    auto log = log::alvo(log::ALVO_SINCRONIZACAO);
    auto texto = cofre.ler(ENTRADA_LIMPEZA);
    if (!texto) {
        log->error("não consegui ler {} do cofre: {}", ENTRADA_LIMPEZA, texto.erro().texto());
        return {};
    }
    auto mapa = mapa_de_texto(texto.valor());
    // Any problem reading the map yields an empty one, so every candidate restarts its wait from
    // agora_ms, and the map is then rewritten.
    if (!mapa) {
        log->error("{} ilegível no cofre: {}", ENTRADA_LIMPEZA, mapa.erro());
        return {};
    }
    return std::move(mapa.valor());
}

} // namespace

void manter_cofre(const cofre::Cofre& cofre, const std::set<std::string>& manter,
                  std::int64_t agora_ms, const Listador& listar) {
    auto log = log::alvo(log::ALVO_SINCRONIZACAO);
    auto arquivos = listar(cofre.pasta());
    if (!arquivos) {
        log->warn("não consegui listar o cofre; limpeza fica para o próximo ciclo: {}",
                  arquivos.erro());
        return;
    }
    const Mapa antigo = ler_mapa(cofre);
    Mapa novo;
    std::vector<std::string> apagar;
    for (const auto& nome : candidatos(arquivos.valor(), manter)) {
        auto it = antigo.find(nome);
        // min clamps a stored time later than agora_ms down to now. Example: seen at 1000 with
        // agora_ms 604'801'000 gives a difference of exactly 604'800'000, which is not below the
        // deadline, so the track is deleted.
        std::int64_t visto = it == antigo.end() ? agora_ms : std::min(it->second, agora_ms);
        if (agora_ms - visto < PRAZO_LIMPEZA_MS) {
            novo[nome] = visto;
        } else {
            apagar.push_back(nome);
        }
    }
    // A name whose delete fails is not in novo, so the next call treats it as newly unused.
    for (const auto& nome : apagar) {
        if (auto r = cofre.apagar(nome); !r) {
            log->warn("não consegui apagar a faixa antiga {}: {}", nome, r.erro().texto());
        }
    }
    if (!apagar.empty()) {
        log->info("{} faixas antigas apagadas do cofre", apagar.size());
    }
    if (novo != antigo) {
        Json j = Json::object();
        for (const auto& [nome, visto] : novo) {
            j[nome] = visto;
        }
        if (auto r = cofre.gravar(ENTRADA_LIMPEZA, j.dump()); !r) {
            log->error("não consegui gravar {} no cofre: {}", ENTRADA_LIMPEZA, r.erro().texto());
        }
    }
}

} // namespace zafo::sincronizacao
