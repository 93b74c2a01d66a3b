#pragma once

// Eventos do núcleo para a página: cada ouvinte (uma conexão de /eventos)
// tem a sua fila; quem emite nunca espera por um ouvinte lento.
#include "base/json.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    bool emitir(const std::string& nome, const Json& dados);

    // Só para `ouvinte` (um aviso que é dele, como a vez de tocar). Falso
    // depois de `encerrar`.
    bool enviar_a(Ouvinte& ouvinte, const std::string& nome, const Json& dados);

    std::size_t quantos_ouvintes();

    // Guarda o último evento `nome` e o entrega a cada ouvinte novo, antes de
    // qualquer outro: quem conecta depois (a página que abriu ou reconectou)
    // vê a situação do momento. Emitir `nome` também esquece os guardados em
    // `esquece` (um resultado encerra o progresso que vinha antes dele).
    void reter(std::string nome, std::vector<std::string> esquece = {});

    // Acorda e solta todos os ouvintes.
    void encerrar();

private:
    static void enfileirar(Ouvinte& ouvinte, const std::string& texto);
    // Com `trava_` tomada.
    void guardar_retido(const std::string& nome, const std::string& texto);

    static constexpr std::size_t LIMITE_FILA = 1024;
    std::mutex trava_;
    std::list<std::shared_ptr<Ouvinte>> ouvintes_;
    bool encerrado_ = false;
    struct Retencao {
        std::string nome;
        std::vector<std::string> esquece;
    };
    std::vector<Retencao> retencoes_;
    // Os guardados, na ordem em que foram emitidos: (nome, texto do fluxo).
    std::vector<std::pair<std::string, std::string>> retidos_;
};

} // namespace zafo::ponte
