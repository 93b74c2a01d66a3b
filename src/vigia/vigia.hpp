#pragma once

// O vigia: o processo que o usuário, o início com o sistema e o instalador
// abrem. Ele só inicia o player (o mesmo executável com --tocador), o
// recomeça quando cai e, se uma versão nova não chega a tocar, volta para a
// anterior. Não abre cofre, rede nem página.
#include <string>

namespace zafo::vigia {

inline constexpr const char* ARGUMENTO_PLAYER = "--tocador";

// Se o processo é o player (ou só confere a versão), e não o vigia.
bool e_o_player(int argc, char** argv);

// Devolve o código de saída do vigia.
int vigiar(int argc, char** argv, const std::string& versao);

} // namespace zafo::vigia
