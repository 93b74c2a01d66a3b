#pragma once

// O que o vigia faz quando o player acaba: nada disto toca o sistema, para os
// testes percorrerem cada caso sem processo nenhum.
#include "plataforma/processo.hpp"

#include <chrono>

namespace zafo::vigia {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds ESPERA_INICIAL = 1s;
inline constexpr std::chrono::milliseconds ESPERA_MAXIMA = 60s;
// Um player que rodou isto antes de cair volta a ter a espera inicial.
inline constexpr std::chrono::milliseconds SAUDE_QUE_ZERA = 10min;
// Uma versão nova que não toca neste prazo, ou cai duas vezes nele, volta.
inline constexpr std::chrono::milliseconds PRAZO_DA_PROVA = 3min;
inline constexpr int QUEDAS_NA_PROVA = 2;
// A saída do player que acabou de trocar o executável: o vigia recomeça no
// executável novo, ele também.
inline constexpr int CODIGO_ATUALIZADO = 75;

enum class Decisao {
    Encerrar,  // fim normal ou pedido: o vigia acaba com o mesmo código
    Recomecar, // depois de `espera`
    TrocarDeVersao,
    VoltarVersao,
};

struct Proxima {
    Decisao decisao = Decisao::Encerrar;
    std::chrono::milliseconds espera{0};
    int codigo_saida = 0;
};

class Politica {
public:
    // `em_prova`: a versão que roda acabou de chegar e ainda não tocou.
    explicit Politica(bool em_prova) : em_prova_(em_prova) {}

    // O player acabou depois de rodar `durou`.
    Proxima apos_fim(const plataforma::FimProcesso& fim, std::chrono::milliseconds durou);
    // A versão tocou: passou na prova.
    void aprovar() { em_prova_ = false; }
    bool em_prova() const { return em_prova_; }

private:
    bool em_prova_;
    int quedas_na_prova_ = 0;
    std::chrono::milliseconds espera_ = ESPERA_INICIAL;
};

} // namespace zafo::vigia
