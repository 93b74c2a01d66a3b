#pragma once

// As atualizações do programa: a verificação (na thread dela e por
// `atualizar_agora`), o adiamento, o download com progresso, a conferência
// da assinatura e a troca do executável.
#include "api/cliente_http.hpp"
#include "atualizacao/manifesto_atualizacao.hpp"
#include "base/fio.hpp"
#include "base/json.hpp"
#include "base/ocupacao.hpp"
#include "base/protegido.hpp"
#include "base/resultado.hpp"
#include "plataforma/instalador.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zafo::atualizacao {

inline constexpr std::uint64_t LIMITE_PACOTE = 512ull << 20;
inline constexpr auto ESPERA_PRIMEIRA = std::chrono::seconds(20);
inline constexpr auto ENTRE_VERIFICACOES = std::chrono::seconds(3600);
inline constexpr auto LIMITE_DOWNLOAD = std::chrono::seconds(900);
// Um download parado não espera os 900 s: sem um byte por esse tempo, desiste.
inline constexpr auto LIMITE_PARADO = std::chrono::seconds(60);
// Quanto a troca espera uma sincronização em curso terminar.
inline constexpr auto LIMITE_ESPERA_SYNC = std::chrono::seconds(120);

inline constexpr const char* TEXTO_ERRO =
    "Não consegui atualizar agora. Confira a internet e aperte \"Atualizar agora\" de novo.";

struct ConfigAtualizacao {
    std::string url_manifesto;
    std::string chave_publica; // o arquivo .pub em base64
    std::string alvo;          // membro de `platforms` ("linux-x86_64")
    std::string versao_app;
    // "atualizacao.json"; a versão recusada fica na mesma pasta (a de dados).
    std::filesystem::path caminho_adiamento;
    std::filesystem::path pacote; // onde o pacote novo é baixado
    std::chrono::seconds limite_parado = LIMITE_PARADO;
    // Compilação de teste: aceita também http para esta máquina.
    bool http_local = false;
    std::chrono::milliseconds limite_espera_sync = LIMITE_ESPERA_SYNC;
};

// O que vem de fora; os testes trocam.
struct MeiosAtualizacao {
    const api::ClienteHttp* cliente = nullptr;
    std::function<std::int64_t()> agora_s;
    std::function<bool(const std::string& evento, const Json& dados)> emitir;
    std::function<void()> trazer_para_frente;
    // Troca o executável pelo pacote conferido da versão (um instalador que
    // encerra o programa não volta) e, depois, recomeça nele (só volta com erro).
    std::function<Resultado<void, std::string>(plataforma::PacoteBaixado& pacote,
                                               const std::string& versao)>
        instalar;
    std::function<Resultado<void, std::string>()> recomecar;
    // Roda uma tarefa longa fora da thread que chamou.
    std::function<void(std::function<void()>)> em_fundo;
    // Espera a sincronização em curso acabar (até o limite) e impede outra de
    // começar enquanto o devolvido viver; nada quando o limite passou.
    std::function<std::optional<Ocupacao>(std::chrono::milliseconds limite)> segurar_sync;
};

// Qual progresso mandar depois de um pedaço: a porcentagem, null (tamanho
// desconhecido), ou nada quando não mudou desde o último mandado.
struct UltimoProgresso {
    bool conhecido = true;
    int porcentagem = 0;
};
std::optional<Json> proximo_progresso(UltimoProgresso& ultimo, std::uint64_t recebidos,
                                      std::optional<std::uint64_t> total);

class Atualizador {
public:
    Atualizador(ConfigAtualizacao config, MeiosAtualizacao meios);

    // Uma verificação da thread periódica.
    void verificar(bool primeira);
    // Começa a tarefa de atualizar já (em fundo) e volta na hora.
    void atualizar_agora();
    // Adia a versão oferecida; devolve a mensagem para a página.
    std::string adiar();
    std::optional<std::string> pendente() const { return versao_pendente_.ler(); }
    bool instalando() const { return instalando_.load(); }

private:
    // O manifesto se houver versão mais nova (e não recusada nesta máquina);
    // nada se não houver. A versão em uso ilegível é erro: nada se instala.
    Resultado<std::optional<ManifestoAtualizacao>, std::string> buscar() const;
    void tarefa_atualizar_agora();
    void instalar(const ManifestoAtualizacao& m);
    Resultado<void, std::string> baixar_conferir_trocar(const ManifestoAtualizacao& m);
    Resultado<void, std::string> baixar(const ManifestoAtualizacao& m,
                                        plataforma::PacoteBaixado& pacote);
    Resultado<void, std::string> conferir_pacote(const ManifestoAtualizacao& m,
                                                 plataforma::PacoteBaixado& pacote) const;
    // A troca não corta uma sincronização no meio (até o limite).
    std::optional<Ocupacao> esperar_sync() const;
    void avisar(const std::string& evento, const Json& dados) const;
    // O registro de adiamento guardado; ausente ou ilegível dá o vazio.
    Adiamento adiamento_guardado() const;
    void falhou(const std::string& erro) const;

    ConfigAtualizacao config_;
    MeiosAtualizacao meios_;
    Protegido<std::optional<std::string>> versao_pendente_;
    std::atomic<bool> instalando_{false};
};

// A thread das verificações, para `iniciar_fios`: a primeira 20 s depois do
// início, depois de hora em hora. Nada quando quem atualiza é o gerenciador de
// pacotes.
std::optional<FioDeFundo> fio_atualizacao(Atualizador& atualizador,
                                          std::chrono::milliseconds espera_inicial,
                                          std::chrono::milliseconds intervalo);

} // namespace zafo::atualizacao
