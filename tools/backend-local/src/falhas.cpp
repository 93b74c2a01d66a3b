/*
 * Holds response faults matched by request path, plus a bounded log of received requests, each
 * guarded by its own mutex. falha_de_json checks a JSON rule and turns it into a Falha.
 * Falhas::adicionar gives the rule an id, and tomar takes the first rule matching a path, counting
 * down its vezes and dropping it once used up. para_json turns rules and logged requests back into
 * JSON.
 */
#include "falhas.hpp"

#include <algorithm>

namespace zafo::backend {

namespace {

bool casa(const std::string& padrao, const std::string& caminho) {
    if (!padrao.empty() && padrao.back() == '*') {
        return caminho.compare(0, padrao.size() - 1, padrao, 0, padrao.size() - 1) == 0;
    }
    return padrao == caminho;
}

// Accepts only JSON integers within [minimo, maximo], compared as int64; floats, strings, null and
// absent keys give nullopt.
template <typename T>
std::optional<T> numero(const nlohmann::json& corpo, const char* chave, T minimo, T maximo) {
    auto it = corpo.find(chave);
    if (it == corpo.end() || it->is_null() || !it->is_number_integer()) {
        return std::nullopt;
    }
    auto v = it->get<std::int64_t>();
    if (v < static_cast<std::int64_t>(minimo) || v > static_cast<std::int64_t>(maximo)) {
        return std::nullopt;
    }
    return static_cast<T>(v);
}

// Separates an absent or null key, which means the default applies, from a present but invalid
// one, which is an error.
bool presente(const nlohmann::json& corpo, const char* chave) {
    auto it = corpo.find(chave);
    return it != corpo.end() && !it->is_null();
}

} // namespace

Resultado<Falha> falha_de_json(const nlohmann::json& corpo) {
    if (!corpo.is_object() || !corpo.contains("caminho") || !corpo["caminho"].is_string() ||
        corpo["caminho"].get<std::string>().empty()) {
        return Erro{"informe \"caminho\", o caminho da requisição (ou um prefixo terminado em *)"};
    }
    Falha f;
    f.caminho = corpo["caminho"].get<std::string>();
    f.status = numero<int>(corpo, "status", 100, 599);
    if (presente(corpo, "status") && !f.status) {
        return Erro{"\"status\" precisa ser um inteiro de 100 a 599"};
    }
    if (auto it = corpo.find("corpo"); it != corpo.end() && !it->is_null()) {
        f.corpo = it->is_string() ? it->get<std::string>() : it->dump();
    }
    if (auto it = corpo.find("tipo_conteudo"); it != corpo.end() && it->is_string()) {
        f.tipo_conteudo = it->get<std::string>();
    }
    // Upper bound is 2^40 bytes; 0 is allowed.
    f.cortar_apos_bytes = numero<std::size_t>(corpo, "cortar_apos_bytes", 0, std::size_t{1} << 40);
    if (presente(corpo, "cortar_apos_bytes") && !f.cortar_apos_bytes) {
        return Erro{"\"cortar_apos_bytes\" precisa ser um inteiro de 0 em diante"};
    }
    // -1 marks a value that is absent or invalid until it is checked. silencio_ms is accepted only
    // together with cortar_apos_bytes and is then clamped to 0.
    f.silencio_ms = numero<std::int64_t>(corpo, "silencio_ms", 0, 600000).value_or(-1);
    if (presente(corpo, "silencio_ms") && (f.silencio_ms < 0 || !f.cortar_apos_bytes)) {
        return Erro{"\"silencio_ms\" precisa ser um inteiro de 0 a 600000, junto de "
                    "\"cortar_apos_bytes\""};
    }
    f.silencio_ms = std::max<std::int64_t>(f.silencio_ms, 0);
    f.atraso_ms = numero<std::int64_t>(corpo, "atraso_ms", 0, 600000).value_or(-1);
    if (f.atraso_ms < 0 && presente(corpo, "atraso_ms")) {
        return Erro{"\"atraso_ms\" precisa ser um inteiro de 0 a 600000"};
    }
    f.atraso_ms = std::max<std::int64_t>(f.atraso_ms, 0);
    // vezes stays -1 when absent, which tomar treats as a rule that never expires.
    f.vezes = numero<std::int64_t>(corpo, "vezes", 1, 1000000).value_or(-1);
    if (presente(corpo, "vezes") && f.vezes < 0) {
        return Erro{"\"vezes\" precisa ser um inteiro de 1 em diante (ou ausente: sempre)"};
    }
    if (auto it = corpo.find("sem_tamanho"); it != corpo.end()) {
        if (!it->is_boolean()) {
            return Erro{"\"sem_tamanho\" precisa ser true ou false"};
        }
        f.sem_tamanho = it->get<bool>();
    }
    // A rule needs at least one effect; corpo or tipo_conteudo alone is rejected.
    if (!f.status && !f.cortar_apos_bytes && f.atraso_ms == 0 && !f.sem_tamanho) {
        return Erro{"informe ao menos um de \"status\", \"cortar_apos_bytes\", \"atraso_ms\" ou "
                    "\"sem_tamanho\""};
    }
    return f;
}

nlohmann::json para_json(const Falha& f) {
    return {{"id", f.id},
            {"caminho", f.caminho},
            {"status", f.status ? nlohmann::json(*f.status) : nlohmann::json()},
            {"corpo", f.corpo},
            {"tipo_conteudo", f.tipo_conteudo},
            {"cortar_apos_bytes",
             f.cortar_apos_bytes ? nlohmann::json(*f.cortar_apos_bytes) : nlohmann::json()},
            {"silencio_ms", f.silencio_ms},
            {"atraso_ms", f.atraso_ms},
            {"sem_tamanho", f.sem_tamanho},
            {"vezes", f.vezes}};
}

// Ids come from an increasing counter and are not reused after a rule is removed.
std::int64_t Falhas::adicionar(Falha falha) {
    std::lock_guard trava(trava_);
    falha.id = proximo_id_++;
    falhas_.push_back(std::move(falha));
    return falhas_.back().id;
}

// Rules are checked in insertion order, so an earlier broad prefix wins over a later exact path.
std::optional<Falha> Falhas::tomar(const std::string& caminho) {
    std::lock_guard trava(trava_);
    for (auto it = falhas_.begin(); it != falhas_.end(); ++it) {
        if (!casa(it->caminho, caminho)) {
            continue;
        }
        // The copy is taken before the count goes down. Example: with vezes 2, the first match
        // returns a copy with 2 and keeps 1; the next match returns 1 and erases the rule.
        Falha copia = *it;
        if (it->vezes > 0 && --it->vezes == 0) {
            falhas_.erase(it);
        }
        return copia;
    }
    return std::nullopt;
}

std::vector<Falha> Falhas::listar() {
    std::lock_guard trava(trava_);
    return falhas_;
}

bool Falhas::remover(std::int64_t id) {
    std::lock_guard trava(trava_);
    // Returns true when at least one rule had this id.
    return std::erase_if(falhas_, [id](const Falha& f) { return f.id == id; }) > 0;
}

void Falhas::limpar() {
    std::lock_guard trava(trava_);
    falhas_.clear();
}

nlohmann::json para_json(const RequisicaoRecebida& r) {
    // Parsed without exceptions; a body that is not JSON gives a null corpo_json, while corpo
    // keeps the raw text.
    nlohmann::json corpo = nlohmann::json::parse(r.corpo, nullptr, false);
    return {
        {"seq", r.seq},           {"em_ms", r.em_ms},
        {"metodo", r.metodo},     {"caminho", r.caminho},
        {"consulta", r.consulta}, {"cabecalhos", r.cabecalhos},
        {"corpo", r.corpo},       {"corpo_json", corpo.is_discarded() ? nlohmann::json() : corpo},
        {"status", r.status}};
}

void RegistroRequisicoes::anotar(RequisicaoRecebida requisicao) {
    std::lock_guard trava(trava_);
    // seq is assigned under the lock, so it follows insertion order and keeps counting after old
    // entries are dropped or cleared.
    requisicao.seq = proximo_seq_++;
    lista_.push_back(std::move(requisicao));
    // Keeps at most capacidade entries by dropping the oldest one.
    if (lista_.size() > capacidade) {
        lista_.pop_front();
    }
}

std::vector<RequisicaoRecebida> RegistroRequisicoes::listar(const std::string& caminho) {
    std::lock_guard trava(trava_);
    std::vector<RequisicaoRecebida> saida;
    for (const auto& r : lista_) {
        // An empty filter lists everything; otherwise the filter is used as a pattern with the
        // same '*' prefix rule.
        if (caminho.empty() || casa(caminho, r.caminho)) {
            saida.push_back(r);
        }
    }
    return saida;
}

void RegistroRequisicoes::limpar() {
    std::lock_guard trava(trava_);
    lista_.clear();
}

} // namespace zafo::backend
