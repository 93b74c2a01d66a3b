#pragma once

// As chaves que a página guardava no armazenamento local (o estado do AutoDJ,
// o volume, o que o usuário já viu), guardadas na pasta de dados: o
// armazenamento local é da origem da página, que muda com a porta da ponte.
// Cada gravação vai ao disco antes de voltar (temporário, troca de nome,
// pasta); um arquivo ilegível é posto de lado, nunca sobrescrito às cegas.
#include "base/json.hpp"
#include "base/resultado.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zafo::chaves_pagina {

inline constexpr std::string_view NOME_ARQUIVO = "chaves-pagina.json";
// Onde vai o conteúdo de um arquivo ilegível antes de ele ser refeito.
inline constexpr std::string_view NOME_ILEGIVEL = "chaves-pagina-ilegivel.json";
inline constexpr std::size_t MAIOR_NOME = 64;
inline constexpr std::size_t MAIOR_VALOR = 1024 * 1024;
inline constexpr std::size_t MAIS_CHAVES = 16;

using Chaves = std::map<std::string, std::string, std::less<>>;
// Uma gravação: cada chave com o texto novo, ou nada para apagá-la.
using Mudancas = std::map<std::string, std::optional<std::string>, std::less<>>;

// Um nome aceito: "zafo." e depois letras minúsculas, dígitos, "-" ou ".".
bool nome_valido(std::string_view nome);

// {"nome": texto ou null, ...}, com pelo menos uma chave.
Resultado<Mudancas, std::string> mudancas_de_json(const Json& v);
Json chaves_para_json(const Chaves& chaves);

class Arquivo {
public:
    explicit Arquivo(const std::filesystem::path& pasta_dados);

    // As chaves guardadas; nada quando ainda não há arquivo (ou o que havia
    // era ilegível e foi posto de lado). Erro só quando o disco não deixa ler.
    Resultado<std::optional<Chaves>, std::string> ler();
    // Junta as mudanças às guardadas e grava tudo; as outras chaves ficam.
    // Passar do limite de chaves recusa a gravação inteira.
    Resultado<void, std::string> guardar(const Mudancas& mudancas);

private:
    Resultado<void, std::string> carregar();

    std::filesystem::path caminho_;
    std::filesystem::path ilegivel_;
    std::mutex trava_;
    bool carregado_ = false;
    std::optional<Chaves> chaves_;
};

} // namespace zafo::chaves_pagina
