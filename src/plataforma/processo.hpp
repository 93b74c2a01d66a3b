#pragma once

// Um processo filho vigiado: o vigia o inicia, espera o fim dele e o encerra.
// O filho não sobrevive ao vigia (sinal de morte do pai no Linux, um job que
// mata tudo ao fechar no Windows), nem os processos que ele abrir.
#include "base/resultado.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zafo::plataforma {

// O arquivo aberto fica só com este processo: os filhos (o vigia abre o
// player, o player abre o WebKit) não o herdam, e um arquivo de registro já
// girado não fica aberto neles.
void nao_herdar(std::FILE* arquivo);
// O mesmo para tudo o que este processo tem aberto agora. O WebKit abre as
// páginas deixando os descritores do processo passarem a elas: uma página
// aberta com o programa já rodando levaria conexões com o backend (e as
// seguraria abertas depois de o núcleo fechá-las) e arquivos do próprio WebKit.
void nao_herdar_nenhum();

// O player sob o vigia sai com este código quando acaba de propósito
// ("Encerrar", a segunda cópia que só avisou a primeira, o instalador que
// assume). Um 0 não basta: no wine um processo morto à força sai com 0.
inline constexpr int CODIGO_FIM_PEDIDO = 64;

struct FimProcesso {
    bool por_sinal = false; // morto por um sinal (só no Linux)
    int codigo = 0;         // o código de saída, ou o número do sinal
    // O vigia recebeu um pedido de fim (SIGTERM, SIGINT, SIGHUP) e o passou
    // ao filho antes de ele acabar.
    bool pedido_de_fim = false;
};

// "código 3", "sinal 9 (Killed)", ou no Windows "código 0xC0000005".
std::string descrever(const FimProcesso& fim);

class ProcessoVigiado {
public:
    virtual ~ProcessoVigiado() = default;
    // Espera o fim até `limite`; nullopt se o tempo acabou antes. Um pedido
    // de fim que chega ao vigia nesse meio tempo é passado ao filho.
    virtual std::optional<FimProcesso> esperar(std::chrono::milliseconds limite) = 0;
    // Pede o fim e, se o filho não sair em `prazo`, o mata (com o que ele abriu).
    virtual FimProcesso encerrar(std::chrono::milliseconds prazo) = 0;
    // O número do processo no sistema, para o registro.
    virtual long numero() const = 0;
};

// Prepara o processo do vigia: no Linux, os pedidos de fim passam a ser lidos
// pelo vigia em vez de o matar. Chamado uma vez, antes de qualquer thread.
void preparar_vigia();

Resultado<std::unique_ptr<ProcessoVigiado>, std::string>
iniciar_vigiado(const std::filesystem::path& executavel,
                const std::vector<std::string>& argumentos);

// Espera `tempo` sem filho nenhum; true se chegou um pedido de fim.
bool pedido_de_fim_durante(std::chrono::milliseconds tempo);

} // namespace zafo::plataforma
