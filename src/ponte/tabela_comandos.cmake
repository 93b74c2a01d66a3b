# Escreve a tabela de comandos da página (comandos.json) como arranjos
# constexpr em C++ (cmake -P): o núcleo não lê arquivo nenhum para isso em
# tempo de execução.
#   -DENTRADA=comandos.json -DSAIDA=arquivo.cpp
# Aqui só a forma de cada entrada; nomes repetidos, tipos sem conferência e
# comandos sem registro são os problemas do catálogo (Catalogo::problemas).
file(READ "${ENTRADA}" json)

function(falhar texto)
  message(FATAL_ERROR "${ENTRADA}: ${texto}")
endfunction()

# ler(VARIAVEL CAMINHO...): o valor no caminho, ou falha dizendo onde.
function(ler saida)
  string(JSON valor ERROR_VARIABLE erro GET "${json}" ${ARGN})
  if(erro)
    string(REPLACE ";" "." onde "${ARGN}")
    falhar("${onde}: ${erro}")
  endif()
  set(${saida} "${valor}" PARENT_SCOPE)
endfunction()

# tamanho(VARIAVEL CAMINHO...): o tamanho do arranjo no caminho.
function(tamanho saida)
  string(JSON tipo ERROR_VARIABLE erro TYPE "${json}" ${ARGN})
  if(erro OR NOT tipo STREQUAL "ARRAY")
    string(REPLACE ";" "." onde "${ARGN}")
    if(onde STREQUAL "")
      set(onde "a tabela")
    endif()
    falhar("${onde} deveria ser um arranjo")
  endif()
  string(JSON n LENGTH "${json}" ${ARGN})
  set(${saida} ${n} PARENT_SCOPE)
endfunction()

# Os nomes entram em literais C++ e em caminhos /ipc/: só letras, dígitos e _.
function(conferir_nome valor onde)
  if(NOT valor MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    falhar("${onde}: \"${valor}\" não é um nome (letras, dígitos e _)")
  endif()
endfunction()

tamanho(n_comandos)
if(n_comandos EQUAL 0)
  falhar("nenhum comando")
endif()
set(arranjos "")
set(linhas "")
math(EXPR ultimo "${n_comandos} - 1")
foreach(i RANGE ${ultimo})
  ler(nome ${i} nome)
  conferir_nome("${nome}" "entrada ${i}")
  ler(onde ${i} onde)
  if(onde STREQUAL "principal")
    set(onde_cpp "Onde::Principal")
  elseif(onde STREQUAL "assincrono")
    set(onde_cpp "Onde::Assincrono")
  elseif(onde STREQUAL "faixas")
    set(onde_cpp "Onde::Faixas")
  else()
    falhar("${nome}: onde \"${onde}\" não é principal, assincrono nem faixas")
  endif()
  tamanho(n_argumentos ${i} argumentos)
  set(argumentos "{}")
  if(n_argumentos GREATER 0)
    set(itens "")
    math(EXPR ultimo_argumento "${n_argumentos} - 1")
    foreach(j RANGE ${ultimo_argumento})
      ler(argumento ${i} argumentos ${j} nome)
      conferir_nome("${argumento}" "${nome}, argumento ${j}")
      ler(tipo ${i} argumentos ${j} tipo)
      conferir_nome("${tipo}" "${nome}, tipo de ${argumento}")
      string(APPEND itens "{\"${argumento}\", \"${tipo}\"}, ")
    endforeach()
    string(APPEND arranjos "constexpr ArgumentoDescrito argumentos_${i}[] = {${itens}};\n")
    set(argumentos "argumentos_${i}")
  endif()
  string(APPEND linhas "    {\"${nome}\", ${onde_cpp}, ${argumentos}},\n")
endforeach()

file(WRITE "${SAIDA}.tmp"
"// Gerado pela compilação a partir de ${ENTRADA}: não editar.
#include \"ponte/catalogo.hpp\"

namespace zafo::ponte {
namespace {

${arranjos}
constexpr ComandoDescrito tabela[] = {
${linhas}};

} // namespace

std::span<const ComandoDescrito> comandos_da_pagina() { return tabela; }

} // namespace zafo::ponte
")
file(RENAME "${SAIDA}.tmp" "${SAIDA}")
