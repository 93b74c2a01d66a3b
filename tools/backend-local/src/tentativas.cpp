/*
 * Limits failed logins per email with a sliding window of failure times. One mutex guards both the
 * settings and the map. Old entries are pruned lazily whenever that email is checked or fails
 * again.
 */
#include "tentativas.hpp"

namespace zafo::backend {

void LimiteTentativas::esquecer_antigas(std::deque<std::int64_t>& erros,
                                        std::int64_t agora_s) const {
    // This drops times at or before agora_s − janela_s. With janela 60 and agora 100, a failure at
    // 40 is dropped and one at 41 is kept.
    while (!erros.empty() && erros.front() <= agora_s - janela_s_) {
        erros.pop_front();
    }
}

bool LimiteTentativas::bloqueado(const std::string& email, std::int64_t agora_s) {
    std::lock_guard trava(trava_);
    auto it = erros_.find(email);
    if (it == erros_.end()) {
        return false;
    }
    esquecer_antigas(it->second, agora_s);
    // A limite of 0 or less turns blocking off; otherwise the user is blocked once the failures in
    // the window reach limite.
    return limite_ > 0 && static_cast<int>(it->second.size()) >= limite_;
}

void LimiteTentativas::errou(const std::string& email, std::int64_t agora_s) {
    std::lock_guard trava(trava_);
    // operator[] creates an empty history the first time an email fails.
    auto& erros = erros_[email];
    esquecer_antigas(erros, agora_s);
    erros.push_back(agora_s);
}

void LimiteTentativas::acertou(const std::string& email) {
    std::lock_guard trava(trava_);
    // A successful login clears all of that email's failures.
    erros_.erase(email);
}

void LimiteTentativas::configurar(int limite, std::int64_t janela_s) {
    std::lock_guard trava(trava_);
    // Stored times are kept, so the new window applies to them the next time they are pruned.
    limite_ = limite;
    janela_s_ = janela_s;
}

} // namespace zafo::backend
