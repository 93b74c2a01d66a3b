#pragma once

// As medidas de volume guardadas: a entrada `intensidade` do cofre, um item
// por faixa (pelo id), com versão para poder mudar o formato.
#include "base/resultado.hpp"
#include "cofre/cofre.hpp"

#include <map>
#include <string>
#include <string_view>

namespace zafo::intensidade {

inline constexpr std::string_view ENTRADA_INTENSIDADE = "intensidade";
inline constexpr int VERSAO_MEDIDAS = 1;
inline constexpr std::string_view ALVO_LOG = "zafo_player_lib::intensidade";

// O que se sabe de uma faixa já examinada. Só `Medida` muda o ganho; as outras
// tocam sem ajuste e não são examinadas de novo.
struct ItemMedida {
    enum class Situacao { Medida, Silenciosa, Ilegivel };
    Situacao situacao = Situacao::Medida;
    double lufs = 0.0;
    double pico_dbtp = 0.0;
    std::string erro; // só em `Ilegivel`
};

using Medidas = std::map<std::string, ItemMedida, std::less<>>;

std::string medidas_para_texto(const Medidas& medidas);
// Erro: o texto de por que a entrada não serve (JSON, versão ou forma).
Resultado<Medidas, std::string> medidas_de_texto(std::string_view texto);

// A entrada do cofre; ausente dá vazio. Ilegível ou de outra forma: uma linha
// de aviso e vazio (tudo é medido de novo e a entrada regravada).
Medidas ler_medidas(const cofre::Cofre& cofre);

} // namespace zafo::intensidade
