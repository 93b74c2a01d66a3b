#pragma once

// O cofre: uma pasta de entradas cifradas, uma entrada por arquivo.
// Formato de cada arquivo: "ZFO1", nonce (12), texto cifrado (n), tag (16).
#include "base/cifra.hpp"
#include "base/resultado.hpp"
#include "cofre/erro_cofre.hpp"
#include "cofre/leitura_em_partes.hpp"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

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
// Onde fica o arquivo da chave que não guardava chave nenhuma (vazio, cortado).
inline constexpr std::string_view NOME_CHAVE_ESTRAGADA = "chave.bin.estragada";
inline constexpr std::string_view NOME_PASTA = "cofre"; // dentro da pasta de dados

// 1 a 64 bytes, só letras e dígitos ASCII e hífen.
bool nome_valido(std::string_view nome);

// Os nomes dos arquivos comuns da pasta; na falha (também no meio da
// listagem), o texto do erro do sistema.
Resultado<std::vector<std::string>, std::string>
listar_arquivos(const std::filesystem::path& pasta);

// As entradas sendo gravadas agora. Duas gravações da mesma entrada
// dividiriam o mesmo temporário, e uma leitura poderia pegar a entrada
// cortada; por isso cada nome é gravado por um de cada vez. Nomes diferentes
// não se esperam.
class TravasPorNome {
public:
    class Posse {
    public:
        Posse(TravasPorNome& dono, std::string nome) : dono_(dono), nome_(std::move(nome)) {}
        ~Posse() { dono_.soltar(nome_); }
        Posse(const Posse&) = delete;
        Posse& operator=(const Posse&) = delete;

    private:
        TravasPorNome& dono_;
        std::string nome_;
    };

    // Espera o nome ficar livre e o toma até a posse acabar.
    [[nodiscard]] Posse travar(std::string_view nome);

private:
    void soltar(const std::string& nome);

    std::mutex trava_;
    std::condition_variable livre_;
    std::unordered_set<std::string> ocupados_;
};

// Operações sobre a pasta e a cifra do aparelho, de qualquer thread. O único
// estado é o das travas, que pertence a quem abriu o cofre.
class Cofre {
public:
    Cofre(const std::filesystem::path& pasta, const Cifra& cifra, TravasPorNome& travas)
        : pasta_(pasta), cifra_(cifra), travas_(travas) {}

    bool existe(std::string_view nome) const;
    // Existe e não é menor que a menor entrada válida (cabeçalho e tag): um
    // arquivo que uma queda de energia deixou vazio não conta. Não o lê.
    bool existe_inteira(std::string_view nome) const;
    Resultado<Bytes, ErroCofre> ler(std::string_view nome) const;
    // Para mandar adiante sem esperar a entrada inteira. Abre e confere o
    // cabeçalho; a tag, só na última parte.
    Resultado<LeituraEmPartes, ErroCofre> ler_em_partes(std::string_view nome) const;
    Resultado<void, ErroCofre> gravar(std::string_view nome, std::string_view conteudo) const;
    // Sem esperar o disco: para entradas que uma queda de energia pode
    // estragar sem dano, porque a leitura as acusa e elas voltam (as faixas
    // baixadas). `sincronizar_disco` as põe no disco de uma vez.
    Resultado<void, ErroCofre> gravar_sem_esperar(std::string_view nome,
                                                  std::string_view conteudo) const;
    // Tudo o que foi gravado até aqui, no disco.
    Resultado<void, ErroCofre> sincronizar_disco() const;
    Resultado<void, ErroCofre> apagar(std::string_view nome) const;

    const std::filesystem::path& pasta() const { return pasta_; }

private:
    Resultado<std::filesystem::path, ErroCofre> caminho_entrada(std::string_view nome) const;
    Resultado<void, ErroCofre> gravar(std::string_view nome, std::string_view conteudo,
                                      bool esperar_disco) const;

    const std::filesystem::path& pasta_;
    const Cifra& cifra_;
    TravasPorNome& travas_;
};

struct CofreAberto {
    std::filesystem::path pasta;
    Cifra cifra;
    std::unique_ptr<TravasPorNome> travas = std::make_unique<TravasPorNome>();

    Cofre cofre() const { return {pasta, cifra, *travas}; }
};

// Cria a pasta "cofre" em `pasta_dados`, abre ou cria a chave do aparelho. Um
// arquivo de chave vazio, cortado antes de qualquer blob ou só de zeros é uma
// chave perdida: fica de lado, as entradas do cofre saem e uma chave nova é feita.
Resultado<CofreAberto, ErroCofre> abrir(const std::filesystem::path& pasta_dados,
                                        const plataforma::ProtecaoChave& protecao);

} // namespace zafo::cofre
