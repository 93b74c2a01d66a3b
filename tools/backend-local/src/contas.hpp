/*
 * Declares the account and radio records and the Contas service that reads and writes them. Contas
 * keeps references to a Banco and a Relogio, so both must outlive it.
 */
#pragma once

#include "banco.hpp"
#include "relogio.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zafo::backend {

struct Radio {
    std::string id;
    std::string conta_id;
    std::string nome;
    std::string slug;
};

// criado_ms comes from Relogio::agora_ms when the account is created.
struct Conta {
    std::string id;
    std::string email;
    std::int64_t criado_ms = 0;
};

// Returned by criar: the new account plus its radios, in the order the names were given.
struct ContaCriada {
    Conta conta;
    std::vector<Radio> radios;
};

std::string normalizar_email(std::string_view email);
// Gives only a base slug; Contas::slug_livre adds a numeric suffix when that base is already
// taken.
std::string slug_de(std::string_view nome);

class Contas {
public:
    Contas(Banco& banco, const Relogio& relogio) : banco_(banco), relogio_(relogio) {}

    Resultado<ContaCriada> criar(const std::string& email, const std::string& senha,
                                 const std::vector<std::string>& nomes_radios);
    Resultado<std::vector<Radio>> adicionar_radios(const std::string& conta_id,
                                                   const std::vector<std::string>& nomes);
    // nullopt quando o e-mail não existe ou a senha não confere.
    Resultado<std::optional<Conta>> autenticar(const std::string& email, const std::string& senha);
    Resultado<std::optional<Conta>> por_email(const std::string& email);
    Resultado<std::vector<Radio>> radios_da_conta(const std::string& conta_id);
    Resultado<std::optional<Radio>> radio(const std::string& radio_id);
    Resultado<std::vector<Radio>> todas_as_radios();

private:
    // None of these take the lock; callers must already hold banco_.travar().
    Resultado<Radio> inserir_radio(const std::string& conta_id, const std::string& nome);
    Resultado<std::string> slug_livre(const std::string& nome);
    Resultado<std::optional<Conta>> por_email_sem_trava(const std::string& email);

    Banco& banco_;
    const Relogio& relogio_;
};

} // namespace zafo::backend
