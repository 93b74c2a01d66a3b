#pragma once

// Troca do programa por uma versão nova já conferida, e o recomeço nela.
#include "base/resultado.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zafo::plataforma {

// Quanto a versão nova tem para responder `--versao` antes da troca.
inline constexpr auto LIMITE_CONFERIR_VERSAO = std::chrono::seconds(5);

// Se o programa pode trocar a si mesmo: não quando está numa pasta do sistema
// cuidada pelo gerenciador de pacotes (o .deb em /usr/bin), numa pasta onde
// ele não escreve, ou numa pasta onde outros usuários escrevem (um deles
// poria ali o que este programa rodaria).
bool atualiza_sozinho(const std::filesystem::path& executavel);

// O membro de `platforms` do manifesto de atualização para este sistema.
std::string alvo_atualizacao();

// Onde o pacote novo é baixado: ao lado do executável, para a troca ser um
// rename no mesmo disco.
std::filesystem::path caminho_pacote_novo(const std::filesystem::path& executavel);

// Onde fica o executável anterior depois da troca (o vigia volta para ele se
// a versão nova não funcionar).
std::filesystem::path caminho_anterior(const std::filesystem::path& executavel);

// O pacote novo num arquivo criado agora, com exclusividade, só do dono e sem
// seguir atalho. Os bytes conferidos são lidos dele mesmo, e é dele que se
// instala: no Windows, depois de lido, ninguém mais escreve nele até o
// instalador rodar.
class PacoteBaixado {
public:
    // Um resto de tentativa anterior no caminho é apagado antes.
    static Resultado<PacoteBaixado, std::string> criar(const std::filesystem::path& caminho);
    PacoteBaixado(PacoteBaixado&& outro) noexcept;
    PacoteBaixado& operator=(PacoteBaixado&&) = delete;
    PacoteBaixado(const PacoteBaixado&) = delete;
    PacoteBaixado& operator=(const PacoteBaixado&) = delete;
    ~PacoteBaixado(); // fecha; quem chama apaga o arquivo se não instalou

    const std::filesystem::path& caminho() const { return caminho_; }
    Resultado<void, std::string> escrever(std::string_view dados);
    // Põe no disco o que foi escrito e devolve os bytes lidos do arquivo.
    Resultado<std::string, std::string> gravar_e_ler();
    // Solta o arquivo (para apagá-lo ou rodá-lo).
    void fechar();

    // O que o sistema precisa guardar do arquivo (descritor, identidade).
    struct Alca {
        std::intptr_t valor = -1;
        std::uint64_t dispositivo = 0;
        std::uint64_t no = 0;
    };
    const Alca& alca() const { return alca_; }

private:
    PacoteBaixado(std::filesystem::path caminho, Alca alca)
        : caminho_(std::move(caminho)), alca_(alca) {}
    std::filesystem::path caminho_;
    Alca alca_;
};

// Põe o pacote conferido no lugar do executável, guardando o anterior em
// `caminho_anterior` (tudo gravado no disco). No Linux o arquivo novo roda
// antes com `--versao` e precisa imprimir `versao`; onde o pacote é um
// instalador que encerra o programa, não volta, e o instalador reabre o
// programa no mesmo modo (`sem_janela`). Em erro, o executável antigo fica
// intacto.
Resultado<void, std::string> instalar_pacote(PacoteBaixado& pacote,
                                             const std::filesystem::path& executavel,
                                             const std::string& versao, bool sem_janela);

// Recomeça o processo no executável com os mesmos argumentos. Só volta em
// caso de erro.
Resultado<void, std::string> recomecar(const std::filesystem::path& executavel,
                                       const std::vector<std::string>& argumentos);

// Põe o anterior de volta no lugar do executável (que pode estar rodando),
// gravado no disco antes de voltar. Em erro, o executável fica como estava.
Resultado<void, std::string> voltar_para_anterior(const std::filesystem::path& executavel);

} // namespace zafo::plataforma
