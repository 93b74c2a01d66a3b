/*
 * Stores where playback was in retomada.json and reads it back for a given radio. registro_de_json
 * checks each field of the stored object, and registro_para_json writes the same eight members.
 * Arquivos runs guardar, apagar and ler under one mutex. It keeps ultimo_em_ms_, which is the
 * newest em_ms written or the clock time of the last apagar, and uses it to drop stale writes.
 */
#include "estado/retomada.hpp"

#include "plataforma/arquivos.hpp"

#include <algorithm>
#include <chrono>

namespace zafo::retomada {
namespace {

constexpr std::size_t MAIOR_ID = 64;
// Onde versões de antes guardavam uma segunda cópia do estado do AutoDJ.
constexpr std::string_view NOME_ESTADO_DE_ANTES = "retomada-estado.json";

// Ids must be present strings of 1 to MAIOR_ID bytes. An empty string counts as invalid, not as
// absent.
Resultado<std::string, std::string> id(const Json& v, const char* nome) {
    auto it = v.find(nome);
    if (it == v.end() || !it->is_string()) {
        return falha(std::string(nome) + " deveria ser um texto");
    }
    auto texto = it->get<std::string>();
    if (texto.empty() || texto.size() > MAIOR_ID) {
        return falha(std::string(nome) + " deveria ter de 1 a 64 caracteres");
    }
    return texto;
}

Resultado<std::int64_t, std::string> inteiro(const Json& v, const char* nome, bool nao_negativo) {
    auto it = v.find(nome);
    // json::inteiro_64 decides what counts as an integer. The sign check applies only to fields
    // marked nao_negativo.
    if (it == v.end() || !json::inteiro_64(*it)) {
        return falha(std::string(nome) + " deveria ser um inteiro de 64 bits");
    }
    auto n = it->get<std::int64_t>();
    if (nao_negativo && n < 0) {
        return falha(std::string(nome) + " não pode ser negativo");
    }
    return n;
}

// Ler o arquivo inteiro como JSON; qualquer falha dá nada.
std::optional<Json> ler_json(const std::filesystem::path& caminho) {
    auto texto = plataforma::ler_arquivo(caminho);
    if (!texto) {
        return std::nullopt;
    }
    Json j = analisar_json_ou_descartado<Json>(texto.valor());
    if (j.is_discarded()) {
        return std::nullopt;
    }
    return j;
}

} // namespace

Resultado<Registro, std::string> registro_de_json(const Json& v) {
    if (!v.is_object()) {
        return falha(std::string("deveria ser um objeto"));
    }
    Registro r;
    // Fields are checked in this order and the first failure is the message returned. A record
    // missing both radio_id and pausado therefore reports radio_id.
    for (auto [nome, destino] : {std::pair{"radio_id", &r.radio_id},
                                 std::pair{"faixa_id", &r.faixa_id}, std::pair{"tipo", &r.tipo}}) {
        auto t = id(v, nome);
        if (!t) {
            return falha(t.erro());
        }
        *destino = std::move(t.valor());
    }
    struct Numero {
        const char* nome;
        std::int64_t* destino;
        bool nao_negativo;
    };
    // Only posicao_ms and tocada_ms must be non-negative. em_ms and inicio_ms accept any 64-bit
    // value.
    for (auto [nome, destino, nao_negativo] :
         {Numero{"posicao_ms", &r.posicao_ms, true}, Numero{"em_ms", &r.em_ms, false},
          Numero{"inicio_ms", &r.inicio_ms, false}, Numero{"tocada_ms", &r.tocada_ms, true}}) {
        auto n = inteiro(v, nome, nao_negativo);
        if (!n) {
            return falha(n.erro());
        }
        *destino = n.valor();
    }
    auto pausado = v.find("pausado");
    if (pausado == v.end() || !pausado->is_boolean()) {
        return falha(std::string("pausado deveria ser true ou false"));
    }
    r.pausado = pausado->get<bool>();
    return r;
}

Json registro_para_json(const Registro& r) {
    Json j;
    j["radio_id"] = r.radio_id;
    j["faixa_id"] = r.faixa_id;
    j["tipo"] = r.tipo;
    j["posicao_ms"] = r.posicao_ms;
    j["em_ms"] = r.em_ms;
    j["inicio_ms"] = r.inicio_ms;
    j["tocada_ms"] = r.tocada_ms;
    j["pausado"] = r.pausado;
    return j;
}

std::int64_t agora_ms_sistema() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The deletion's result is ignored, so a failed or absent deletion does not stop construction.
Arquivos::Arquivos(const std::filesystem::path& pasta_dados, Relogio agora)
    : registro_(pasta_dados / std::string(NOME_REGISTRO)), agora_(std::move(agora)) {
    // Sem ela tudo segue igual: ninguém mais a lê.
    (void)plataforma::apagar_arquivo(pasta_dados / std::string(NOME_ESTADO_DE_ANTES));
}

Resultado<void, std::string> Arquivos::guardar(const Registro& registro) {
    std::lock_guard guarda(trava_);
    // Only strictly older records are dropped; an equal em_ms is written again. Example: apagar at
    // clock 1000 sets the mark to 1000, so a late request with em_ms 999 is dropped and one with
    // 1000 is saved.
    if (registro.em_ms < ultimo_em_ms_) {
        return {}; // um pedido atrasado: o mais novo (ou o apagamento) já vale
    }
    auto texto = registro_para_json(registro).dump();
    if (auto r = plataforma::substituir_arquivo_sem_esperar(registro_, texto, true); !r) {
        return falha(r.erro().texto);
    }
    // The mark moves only after a successful write, so a failed write does not block a retry with
    // the same em_ms.
    ultimo_em_ms_ = registro.em_ms;
    return {};
}

Resultado<void, std::string> Arquivos::apagar() {
    std::lock_guard guarda(trava_);
    // max keeps the mark from moving backward when the clock reads earlier than the last saved
    // em_ms.
    ultimo_em_ms_ = std::max(ultimo_em_ms_, agora_());
    auto r = plataforma::apagar_arquivo(registro_);
    // Deleting an absent file counts as success, so apagar can be called repeatedly.
    if (!r && !r.erro().nao_existe()) {
        return falha(r.erro().texto);
    }
    return {};
}

std::optional<Registro> Arquivos::ler(std::string_view radio_id) const {
    std::lock_guard guarda(trava_);
    auto j = ler_json(registro_);
    if (!j) {
        return std::nullopt;
    }
    auto r = registro_de_json(*j);
    // A record for another radio is ignored but left on disk.
    if (!r || r.valor().radio_id != radio_id) {
        return std::nullopt;
    }
    return std::move(r.valor());
}

} // namespace zafo::retomada
