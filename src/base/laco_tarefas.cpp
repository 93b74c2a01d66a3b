/*
 * Runs posted tasks one at a time, in posting order, on the thread that calls executar. A
 * mutex-guarded queue and a condition variable link the posting threads to that thread, and
 * encerrar makes executar return once a code is set.
 */
#include "base/laco_tarefas.hpp"

#include "base/guarda.hpp"
#include "base/log.hpp"

namespace zafo {

void LacoTarefas::postar(std::function<void()> tarefa) {
    {
        std::lock_guard guarda(trava_);
        fila_.push_back(std::move(tarefa));
    }
    aviso_.notify_one();
}

void LacoTarefas::encerrar(int codigo) {
    {
        std::lock_guard guarda(trava_);
        // Only the first exit code is kept.
        if (!codigo_saida_) {
            codigo_saida_ = codigo;
        }
    }
    aviso_.notify_one();
}

int LacoTarefas::executar() {
    for (;;) {
        std::function<void()> tarefa;
        {
            std::unique_lock guarda(trava_);
            aviso_.wait(guarda, [&] { return codigo_saida_ || !fila_.empty(); });
            // Exit is checked before the queue, so tasks still queued at encerrar are dropped.
            if (codigo_saida_) {
                return *codigo_saida_;
            }
            tarefa = std::move(fila_.front());
            fila_.pop_front();
        }
        // The task runs outside the lock, so it may post more tasks. An exception is logged and
        // the loop continues.
        guardar(log::ALVO_LIB, "tarefa da thread principal", tarefa);
    }
}

} // namespace zafo
