#pragma once

#include "resultado.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zafo::backend {

// Um comando preparado; os valores entram sempre por bind, nunca no texto do SQL.
class Consulta {
public:
    explicit Consulta(sqlite3_stmt* stmt) : stmt_(stmt) {}
    Consulta(Consulta&& outra) noexcept : stmt_(outra.stmt_) { outra.stmt_ = nullptr; }
    Consulta& operator=(Consulta&&) = delete;
    Consulta(const Consulta&) = delete;
    ~Consulta();

    Consulta& texto(int indice, std::string_view valor);
    Consulta& inteiro(int indice, std::int64_t valor);
    Consulta& inteiro_ou_nulo(int indice, std::optional<std::int64_t> valor);
    Consulta& texto_ou_nulo(int indice, const std::optional<std::string>& valor);

    // true quando há uma linha para ler; Erro quando o SQLite falhou.
    Resultado<bool> passo();
    Feito executar();

    // Lê todas as linhas com `ler`, na ordem; para no primeiro erro do SQLite.
    template <class Ler> auto coletar(Ler ler) -> Resultado<std::vector<decltype(ler(*this))>> {
        std::vector<decltype(ler(*this))> lista;
        for (;;) {
            auto linha = passo();
            if (!linha) {
                return linha.erro();
            }
            if (!linha.valor()) {
                return lista;
            }
            lista.push_back(ler(*this));
        }
    }

    std::string coluna_texto(int indice) const;
    std::int64_t coluna_inteiro(int indice) const;
    bool coluna_nula(int indice) const;
    std::optional<std::string> coluna_texto_opcional(int indice) const;
    std::optional<std::int64_t> coluna_inteiro_opcional(int indice) const;

private:
    sqlite3_stmt* stmt_;
};

class Banco {
public:
    static Resultado<std::unique_ptr<Banco>> abrir(const std::string& caminho);
    ~Banco();
    Banco(const Banco&) = delete;
    Banco& operator=(const Banco&) = delete;

    Resultado<Consulta> preparar(std::string_view sql);
    // Só para SQL fixo do programa (esquema, transações).
    Feito executar_fixo(const char* sql);
    std::unique_lock<std::mutex> travar() { return std::unique_lock(trava_); }
    std::int64_t linhas_alteradas() const;

private:
    explicit Banco(sqlite3* conexao) : conexao_(conexao) {}
    Feito criar_esquema();

    sqlite3* conexao_;
    std::mutex trava_;
};

// Transação que desfaz tudo se não for confirmada.
class Transacao {
public:
    explicit Transacao(Banco& banco);
    ~Transacao();
    Feito confirmar();
    bool iniciada() const { return iniciada_; }

private:
    Banco& banco_;
    bool iniciada_ = false;
    bool confirmada_ = false;
};

} // namespace zafo::backend
