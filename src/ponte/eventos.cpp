/*
 * Fans out server-sent event text to a separate queue for each listener and replays retained
 * events to new listeners. Emitters hold the hub lock, take each listener's lock only to push,
 * then wake that listener through its condition variable. Listeners wait in proximo on their own
 * lock only. After encerrar, emits fail and every listener wakes.
 */
#include "ponte/eventos.hpp"

#include "base/json.hpp"

namespace zafo::ponte {

std::optional<std::string> Eventos::Ouvinte::proximo(std::chrono::milliseconds prazo) {
    std::unique_lock guarda(trava_);
    // Wakes on a new event, on shutdown, or when prazo expires; events already queued are still
    // handed out after shutdown until the queue is empty.
    aviso_.wait_for(guarda, prazo, [&] { return encerrado_ || !fila_.empty(); });
    if (fila_.empty()) {
        return std::nullopt;
    }
    std::string evento = std::move(fila_.front());
    fila_.pop_front();
    return evento;
}

bool Eventos::Ouvinte::encerrado() const {
    std::lock_guard guarda(trava_);
    return encerrado_;
}

// Shutting down in the destructor wakes any listener still waiting on its condition variable.
Eventos::~Eventos() {
    encerrar();
}

std::shared_ptr<Eventos::Ouvinte> Eventos::ouvir() {
    auto ouvinte = std::make_shared<Ouvinte>();
    std::lock_guard guarda(trava_);
    // Copies the hub's closed state, so a listener created after shutdown returns from proximo at
    // once.
    ouvinte->encerrado_ = encerrado_;
    // Retained events are queued before the listener is published, under the hub lock, so they
    // come ahead of any live event.
    for (const auto& [nome, texto] : retidos_) {
        ouvinte->fila_.push_back(texto);
    }
    ouvintes_.push_back(ouvinte);
    return ouvinte;
}

void Eventos::deixar(const std::shared_ptr<Ouvinte>& ouvinte) {
    std::lock_guard guarda(trava_);
    ouvintes_.remove(ouvinte);
}

bool Eventos::emitir(const std::string& nome, const Json& dados) {
    // Formatting happens before taking the lock, which keeps the critical section short.
    std::string texto = "event: " + nome + "\ndata: " + dados.dump() + "\n\n";
    std::lock_guard guarda(trava_);
    if (encerrado_) {
        return false;
    }
    guardar_retido(nome, texto);
    for (auto& ouvinte : ouvintes_) {
        enfileirar(*ouvinte, texto);
    }
    return true;
}

bool Eventos::enviar_a(Ouvinte& ouvinte, const std::string& nome, const Json& dados) {
    std::string texto = "event: " + nome + "\ndata: " + dados.dump() + "\n\n";
    std::lock_guard guarda(trava_);
    if (encerrado_) {
        return false;
    }
    enfileirar(ouvinte, texto);
    return true;
}

void Eventos::enfileirar(Ouvinte& ouvinte, const std::string& texto) {
    {
        std::lock_guard g(ouvinte.trava_);
        // Uma página parada não faz a memória crescer sem fim.
        if (ouvinte.fila_.size() >= LIMITE_FILA) {
            ouvinte.fila_.pop_front();
        }
        ouvinte.fila_.push_back(texto);
    }
    // The notify comes after the listener's lock is released, so the woken thread does not block
    // on it at once.
    ouvinte.aviso_.notify_one();
}

void Eventos::reter(std::string nome, std::vector<std::string> esquece) {
    std::lock_guard guarda(trava_);
    retencoes_.push_back({std::move(nome), std::move(esquece)});
}

// The first pass drops every retained event named in the esquece list of a retention for nome. The
// second pass, if nome is itself retained, removes its previous copy and appends the new text at
// the end, keeping retidos_ in emit order.
void Eventos::guardar_retido(const std::string& nome, const std::string& texto) {
    auto esquecer = [this](const std::string& n) {
        std::erase_if(retidos_, [&](const auto& r) { return r.first == n; });
    };
    for (const auto& retencao : retencoes_) {
        for (const auto& outro : retencao.esquece) {
            if (retencao.nome == nome) {
                esquecer(outro);
            }
        }
    }
    for (const auto& retencao : retencoes_) {
        if (retencao.nome == nome) {
            esquecer(nome);
            retidos_.emplace_back(nome, texto);
            return;
        }
    }
}

std::size_t Eventos::quantos_ouvintes() {
    std::lock_guard guarda(trava_);
    return ouvintes_.size();
}

void Eventos::encerrar() {
    std::lock_guard guarda(trava_);
    encerrado_ = true;
    for (auto& ouvinte : ouvintes_) {
        {
            std::lock_guard g(ouvinte->trava_);
            ouvinte->encerrado_ = true;
        }
        ouvinte->aviso_.notify_all();
    }
    // Listeners leave the hub's list, but each one keeps its queue through its own shared_ptr.
    ouvintes_.clear();
}

} // namespace zafo::ponte
