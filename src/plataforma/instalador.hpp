#pragma once

// Troca do programa por uma versão nova já conferida, e o recomeço nela.
#include "base/resultado.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace zafo::plataforma {

// Se o programa pode trocar a si mesmo: não quando está numa pasta do sistema
// cuidada pelo gerenciador de pacotes (o .deb em /usr/bin).
bool atualiza_sozinho(const std::filesystem::path& executavel);

// O membro de `platforms` do manifesto de atualização para este sistema.
std::string alvo_atualizacao();

// Onde o pacote novo é baixado: ao lado do executável, para a troca ser um
// rename no mesmo disco.
std::filesystem::path caminho_pacote_novo(const std::filesystem::path& executavel);

// Põe o pacote conferido no lugar do executável (gravado no disco antes e
// depois da troca). Onde o pacote é um instalador que encerra o programa, não
// volta; em erro, o executável antigo fica intacto.
Resultado<void, std::string> instalar_pacote(const std::filesystem::path& pacote,
                                             const std::filesystem::path& executavel);

// Recomeça o processo no executável com os mesmos argumentos. Só volta em
// caso de erro.
Resultado<void, std::string> recomecar(const std::filesystem::path& executavel,
                                       const std::vector<std::string>& argumentos);

} // namespace zafo::plataforma
