#pragma once

// A fonte de acaso do programa: o gerador seguro do OpenSSL.
#include <cstddef>
#include <cstdint>

namespace zafo {

// Enche `destino` com `n` bytes do gerador seguro; false se ele falhou.
bool bytes_aleatorios(std::uint8_t* destino, std::size_t n);

} // namespace zafo
