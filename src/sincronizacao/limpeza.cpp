#include "sincronizacao/limpeza.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "sincronizacao/faixas_utilizaveis.hpp"

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

namespace zafo::sincronizacao {
namespace {

using Mapa = std::map<std::string, std::int64_t>;

// Arquivos comuns do cofre com nome de faixa baixada (forma de UUID) fora de `manter`.
std::optional<std::vector<std::string>> candidatos(const cofre::Cofre& cofre,
                                                   const std::set<std::string>& manter) {
    std::error_code erro;
    std::filesystem::directory_iterator it(cofre.pasta(), erro);
    if (erro) {
        return std::nullopt;
    }
    std::vector<std::string> nomes;
    for (; it != std::filesystem::directory_iterator(); it.increment(erro)) {
        if (erro) {
            return std::nullopt;
        }
        std::string nome = it->path().filename().string();
        if (it->is_regular_file(erro) && cofre::nome_valido(nome) && forma_uuid(nome) &&
            !manter.contains(nome)) {
            nomes.push_back(std::move(nome));
        }
    }
    return nomes;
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
    nlohmann::json j = analisar_json_ou_descartado(texto.valor());
    Mapa mapa;
    bool ok = j.is_object();
    for (auto it = ok ? j.begin() : j.end(); ok && it != j.end(); ++it) {
        ok = it.value().is_number_integer();
        if (ok) {
            mapa[it.key()] = it.value().get<std::int64_t>();
        }
    }
    if (!ok) {
        log->error("{} ilegível no cofre: {}", ENTRADA_LIMPEZA,
                   j.is_discarded() ? "JSON inválido" : "esperava um objeto de inteiros");
        return {};
    }
    return mapa;
}

} // namespace

void manter_cofre(const cofre::Cofre& cofre, const std::set<std::string>& manter,
                  std::int64_t agora_ms) {
    auto nomes = candidatos(cofre, manter);
    if (!nomes) {
        return;
    }
    auto log = log::alvo(log::ALVO_SINCRONIZACAO);
    const Mapa antigo = ler_mapa(cofre);
    Mapa novo;
    std::vector<std::string> apagar;
    for (const auto& nome : *nomes) {
        auto it = antigo.find(nome);
        std::int64_t visto = it == antigo.end() ? agora_ms : std::min(it->second, agora_ms);
        if (agora_ms - visto < PRAZO_LIMPEZA_MS) {
            novo[nome] = visto;
        } else {
            apagar.push_back(nome);
        }
    }
    for (const auto& nome : apagar) {
        if (auto r = cofre.apagar(nome); !r) {
            log->warn("não consegui apagar a faixa antiga {}: {}", nome, r.erro().texto());
        }
    }
    if (!apagar.empty()) {
        log->info("{} faixas antigas apagadas do cofre", apagar.size());
    }
    if (novo != antigo) {
        nlohmann::ordered_json j = nlohmann::ordered_json::object();
        for (const auto& [nome, visto] : novo) {
            j[nome] = visto;
        }
        if (auto r = cofre.gravar(ENTRADA_LIMPEZA, j.dump()); !r) {
            log->error("não consegui gravar {} no cofre: {}", ENTRADA_LIMPEZA, r.erro().texto());
        }
    }
}

} // namespace zafo::sincronizacao
