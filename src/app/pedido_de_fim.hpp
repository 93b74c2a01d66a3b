#pragma once

// `--encerrar`: o instalador (ou quem mais precisar) pede à cópia que roda
// que acabe normalmente, pelo mesmo canal da instância única.
#include <chrono>

namespace zafo {

inline constexpr std::chrono::seconds PRAZO_PARA_ENCERRAR{30};

// `--encerrar` em qualquer posição.
bool pede_encerrar(int argc, char** argv);

// Pede o fim ao player da pasta de dados deste usuário e espera até `prazo`
// que ele e o vigia dele acabem. 0 quando não sobra nenhum (também quando
// nenhum rodava); 1 com a mensagem na saída de erro. Não cria nem muda nada
// na pasta de dados.
int encerrar_copia_rodando(std::chrono::milliseconds prazo = PRAZO_PARA_ENCERRAR);

} // namespace zafo
