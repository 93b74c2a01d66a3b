/*
 * Converts between the in-memory `Medidas` map and the JSON text of the vault entry, a version
 * number plus one object per track id. Writing rounds the numbers to hundredths; reading checks
 * every item and rejects the whole text at the first bad item or invalid id. `interpretar` is
 * shared by the two readers: it returns an empty optional for version 1, which `medidas_de_texto`
 * turns into an empty map. `ler_medidas` reads the entry from the vault and, on any problem, logs
 * a line and returns empty so that everything gets measured again.
 */
#include "intensidade/medidas.hpp"

#include "base/json.hpp"
#include "base/log.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

namespace zafo::intensidade {
namespace {

// Centésimos bastam: o ganho da página não distingue menos que isso.
double arredondar(double valor) {
    // For example, −14.237 becomes −1423.7, rounds to −1424, and comes back as −14.24.
    return std::round(valor * 100.0) / 100.0;
}

// Only measured items carry numbers and silences; the other situations store just their name and,
// for unreadable tracks, the error.
Json item_para_json(const ItemMedida& item) {
    switch (item.situacao) {
    case ItemMedida::Situacao::Medida:
        return {{"situacao", "medida"},
                {"lufs", arredondar(item.lufs)},
                {"pico_dbtp", arredondar(item.pico_dbtp)},
                {"silencios", silencios_para_json(item.silencios)}};
    case ItemMedida::Situacao::Silenciosa:
        return {{"situacao", "silenciosa"}};
    case ItemMedida::Situacao::Ilegivel:
        return {{"situacao", "ilegivel"}, {"erro", item.erro}};
    }
    // Reached only by an enum value outside the three listed; it yields JSON null.
    return nullptr;
}

bool numero_finito(const Json& j, const char* chave) {
    auto it = j.find(chave);
    // The key must exist, hold a number and be finite; otherwise the item is rejected as "medida
    // sem números".
    return it != j.end() && it->is_number() && std::isfinite(it->get<double>());
}

bool milissegundo(const Json& j) {
    // Any non-negative integer passes; an integer stored as unsigned also counts as an integer
    // here.
    return j.is_number_integer() && j.get<std::int64_t>() >= 0;
}

Resultado<std::vector<Silencio>, std::string> silencios_de_json(const Json& j) {
    auto lista = j.find("silencios");
    if (lista == j.end() || !lista->is_array()) {
        return falha(std::string("medida sem silêncios"));
    }
    std::vector<Silencio> silencios;
    for (const auto& par : *lista) {
        // An empty array is accepted. Order and overlap between pairs are not checked, only that
        // each pair has its end after its start.
        if (!par.is_array() || par.size() != 2 || !milissegundo(par[0]) || !milissegundo(par[1])) {
            return falha(std::string("silêncio fora da forma [início_ms, fim_ms]"));
        }
        Silencio s{par[0].get<std::int64_t>(), par[1].get<std::int64_t>()};
        if (s.fim_ms <= s.inicio_ms) {
            return falha(std::string("silêncio que termina antes de começar"));
        }
        silencios.push_back(s);
    }
    return silencios;
}

Resultado<ItemMedida, std::string> item_de_json(const Json& j) {
    if (!j.is_object() || !j.contains("situacao") || !j["situacao"].is_string()) {
        return falha(std::string("item sem situação"));
    }
    auto situacao = j["situacao"].get<std::string>();
    // `situacao` starts as `Medida`, so the "medida" branch does not set it.
    ItemMedida item;
    if (situacao == "medida") {
        if (!numero_finito(j, "lufs") || !numero_finito(j, "pico_dbtp")) {
            return falha(std::string("medida sem números"));
        }
        auto silencios = silencios_de_json(j);
        if (!silencios) {
            return falha(silencios.erro());
        }
        item.lufs = j["lufs"].get<double>();
        item.pico_dbtp = j["pico_dbtp"].get<double>();
        item.silencios = std::move(silencios.valor());
    } else if (situacao == "silenciosa") {
        item.situacao = ItemMedida::Situacao::Silenciosa;
    } else if (situacao == "ilegivel" && j.contains("erro") && j["erro"].is_string()) {
        item.situacao = ItemMedida::Situacao::Ilegivel;
        item.erro = j["erro"].get<std::string>();
    } else {
        return falha("situação desconhecida: " + situacao);
    }
    return item;
}

} // namespace

Json silencios_para_json(const std::vector<Silencio>& silencios) {
    Json lista = Json::array();
    for (const auto& s : silencios) {
        lista.push_back({s.inicio_ms, s.fim_ms});
    }
    return lista;
}

std::string medidas_para_texto(const Medidas& medidas) {
    // `std::map` iterates in id order, so the same map always dumps to the same text;
    // `Medidor::gravar` depends on this to tell whether anything changed.
    Json faixas = Json::object();
    for (const auto& [id, item] : medidas) {
        faixas[id] = item_para_json(item);
    }
    return Json{{"versao", VERSAO_MEDIDAS}, {"faixas", std::move(faixas)}}.dump();
}

namespace {

// Nada: uma entrada da versão 1, que não tem os silêncios e é medida de novo.
Resultado<std::optional<Medidas>, std::string> interpretar(std::string_view texto) {
    // Parsing without exceptions: malformed text yields a discarded value instead of throwing.
    Json j = Json::parse(texto, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        return falha(std::string("não é um objeto JSON"));
    }
    auto versao = j.find("versao");
    // Version 1 is checked before the general test, so it is not reported as an unknown version.
    if (versao != j.end() && versao->is_number_integer() && *versao == VERSAO_SEM_SILENCIOS) {
        return std::optional<Medidas>();
    }
    if (versao == j.end() || !versao->is_number_integer() || *versao != VERSAO_MEDIDAS) {
        return falha(std::string("versão desconhecida"));
    }
    auto faixas = j.find("faixas");
    if (faixas == j.end() || !faixas->is_object()) {
        return falha(std::string("sem faixas"));
    }
    Medidas medidas;
    for (const auto& [id, valor] : faixas->items()) {
        auto item = item_de_json(valor);
        // An item that parses but has an invalid id still fails the whole text; when the item
        // itself fails, its own error is reported.
        if (!item || !cofre::nome_valido(id)) {
            return falha("faixa " + id + ": " + (item ? "id inválido" : item.erro()));
        }
        medidas.emplace(id, std::move(item.valor()));
    }
    return std::optional(std::move(medidas));
}

} // namespace

Resultado<Medidas, std::string> medidas_de_texto(std::string_view texto) {
    auto medidas = interpretar(texto);
    if (!medidas) {
        return falha(medidas.erro());
    }
    // Version 1 comes out as an empty map, just like an empty current-version entry.
    return std::move(medidas.valor()).value_or(Medidas{});
}

Medidas ler_medidas(const cofre::Cofre& cofre) {
    auto log = log::alvo(ALVO_LOG);
    // An absent entry is normal on first use, so it returns empty with no log line.
    if (!cofre.existe(ENTRADA_INTENSIDADE)) {
        return {};
    }
    auto texto = cofre.ler(ENTRADA_INTENSIDADE);
    if (!texto) {
        log->warn("não consegui ler {} do cofre: {}; o volume será medido de novo",
                  ENTRADA_INTENSIDADE, texto.erro().texto());
        return {};
    }
    auto medidas = interpretar(texto.valor());
    if (!medidas) {
        log->warn("{} ilegível no cofre: {}; o volume será medido de novo", ENTRADA_INTENSIDADE,
                  medidas.erro());
        return {};
    }
    if (!medidas->has_value()) {
        log->info("{} da versão {}, sem os trechos de silêncio; o volume será medido de novo",
                  ENTRADA_INTENSIDADE, VERSAO_SEM_SILENCIOS);
        return {};
    }
    return std::move(**medidas);
}

} // namespace zafo::intensidade
