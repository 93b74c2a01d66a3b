#pragma once

// O armazenamento local da página (localStorage) no WebKitGTK: um SQLite por
// origem em modo WAL que o WebKit nunca leva de volta ao banco. O -wal cresce
// a cada gravação (o estado do AutoDJ vai a cada troca de faixa: uns 150 kB
// por troca, 250 MB em 1.700 trocas medidas) e o -shm, mapeado no processo de
// rede, cresce junto com ele. Com o banco aberto o processo de rede segura uma
// leitura o tempo todo, e nenhum checkpoint de fora zera o WAL (medido: sempre
// ocupado); só antes de ele abrir.
#include "base/resultado.hpp"

#include <filesystem>
#include <string>

namespace zafo::plataforma::gtk {

// Leva o WAL de cada banco de `pasta_web`/dados/localstorage ao banco e o
// zera (checkpoint TRUNCATE). Quem tiver o banco aberto sem ler segue com ele
// (o teste prova); com uma leitura aberta, falha com "ocupado". Devolve quantos bancos foram
// aparados; a falha traz o texto de cada banco que não deu (ocupado, ilegível).
Resultado<int, std::string> aparar_armazenamento_local(const std::filesystem::path& pasta_web);

} // namespace zafo::plataforma::gtk
