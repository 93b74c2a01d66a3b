#pragma once

// Operações de arquivo com o código de erro do sistema, para mensagens exatas.
#include "base/resultado.hpp"
#include "plataforma/erro_sistema.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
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
Resultado<Leitura, ErroSistema> ler_arquivo(const std::filesystem::path& caminho,
                                            std::span<std::uint8_t> cabecalho);

// Lê o arquivo inteiro num texto.
Resultado<std::string, ErroSistema> ler_arquivo(const std::filesystem::path& caminho);

// Lê o arquivo em pedaços, entregando cada um a `pedaco`, sem guardá-lo inteiro.
Resultado<void, ErroSistema> ler_em_pedacos(const std::filesystem::path& caminho,
                                            const std::function<void(std::string_view)>& pedaco);

// Cria ou trunca e grava tudo. `privado`: só o dono lê e escreve.
Resultado<void, ErroSistema> gravar_arquivo(const std::filesystem::path& caminho,
                                            std::string_view dados, bool privado = false);

// Acrescenta ao fim, criando o arquivo se preciso.
Resultado<void, ErroSistema> acrescentar_arquivo(const std::filesystem::path& caminho,
                                                 std::string_view dados);

Resultado<void, ErroSistema> renomear(const std::filesystem::path& de,
                                      const std::filesystem::path& para);

// Apaga; "não existe" também é erro aqui (`nao_existe()`), quem chama decide.
Resultado<void, ErroSistema> apagar_arquivo(const std::filesystem::path& caminho);

Resultado<void, ErroSistema> criar_pastas(const std::filesystem::path& caminho);

bool e_arquivo_regular(const std::filesystem::path& caminho);

} // namespace zafo::plataforma
