#pragma once

// As medidas de volume guardadas: a entrada `intensidade` do cofre, um item
// por faixa (pelo id), com versão para poder mudar o formato.
#include "base/json.hpp"
#include "base/resultado.hpp"
#include "cofre/cofre.hpp"
#include "intensidade/medicao.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zafo::intensidade {

inline constexpr std::string_view ENTRADA_INTENSIDADE = "intensidade";
inline constexpr int VERSAO_MEDIDAS = 2;
// Sem os trechos de silêncio: lida como nada medido, e tudo é medido de novo.
inline constexpr int VERSAO_SEM_SILENCIOS = 1;
inline constexpr std::string_view ALVO_LOG = "zafo_player_lib::intensidade";

// O que se sabe de uma faixa já examinada. Só `Medida` muda o ganho; as outras
// tocam sem ajuste e não são examinadas de novo.
struct ItemMedida {
    enum class Situacao { Medida, Silenciosa, Ilegivel };
    Situacao situacao = Situacao::Medida;
    double lufs = 0.0;
    double pico_dbtp = 0.0;
    std::string erro;                // só em `Ilegivel`
    std::vector<Silencio> silencios; // só em `Medida`
};

using Medidas = std::map<std::string, ItemMedida, std::less<>>;

// `[[inicio_ms, fim_ms], ...]`, a forma no cofre e na ponte.
Json silencios_para_json(const std::vector<Silencio>& silencios);

std::string medidas_para_texto(const Medidas& medidas);
// Erro: o texto de por que a entrada não serve (JSON, versão ou forma). A
// versão 1 dá vazio.
Resultado<Medidas, std::string> medidas_de_texto(std::string_view texto);

// A entrada do cofre; ausente dá vazio. Ilegível ou de outra forma: uma linha
// de aviso e vazio (tudo é medido de novo e a entrada regravada).
Medidas ler_medidas(const cofre::Cofre& cofre);

} // namespace zafo::intensidade
