#include "base/fio.hpp"

#include "base/guarda.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace zafo {
namespace {

// O sinal de largada, dividido entre quem sobe as threads e cada uma delas: vive
// enquanto alguma ainda o espera, mesmo depois de quem as subiu ter voltado.
class Largada {
public:
    // Espera o sinal; true para começar o trabalho, false para sair sem ele.
    bool esperar() {
        std::unique_lock guarda(trava_);
        sinal_.wait(guarda, [this] { return decidida_; });
        return vale_;
    }
    void dar(bool vale) {
        {
            std::lock_guard guarda(trava_);
            decidida_ = true;
            vale_ = vale;
        }
        sinal_.notify_all();
    }

private:
    std::mutex trava_;
    std::condition_variable sinal_;
    bool decidida_ = false;
    bool vale_ = false;
};

} // namespace

Resultado<void, std::string> lancar_fio(FioDeFundo fio) {
    try {
        std::thread([fio = std::move(fio)] { guardar(fio.alvo, fio.nome, fio.trabalho); }).detach();
    } catch (const std::system_error& e) {
        return falha(std::string(e.what()));
    }
    return {};
}

Resultado<void, std::string> iniciar_fios(std::vector<FioDeFundo> fios, const Lancador& lancar) {
    auto largada = std::make_shared<Largada>();
    for (auto& fio : fios) {
        std::string nome = fio.nome;
        auto trabalho = std::move(fio.trabalho);
        fio.trabalho = [largada, trabalho = std::move(trabalho)] {
            if (largada->esperar()) {
                trabalho();
            }
        };
        if (auto r = lancar(std::move(fio)); !r) {
            largada->dar(false);
            return falha("não consegui criar a thread de " + nome + ": " + r.erro());
        }
    }
    largada->dar(true);
    return {};
}

} // namespace zafo
