#pragma once

// Operações de arquivo com o código de erro do sistema, para mensagens exatas.
#include "base/resultado.hpp"
#include "plataforma/erro_sistema.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Um arquivo aberto para ler do começo ao fim, aos poucos, sem guardá-lo
// inteiro. Outro pode trocar ou apagar o arquivo enquanto isso: a leitura
// segue no que foi aberto.
class ArquivoAberto {
public:
    static Resultado<ArquivoAberto, ErroSistema> abrir(const std::filesystem::path& caminho);
    ArquivoAberto(ArquivoAberto&& outro) noexcept;
    ArquivoAberto& operator=(ArquivoAberto&& outro) noexcept;
    ArquivoAberto(const ArquivoAberto&) = delete;
    ArquivoAberto& operator=(const ArquivoAberto&) = delete;
    ~ArquivoAberto();

    // O tamanho que o sistema deu ao abrir.
    std::uint64_t tamanho() const { return tamanho_; }
    // Enche `destino`; menos só no fim do arquivo.
    Resultado<std::size_t, ErroSistema> ler(std::span<char> destino);

private:
    ArquivoAberto(std::intptr_t alca, std::uint64_t tamanho) : alca_(alca), tamanho_(tamanho) {}
    void fechar();

    std::intptr_t alca_; // o descritor no Linux, o HANDLE no Windows; -1: nenhum
    std::uint64_t tamanho_;
};

// Lê o arquivo em pedaços, entregando cada um a `pedaco`, sem guardá-lo inteiro.
Resultado<void, ErroSistema> ler_em_pedacos(const std::filesystem::path& caminho,
                                            const std::function<void(std::string_view)>& pedaco);

// "nome.ext" -> "nome.tmp", na mesma pasta: o temporário de substituir_arquivo.
std::filesystem::path caminho_temporario(const std::filesystem::path& caminho);

// Troca o arquivo inteiro e só volta com ele no disco: grava o temporário,
// força-o ao disco, renomeia por cima e força a pasta. Depois de uma queda de
// energia fica o conteúdo antigo ou o novo, nunca um arquivo vazio ou pela
// metade. `privado`: só o dono lê e escreve.
Resultado<void, ErroSistema> substituir_arquivo(const std::filesystem::path& caminho,
                                                std::string_view dados, bool privado = false);

// Como substituir_arquivo, mas sem esperar o disco: uma queda de energia pode
// deixar o arquivo ausente, vazio ou com lixo. Para o que quem lê confere e
// refaz; `sincronizar_sistema_de_arquivos` o põe no disco de uma vez.
Resultado<void, ErroSistema> substituir_arquivo_sem_esperar(const std::filesystem::path& caminho,
                                                            std::string_view dados,
                                                            bool privado = false);

// Põe no disco tudo o que foi escrito no sistema de arquivos da pasta, e os
// nomes da própria pasta; só volta depois disso.
Resultado<void, ErroSistema> sincronizar_sistema_de_arquivos(const std::filesystem::path& pasta);

// Acrescenta ao fim e só volta com os dados no disco; um arquivo novo é
// criado só para o dono.
Resultado<void, ErroSistema> acrescentar_arquivo(const std::filesystem::path& caminho,
                                                 std::string_view dados);

// Apaga; "não existe" também é erro aqui (`nao_existe()`), quem chama decide.
Resultado<void, ErroSistema> apagar_arquivo(const std::filesystem::path& caminho);

// Cria a pasta e as que faltarem acima dela, cada uma gravada no disco.
// `privada`: as criadas e a própria pasta ficam só para o dono.
Resultado<void, ErroSistema> criar_pastas(const std::filesystem::path& caminho,
                                          bool privada = false);

// Apaga os arquivos "*.tmp" da pasta (sem descer em subpastas): restos de uma
// troca que não terminou. Devolve quantos apagou; pasta ausente dá zero.
Resultado<std::size_t, ErroSistema> apagar_temporarios(const std::filesystem::path& pasta);

// Tamanho de um arquivo regular; nada se não existe, não é arquivo ou não
// pôde ser examinado.
std::optional<std::uint64_t> tamanho_arquivo(const std::filesystem::path& caminho);

bool e_arquivo_regular(const std::filesystem::path& caminho);

// O caminho (ou um pedaço dele, como a extensão) em UTF-8; nada quando o
// sistema guarda o nome em outra coisa: bytes que não são UTF-8 no Linux,
// UTF-16 com um substituto solto no Windows.
std::optional<std::string> texto_do_caminho(const std::filesystem::path& caminho);

// O caminho para o log: o que não é texto válido vira "?".
std::string caminho_para_log(const std::filesystem::path& caminho);

// Um item de uma pasta, na ordem em que o sistema lista. Um atalho para pasta
// (link simbólico; no Windows também junção ou outro ponto de nova análise)
// vem como `outro`, não é seguido; um atalho para arquivo vem como `arquivo`.
struct ItemListado {
    enum class Tipo { pasta, arquivo, outro };
    std::filesystem::path caminho;
    Tipo tipo;
};
// Nada quando a pasta não pode ser listada.
std::optional<std::vector<ItemListado>> listar_pasta(const std::filesystem::path& pasta);

} // namespace zafo::plataforma
