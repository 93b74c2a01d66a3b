#pragma once

// Registro de eventos: saída padrão e arquivo rotativo, um alvo por módulo.
#include "base/resultado.hpp"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>
#include <string>
#include <string_view>

namespace zafo::log {

inline constexpr std::string_view ALVO_LIB = "zafo_player_lib";
inline constexpr std::string_view ALVO_API = "zafo_player_lib::api";
inline constexpr std::string_view ALVO_ATIVACAO = "zafo_player_lib::ativacao";
inline constexpr std::string_view ALVO_ATUALIZACAO = "zafo_player_lib::atualizacao";
inline constexpr std::string_view ALVO_HISTORICO = "zafo_player_lib::historico";
inline constexpr std::string_view ALVO_MAQUINA = "zafo_player_lib::maquina";
inline constexpr std::string_view ALVO_SINCRONIZACAO = "zafo_player_lib::sincronizacao";

// Um dia normal escreve umas 150 a 300 linhas (~35 kB: uma por sincronização,
// o início, as medidas de volume); um dia com o backend fora do ar, até umas
// 1.000 (~130 kB: cada ciclo avisa a sincronização, o sinal de vida, o envio e
// a atualização). Cada arquivo gira ao passar de 40000 bytes; oito deles
// guardam mais de dois dias de falha ou uns nove dias normais, e a pasta nunca
// passa de LIMITE_PASTA_BYTES.
inline constexpr std::size_t LIMITE_ARQUIVO_BYTES = 40000;
inline constexpr std::size_t ARQUIVOS_GIRADOS = 7;
inline constexpr std::size_t LIMITE_PASTA_BYTES = LIMITE_ARQUIVO_BYTES * (ARQUIVOS_GIRADOS + 1);
inline constexpr std::string_view NOME_ARQUIVO = "zafo-player.log";
// O do vigia, que reinicia o player: dois processos não giram o mesmo arquivo.
inline constexpr std::string_view NOME_ARQUIVO_VIGIA = "zafo-vigia.log";

// O logger de um alvo. Todos escrevem nos mesmos destinos; sem `iniciar`,
// as linhas só vão para os destinos acrescentados (nenhum, por padrão).
std::shared_ptr<spdlog::logger> alvo(std::string_view nome);

// Chamado com cada arquivo de registro aberto, também os da rotação (quem
// inicia o registro diz, pela plataforma, que ele não passa aos filhos).
using AoAbrirArquivo = std::function<void(std::FILE*)>;

// Liga a saída padrão e o arquivo rotativo em `pasta_logs`. Falha com o texto
// do erro quando o arquivo não pode ser aberto (a saída padrão fica ligada).
Resultado<void, std::string> iniciar(const std::filesystem::path& pasta_logs,
                                     std::string_view nome_arquivo = NOME_ARQUIVO,
                                     AoAbrirArquivo ao_abrir = {});

// O arquivo rotativo: passa de LIMITE_ARQUIVO_BYTES e começa outro; ficam
// ARQUIVOS_GIRADOS antigos, o mais velho sai.
Resultado<std::shared_ptr<spdlog::sinks::sink>, std::string>
novo_destino_arquivo(const std::filesystem::path& pasta_logs,
                     std::string_view nome_arquivo = NOME_ARQUIVO, AoAbrirArquivo ao_abrir = {});

// Para testes: acrescenta ou retira um destino extra.
void acrescentar_destino(std::shared_ptr<spdlog::sinks::sink> destino);
void retirar_destino(const std::shared_ptr<spdlog::sinks::sink>& destino);

// Formato de cada linha: data e hora, [alvo], [NÍVEL], espaço, mensagem.
std::unique_ptr<spdlog::formatter> novo_formatador();

} // namespace zafo::log
