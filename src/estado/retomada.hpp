#pragma once

// Onde a página estava tocando, guardado na pasta de dados para uma página
// nova (outro processo, outra porta, sem o armazenamento local) continuar a
// faixa em vez de recomeçar a rádio. Gravado a cada segundo sem esperar o
// disco: perder o último segundo numa queda de energia não faz mal; um arquivo
// ausente, cortado ou com lixo é lido como "nada". O estado do AutoDJ não vem
// aqui: vai uma vez por troca às chaves da página, que o gravam no disco.
#include "base/json.hpp"
#include "base/resultado.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zafo::retomada {

inline constexpr std::string_view NOME_REGISTRO = "retomada.json";

// A faixa em curso e a tocada dela, como a página a viu em `em_ms`.
struct Registro {
    std::string radio_id; // a rádio da ativação em que a página tocava
    std::string faixa_id;
    std::string tipo;
    std::int64_t posicao_ms = 0;
    std::int64_t em_ms = 0;     // relógio de parede
    std::int64_t inicio_ms = 0; // quando a tocada começou
    std::int64_t tocada_ms = 0; // tocado até em_ms, sem as pausas
    bool pausado = false;

    bool operator==(const Registro&) const = default;
};

Resultado<Registro, std::string> registro_de_json(const Json& v);
Json registro_para_json(const Registro& r);

// O relógio de parede em ms (o mesmo da página, nesta máquina).
using Relogio = std::function<std::int64_t()>;
std::int64_t agora_ms_sistema();

// O arquivo de uma pasta de dados. Gravações de threads diferentes se
// excluem, e um registro mais velho que o último gravado (ou que o apagamento)
// não volta por cima dele: os pedidos da página chegam em qualquer ordem, e o
// segundo de antes de apagar não ressuscita uma tocada já relatada.
class Arquivos {
public:
    // Tira da pasta, se ainda estiver lá, o estado do AutoDJ que uma versão de
    // antes guardava ao lado do registro.
    explicit Arquivos(const std::filesystem::path& pasta_dados, Relogio agora = agora_ms_sistema);

    Resultado<void, std::string> guardar(const Registro& registro);
    // Tira o registro (a tocada dele já foi relatada).
    Resultado<void, std::string> apagar();
    // O registro guardado da rádio `radio_id`; o de outra rádio, e o
    // ilegível, ficam de fora.
    std::optional<Registro> ler(std::string_view radio_id) const;

private:
    std::filesystem::path registro_;
    Relogio agora_;
    mutable std::mutex trava_;
    std::int64_t ultimo_em_ms_ = INT64_MIN;
};

} // namespace zafo::retomada
