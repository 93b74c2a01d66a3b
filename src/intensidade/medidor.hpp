#pragma once

// O medidor de volume: em fundo, na menor prioridade, examina uma faixa do
// cofre por vez e guarda a medida. Recomeça de onde parou: a cada passada
// procura no cofre as faixas ainda sem medida. A faixa que vai tocar passa à
// frente da fila: o vigia do som precisa dos trechos calados dela já.
#include "base/fio.hpp"
#include "base/json.hpp"
#include "cofre/cofre.hpp"
#include "intensidade/medidas.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zafo::intensidade {

// Sem aviso, uma passada a cada 10 min ainda acha o que entrou no cofre.
inline constexpr std::chrono::minutes ESPERA_SEM_AVISO{10};
// Grava as medidas a cada tantas faixas: numa queda perde-se no máximo isso.
inline constexpr std::size_t MEDIDAS_POR_GRAVACAO = 20;
// Faixas à frente da fila; as pedidas há mais tempo saem dela (voltam à ordem
// da passada).
inline constexpr std::size_t LIMITE_A_FRENTE = 8;

class Medidor {
public:
    explicit Medidor(cofre::Cofre cofre) : cofre_(cofre) {}
    Medidor(const Medidor&) = delete;
    Medidor& operator=(const Medidor&) = delete;

    // Uma passada: mede cada faixa do cofre ainda sem medida, uma de cada vez,
    // e grava a entrada. Devolve quantas faixas examinou.
    std::size_t medir_pendentes();

    // Chama-se depois de guardar faixas (download, importação).
    void avisar();

    // As faixas ainda não examinadas entre `ids` passam à frente da fila, a
    // primeira de `ids` antes de todas, e o medidor é acordado.
    void priorizar(const std::vector<std::string>& ids);

    // A thread de fundo (para sempre), para `iniciar_fios`.
    FioDeFundo fio();

    // {faixas: {id: {lufs, pico_dbtp, silencios}}, aguardando: [id], medidas,
    // pendentes}: em `faixas` só as pedidas que têm medida (as outras tocam
    // sem ajuste); em `aguardando` as pedidas que o medidor ainda não examinou.
    Json consultar(const std::vector<std::string>& ids) const;

    // O ganho de volume igual da faixa em dB pelas medidas em memória; 0 sem
    // medida (ainda não examinada, silenciosa ou ilegível).
    double ganho_da_faixa(std::string_view id) const;

private:
    void esperar_aviso();
    // A próxima faixa a medir: a da frente da fila, senão a seguinte da
    // passada (`proxima` avança); nada quando acabou.
    std::optional<std::string> proxima_faixa(const std::vector<std::string>& pendentes,
                                             std::size_t& proxima);
    // `da_passada`: estava na lista da passada, e sai da conta das pendentes.
    void guardar_medida(const std::string& id, ItemMedida item, bool da_passada);
    void gravar(const std::vector<std::string>& presentes);

    cofre::Cofre cofre_;
    mutable std::mutex trava_;
    std::condition_variable sinal_;
    bool avisado_ = false;
    bool carregado_ = false;
    Medidas medidas_;
    std::deque<std::string> a_frente_; // pedidas pela página, a mais nova primeiro
    std::string gravado_;              // o texto que está no cofre, para não regravar o mesmo
    std::size_t pendentes_ = 0;
};

} // namespace zafo::intensidade
