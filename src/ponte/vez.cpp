/*
 * Arbitrates the single turn to play among event-stream listeners, using one optional owner, a
 * deque of waiting requests and the record of the last hand-over. Each call changes that state and
 * returns the notices the caller must deliver, or nothing when nothing changed; no method sends
 * anything itself. ceder and desfazer_cessao both go through passar_a, which swaps the owner with
 * a waiting entry and puts the old owner at the front of the queue.
 */
#include "ponte/vez.hpp"

#include <algorithm>

namespace zafo::ponte {

std::vector<AvisoDeVez> VezDeTocar::pedir(std::uint64_t ouvinte, Prioridade prioridade) {
    if (!dono_) {
        dono_ = Pedido{ouvinte, prioridade};
        return {{ouvinte, true}};
    }
    // Only a tocar request preempts, and only over a reserva owner. A tocar owner, or any reserva
    // request, sends the newcomer to the back of the queue with a refusal.
    if (prioridade == Prioridade::tocar && dono_->prioridade == Prioridade::reserva) {
        // A reserva volta à frente da espera: se este for embora, ela toca de novo.
        std::uint64_t anterior = dono_->ouvinte;
        espera_.push_front(*dono_);
        dono_ = Pedido{ouvinte, prioridade};
        return {{anterior, false}, {ouvinte, true}};
    }
    espera_.push_back(Pedido{ouvinte, prioridade});
    return {{ouvinte, false}};
}

std::vector<AvisoDeVez> VezDeTocar::deixar(std::uint64_t ouvinte) {
    // The hand-over record is dropped when either side leaves, even if neither holds the turn, so
    // a later desfazer_cessao by the other side does nothing.
    if (cessao_ && (cessao_->de == ouvinte || cessao_->para == ouvinte)) {
        cessao_.reset();
    }
    // A listener that is not the owner is only removed from the queue, with no notice; an unknown
    // listener changes nothing.
    if (!dono_ || dono_->ouvinte != ouvinte) {
        std::erase_if(espera_, [&](const Pedido& p) { return p.ouvinte == ouvinte; });
        return {};
    }
    dono_.reset();
    if (espera_.empty()) {
        return {};
    }
    // The first tocar request wins over any reserva ahead of it, and with only reservas waiting
    // the head of the queue takes the turn. Example: a queue of [reserva 3, tocar 5] gives the
    // turn to 5.
    auto proximo = std::find_if(espera_.begin(), espera_.end(),
                                [](const Pedido& p) { return p.prioridade == Prioridade::tocar; });
    if (proximo == espera_.end()) {
        proximo = espera_.begin();
    }
    dono_ = *proximo;
    espera_.erase(proximo);
    return {{dono_->ouvinte, true}};
}

std::vector<AvisoDeVez> VezDeTocar::ceder(std::uint64_t ouvinte) {
    if (!dono_ || dono_->ouvinte != ouvinte) {
        return {};
    }
    // A página que cedeu a este espera só para o caso de ele cair: não é sucessora dele.
    auto proximo = std::find_if(espera_.begin(), espera_.end(), [&](const Pedido& p) {
        // A waiting entry is skipped only when this owner received the turn from it in the
        // recorded cession.
        const bool quem_cedeu = cessao_ && cessao_->para == ouvinte && cessao_->de == p.ouvinte;
        return p.prioridade == Prioridade::tocar && !quem_cedeu;
    });
    if (proximo == espera_.end()) {
        return {};
    }
    const std::uint64_t novo = passar_a(proximo);
    cessao_ = Cessao{ouvinte, novo};
    return {{ouvinte, false}, {novo, true}};
}

std::vector<AvisoDeVez> VezDeTocar::desfazer_cessao(std::uint64_t ouvinte) {
    // All of these must hold: a cession is recorded, this listener made it, and its receiver still
    // owns the turn.
    if (!cessao_ || cessao_->de != ouvinte || !dono_ || dono_->ouvinte != cessao_->para) {
        return {};
    }
    auto antigo = std::find_if(espera_.begin(), espera_.end(),
                               [&](const Pedido& p) { return p.ouvinte == ouvinte; });
    if (antigo == espera_.end()) {
        return {};
    }
    const std::uint64_t para = cessao_->para;
    passar_a(antigo);
    cessao_.reset();
    return {{para, false}, {ouvinte, true}};
}

// Precondition: dono_ holds a value, which every caller checks first. With the old owner at the
// front, a later deixar by the new owner hands the turn back to it when it waits as tocar.
std::uint64_t VezDeTocar::passar_a(std::deque<Pedido>::iterator quem) {
    Pedido novo = *quem;
    espera_.erase(quem);
    espera_.push_front(*dono_);
    dono_ = novo;
    return novo.ouvinte;
}

std::optional<std::uint64_t> VezDeTocar::dono() const {
    if (!dono_) {
        return std::nullopt;
    }
    return dono_->ouvinte;
}

} // namespace zafo::ponte
