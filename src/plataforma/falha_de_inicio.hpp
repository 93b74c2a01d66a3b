#pragma once

// A falha que impede o programa de subir, mostrada a quem o abriu. No Windows
// o programa é de janela, sem console: sem isto a falha não deixaria rastro
// na tela.
#include <string>

namespace zafo::plataforma {

// Uma caixa de mensagem com `texto` que espera o usuário fechá-la (Windows);
// no Linux, nada além da saída de erro que quem chama já escreveu.
void mostrar_falha_de_inicio(const std::string& texto);

} // namespace zafo::plataforma
