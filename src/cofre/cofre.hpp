#pragma once

// O cofre: uma pasta de entradas cifradas, uma entrada por arquivo.
// Formato de cada arquivo: "ZFO1", nonce (12), texto cifrado (n), tag (16).
#include "base/cifra.hpp"
#include "base/resultado.hpp"
#include "cofre/erro_cofre.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace zafo::plataforma {
class ProtecaoChave;
}

namespace zafo::cofre {

// Conteúdo de uma entrada, byte a byte.
using Bytes = std::string;

inline constexpr std::string_view MAGICO = "ZFO1";
inline constexpr std::size_t CABECALHO = 16; // mágico + nonce
inline constexpr std::size_t SOBRECARGA = CABECALHO + TAMANHO_TAG;
inline constexpr std::uint64_t LIMITE_CONTEUDO = 1ull << 36; // limite do GCM por mensagem
inline constexpr std::string_view NOME_CHAVE = "chave.bin";
inline constexpr std::string_view NOME_PASTA = "cofre"; // dentro da pasta de dados

// 1 a 64 bytes, só letras e dígitos ASCII e hífen.
bool nome_valido(std::string_view nome);

// Operações sobre a pasta e a cifra do aparelho; não guarda estado próprio
// e pode ser usado de qualquer thread.
class Cofre {
public:
    Cofre(const std::filesystem::path& pasta, const Cifra& cifra) : pasta_(pasta), cifra_(cifra) {}

    bool existe(std::string_view nome) const;
    // Existe e não é menor que a menor entrada válida (cabeçalho e tag): um
    // arquivo que uma queda de energia deixou vazio não conta. Não o lê.
    bool existe_inteira(std::string_view nome) const;
    Resultado<Bytes, ErroCofre> ler(std::string_view nome) const;
    Resultado<void, ErroCofre> gravar(std::string_view nome, std::string_view conteudo) const;
    Resultado<void, ErroCofre> apagar(std::string_view nome) const;

    const std::filesystem::path& pasta() const { return pasta_; }

private:
    Resultado<std::filesystem::path, ErroCofre> caminho_entrada(std::string_view nome) const;

    const std::filesystem::path& pasta_;
    const Cifra& cifra_;
};

struct CofreAberto {
    std::filesystem::path pasta;
    Cifra cifra;
};

// Cria a pasta "cofre" em `pasta_dados`, abre ou cria a chave do aparelho.
Resultado<CofreAberto, ErroCofre> abrir(const std::filesystem::path& pasta_dados,
                                        const plataforma::ProtecaoChave& protecao);

} // namespace zafo::cofre
