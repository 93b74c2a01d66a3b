#pragma once

// Operações de arquivo com o código de erro do sistema, para mensagens exatas.
#include "base/resultado.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace zafo::plataforma {

struct Leitura {
    std::string resto;         // tudo depois do cabeçalho
    std::size_t tamanho_total; // tamanho do arquivo inteiro
};

// Lê o arquivo inteiro de uma vez. Os primeiros `cabecalho.size()` bytes vão
// para `cabecalho` (menos, se o arquivo for menor) e o resto num só buffer.
Resultado<Leitura, int> ler_arquivo(const std::filesystem::path& caminho,
                                    std::span<std::uint8_t> cabecalho);

// Lê o arquivo inteiro num texto.
Resultado<std::string, int> ler_arquivo(const std::filesystem::path& caminho);

// Cria ou trunca e grava tudo. `privado`: só o dono lê e escreve.
Resultado<void, int> gravar_arquivo(const std::filesystem::path& caminho, std::string_view dados,
                                    bool privado = false);

// Acrescenta ao fim, criando o arquivo se preciso.
Resultado<void, int> acrescentar_arquivo(const std::filesystem::path& caminho,
                                         std::string_view dados);

Resultado<void, int> renomear(const std::filesystem::path& de, const std::filesystem::path& para);

// Apaga; "não existe" também é erro aqui (ENOENT), quem chama decide.
Resultado<void, int> apagar_arquivo(const std::filesystem::path& caminho);

Resultado<void, int> criar_pastas(const std::filesystem::path& caminho);

bool e_arquivo_regular(const std::filesystem::path& caminho);

inline constexpr int ERRO_NAO_EXISTE = 2; // ENOENT

} // namespace zafo::plataforma
