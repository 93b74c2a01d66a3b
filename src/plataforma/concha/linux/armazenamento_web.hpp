#pragma once

// O armazenamento local da página (localStorage) no WebKitGTK: um SQLite por
// origem em modo WAL que o WebKit nunca leva de volta ao banco. O -wal cresce
// a cada gravação (o estado do AutoDJ vai a cada troca de faixa: uns 150 kB
// por troca, 250 MB em 1.700 trocas medidas) e o -shm, mapeado no processo de
// rede, cresce junto com ele.
#include "base/resultado.hpp"

#include <chrono>
#include <filesystem>
#include <string>

namespace zafo::plataforma::gtk {

// De quanto em quanto tempo a janela apara o armazenamento.
inline constexpr auto INTERVALO_APARO = std::chrono::minutes(5);

// Leva o WAL de cada banco de `pasta_web`/dados/localstorage ao banco e o
// zera (checkpoint TRUNCATE), por outra conexão: o processo de rede segue
// com o banco aberto. Devolve quantos bancos foram aparados; a falha traz o
// texto de cada banco que não deu (ocupado, ilegível).
Resultado<int, std::string> aparar_armazenamento_local(const std::filesystem::path& pasta_web);

} // namespace zafo::plataforma::gtk
