#include "intensidade/medidas.hpp"

#include "base/log.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace zafo::intensidade {
namespace {

using Json = nlohmann::ordered_json;

// Centésimos bastam: o ganho da página não distingue menos que isso.
double arredondar(double valor) {
    return std::round(valor * 100.0) / 100.0;
}

Json item_para_json(const ItemMedida& item) {
    switch (item.situacao) {
    case ItemMedida::Situacao::Medida:
        return {{"situacao", "medida"},
                {"lufs", arredondar(item.lufs)},
                {"pico_dbtp", arredondar(item.pico_dbtp)}};
    case ItemMedida::Situacao::Silenciosa:
        return {{"situacao", "silenciosa"}};
    case ItemMedida::Situacao::Ilegivel:
        return {{"situacao", "ilegivel"}, {"erro", item.erro}};
    }
    return nullptr;
}

bool numero_finito(const Json& j, const char* chave) {
    auto it = j.find(chave);
    return it != j.end() && it->is_number() && std::isfinite(it->get<double>());
}

Resultado<ItemMedida, std::string> item_de_json(const Json& j) {
    if (!j.is_object() || !j.contains("situacao") || !j["situacao"].is_string()) {
        return falha(std::string("item sem situação"));
    }
    auto situacao = j["situacao"].get<std::string>();
    ItemMedida item;
    if (situacao == "medida") {
        if (!numero_finito(j, "lufs") || !numero_finito(j, "pico_dbtp")) {
            return falha(std::string("medida sem números"));
        }
        item.lufs = j["lufs"].get<double>();
        item.pico_dbtp = j["pico_dbtp"].get<double>();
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

std::string medidas_para_texto(const Medidas& medidas) {
    Json faixas = Json::object();
    for (const auto& [id, item] : medidas) {
        faixas[id] = item_para_json(item);
    }
    return Json{{"versao", VERSAO_MEDIDAS}, {"faixas", std::move(faixas)}}.dump();
}

Resultado<Medidas, std::string> medidas_de_texto(std::string_view texto) {
    Json j = Json::parse(texto, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        return falha(std::string("não é um objeto JSON"));
    }
    auto versao = j.find("versao");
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
        if (!item || !cofre::nome_valido(id)) {
            return falha("faixa " + id + ": " + (item ? "id inválido" : item.erro()));
        }
        medidas.emplace(id, std::move(item.valor()));
    }
    return medidas;
}

Medidas ler_medidas(const cofre::Cofre& cofre) {
    auto log = log::alvo(ALVO_LOG);
    if (!cofre.existe(ENTRADA_INTENSIDADE)) {
        return {};
    }
    auto texto = cofre.ler(ENTRADA_INTENSIDADE);
    if (!texto) {
        log->warn("não consegui ler {} do cofre: {}; o volume será medido de novo",
                  ENTRADA_INTENSIDADE, texto.erro().texto());
        return {};
    }
    auto medidas = medidas_de_texto(texto.valor());
    if (!medidas) {
        log->warn("{} ilegível no cofre: {}; o volume será medido de novo", ENTRADA_INTENSIDADE,
                  medidas.erro());
        return {};
    }
    return std::move(medidas.valor());
}

} // namespace zafo::intensidade
