#pragma once

// Laço da thread principal sem janela: executa as tarefas postadas, em ordem,
// até alguém pedir para encerrar.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace zafo {

class LacoTarefas {
public:
    // Pode ser chamado de qualquer thread.
    void postar(std::function<void()> tarefa);
    void encerrar(int codigo);
    // Roda na thread que chama; devolve o código passado a `encerrar`.
    int executar();

private:
    std::mutex trava_;
    std::condition_variable aviso_;
    std::deque<std::function<void()>> fila_;
    std::optional<int> codigo_saida_;
};

} // namespace zafo
