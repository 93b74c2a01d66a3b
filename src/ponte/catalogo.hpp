#pragma once

// O catálogo de comandos da página: nome exato, argumentos com tipo, onde roda.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zafo::ponte {

using Json = nlohmann::ordered_json;

// O que um comando responde: JSON, bytes crus, a recusa do próprio comando
// (um texto, ou o objeto {codigo, mensagem}), ou a falha inesperada dele.
struct Resposta {
    enum class Tipo { Json, Bytes, Recusa, Falha };
    Tipo tipo = Tipo::Json;
    Json json;         // Json e Recusa
    std::string bytes; // Bytes

    static Resposta ok(Json valor) { return {Tipo::Json, std::move(valor), {}}; }
    static Resposta binaria(std::string dados) { return {Tipo::Bytes, nullptr, std::move(dados)}; }
    static Resposta recusa(Json erro) { return {Tipo::Recusa, std::move(erro), {}}; }
    static Resposta falha_interna(Json erro) { return {Tipo::Falha, std::move(erro), {}}; }
};

enum class Onde { Principal, Assincrono };

// Confere um argumento; devolve o texto do problema, ou nada se serve.
using Conferir = std::function<std::optional<std::string>(const Json&)>;

struct Argumento {
    std::string nome;
    Conferir conferir;
};

namespace tipos {
Conferir texto();
Conferir texto_ou_nulo();
Conferir booleano();
Conferir objeto();
} // namespace tipos

struct Comando {
    Onde onde = Onde::Assincrono;
    std::vector<Argumento> argumentos;
    std::function<Resposta(const Json& args)> executar;
};

// Recusa da própria ponte: o código do comando não roda.
struct RecusaPonte {
    int status;
    std::string texto;
};

class Catalogo {
public:
    void registrar(std::string nome, Comando comando);
    const Comando* achar(const std::string& nome) const;

    // Acha o comando e confere os argumentos contra a lista dele.
    std::variant<const Comando*, RecusaPonte> preparar(const std::string& nome,
                                                       const Json& args) const;

private:
    std::map<std::string, Comando, std::less<>> comandos_;
};

} // namespace zafo::ponte
