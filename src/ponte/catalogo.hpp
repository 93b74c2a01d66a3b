#pragma once

// O catálogo de comandos da página: a tabela (nome exato, argumentos com tipo,
// onde roda) vem de ponte/comandos.json; o código de cada um, de quem registra.
#include "base/json.hpp"
#include "ponte/http.hpp"

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zafo::ponte {

// O que um comando responde: JSON, bytes crus (inteiros ou aos pedaços), a
// recusa do próprio comando (um texto, ou o objeto {codigo, mensagem}), ou a
// falha inesperada dele.
struct Resposta {
    enum class Tipo { Json, Bytes, Partes, Recusa, Falha };
    Tipo tipo = Tipo::Json;
    Json json;                  // Json e Recusa
    std::string bytes;          // Bytes
    http::CorpoEmPartes partes; // Partes

    static Resposta ok(Json valor) { return {Tipo::Json, std::move(valor), {}, {}}; }
    static Resposta binaria(std::string dados) {
        return {Tipo::Bytes, nullptr, std::move(dados), {}};
    }
    static Resposta em_partes(http::CorpoEmPartes corpo) {
        return {Tipo::Partes, nullptr, {}, std::move(corpo)};
    }
    static Resposta recusa(Json erro) { return {Tipo::Recusa, std::move(erro), {}, {}}; }
    static Resposta falha_interna(Json erro) { return {Tipo::Falha, std::move(erro), {}, {}}; }
};

// Principal: curto, na thread principal, com a ponte esperando a vez (até um
// prazo). Assincrono: num trabalhador. Faixas: num trabalhador só das faixas,
// que nenhum outro comando ocupa (a música não espera a janela).
enum class Onde { Principal, Assincrono, Faixas };

// Uma entrada da tabela de comandos (ponte/comandos.json): o nome exato, onde
// roda e os argumentos, todos obrigatórios, cada um com o nome de um tipo.
struct ArgumentoDescrito {
    std::string_view nome;
    std::string_view tipo;
};

struct ComandoDescrito {
    std::string_view nome;
    Onde onde;
    std::span<const ArgumentoDescrito> argumentos;
};

// A tabela de ponte/comandos.json, escrita em C++ na compilação.
std::span<const ComandoDescrito> comandos_da_pagina();

// Confere um argumento; devolve o texto do problema, ou nada se serve.
using Conferir = std::function<std::optional<std::string>(const Json&)>;

// A conferência de cada nome de tipo.
using TiposArgumento = std::map<std::string, Conferir, std::less<>>;

namespace tipos {
Conferir texto();
Conferir texto_ou_nulo();
Conferir booleano();
Conferir objeto();

// texto, texto_ou_nulo, booleano e objeto: os tipos que a ponte conhece.
TiposArgumento da_ponte();
} // namespace tipos

struct Argumento {
    std::string nome;
    Conferir conferir;
};

using Executar = std::function<Resposta(const Json& args)>;

struct Comando {
    Onde onde = Onde::Assincrono;
    std::vector<Argumento> argumentos;
    Executar executar;
};

// Recusa da própria ponte: o código do comando não roda.
struct RecusaPonte {
    int status;
    std::string texto;
};

// Os comandos da tabela; quem registra dá só o código de cada um.
class Catalogo {
public:
    // `tipos_proprios` junta, aos tipos da ponte, os que a tabela usa além deles.
    explicit Catalogo(std::span<const ComandoDescrito> tabela, TiposArgumento tipos_proprios = {});

    // O código do comando `nome` da tabela.
    void registrar(std::string_view nome, Executar executar);
    // Só os comandos registrados.
    const Comando* achar(std::string_view nome) const;

    // Acha o comando e confere os argumentos contra a lista dele.
    std::variant<const Comando*, RecusaPonte> preparar(const std::string& nome,
                                                       const Json& args) const;

    // O que não bate entre a tabela, os tipos e os registros (um nome repetido
    // na tabela, um tipo sem conferência, um registro fora da tabela ou
    // repetido, um comando da tabela nunca registrado); vazio se tudo bate.
    std::vector<std::string> problemas() const;

private:
    std::map<std::string, Comando, std::less<>> comandos_; // a tabela inteira
    std::vector<std::string> problemas_;                   // os achados ao montar e registrar
};

} // namespace zafo::ponte
