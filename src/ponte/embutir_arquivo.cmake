# Escreve um arquivo como um arranjo C++ (cmake -P): funciona em qualquer
# compilador e formato de objeto, sem seções de montador.
#   -DENTRADA=arquivo -DSAIDA=arquivo.cpp -DSIMBOLO=nome
file(READ "${ENTRADA}" hex HEX)
string(LENGTH "${hex}" digitos)
math(EXPR tamanho "${digitos} / 2")
if(tamanho EQUAL 0)
  set(corpo "0")
else()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," corpo "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" corpo "${corpo}")
endif()
file(WRITE "${SAIDA}.tmp"
"// Gerado pela compilação a partir de ${ENTRADA}: não editar.
#include <cstddef>

namespace zafo::ponte::embutido {
extern const unsigned char ${SIMBOLO}[];
extern const std::size_t ${SIMBOLO}_tamanho;
const unsigned char ${SIMBOLO}[] = {
${corpo}};
const std::size_t ${SIMBOLO}_tamanho = ${tamanho};
} // namespace zafo::ponte::embutido
")
file(RENAME "${SAIDA}.tmp" "${SAIDA}")
