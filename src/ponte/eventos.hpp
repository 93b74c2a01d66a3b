#pragma once

// Eventos do núcleo para a página: cada ouvinte (uma conexão de /eventos)
// tem a sua fila; quem emite nunca espera por um ouvinte lento.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zafo::ponte {

class Eventos {
public:
    class Ouvinte {
    public:
        // O próximo evento já no formato do fluxo ("event: ...\ndata: ...\n\n"),
        // ou nada se o prazo passou ou os eventos foram encerrados.
        std::optional<std::string> proximo(std::chrono::milliseconds prazo);
        bool encerrado() const;

    private:
        friend class Eventos;
        mutable std::mutex trava_;
        std::condition_variable aviso_;
        std::deque<std::string> fila_;
        bool encerrado_ = false;
    };

    ~Eventos();

    std::shared_ptr<Ouvinte> ouvir();
    void deixar(const std::shared_ptr<Ouvinte>& ouvinte);

    // Entrega a todos os ouvintes do momento (nenhum também vale: a página
    // pode estar recarregando). Falso só depois de `encerrar`.
    bool emitir(const std::string& nome, const nlohmann::ordered_json& dados);

    std::size_t quantos_ouvintes();

    // Acorda e solta todos os ouvintes.
    void encerrar();

private:
    static constexpr std::size_t LIMITE_FILA = 1024;
    std::mutex trava_;
    std::list<std::shared_ptr<Ouvinte>> ouvintes_;
    bool encerrado_ = false;
};

} // namespace zafo::ponte
