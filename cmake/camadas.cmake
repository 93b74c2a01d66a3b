# As camadas do núcleo e o que cada uma pode usar vêm de src/camadas.txt, a
# tabela que scripts/conferir-camadas também lê. Cada alvo de camada enxerga
# só as pastas da sua linha, por uma vista em build/camadas/<camada>/ feita de
# atalhos: o compilador recusa o que a tabela recusa.
set(ZAFO_TABELA_CAMADAS ${PROJECT_SOURCE_DIR}/src/camadas.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZAFO_TABELA_CAMADAS})
file(STRINGS ${ZAFO_TABELA_CAMADAS} zafo_linhas_camadas REGEX "^[^#]")
set(ZAFO_CAMADAS)
foreach(linha IN LISTS zafo_linhas_camadas)
  string(STRIP "${linha}" linha)
  string(REGEX REPLACE "[ \t]+" ";" campos "${linha}")
  list(POP_FRONT campos camada)
  list(APPEND ZAFO_CAMADAS ${camada})
  set(ZAFO_USOS_${camada} ${campos})
endforeach()

# Os cabeçalhos de todas as camadas, para quem está fora delas (testes,
# medições, ferramentas).
add_library(zafo_cabecalhos INTERFACE)
target_include_directories(zafo_cabecalhos INTERFACE ${PROJECT_SOURCE_DIR}/src ${ZAFO_GERADO})

# Monta a vista de `camada` e devolve a pasta dela em `saida`. Uma camada
# aninhada noutra (plataforma/concha) fica fora da vista da de fora: a pasta
# de fora entra arquivo por arquivo.
function(zafo_vista_camada camada saida)
  if(NOT camada IN_LIST ZAFO_CAMADAS)
    message(FATAL_ERROR "src/${camada} não está em src/camadas.txt")
  endif()
  set(vista ${PROJECT_BINARY_DIR}/camadas/${camada})
  file(REMOVE_RECURSE ${vista})
  foreach(visivel IN LISTS camada ZAFO_USOS_${camada})
    set(aninhadas)
    foreach(outra IN LISTS ZAFO_CAMADAS)
      if(outra MATCHES "^${visivel}/")
        list(APPEND aninhadas ${outra})
      endif()
    endforeach()
    set(origem ${PROJECT_SOURCE_DIR}/src/${visivel})
    if(aninhadas)
      file(MAKE_DIRECTORY ${vista}/${visivel})
      file(GLOB filhos CONFIGURE_DEPENDS RELATIVE ${origem} ${origem}/*)
      foreach(filho IN LISTS filhos)
        if(NOT "${visivel}/${filho}" IN_LIST aninhadas)
          file(CREATE_LINK ${origem}/${filho} ${vista}/${visivel}/${filho} SYMBOLIC)
        endif()
      endforeach()
    else()
      get_filename_component(pai ${vista}/${visivel} DIRECTORY)
      file(MAKE_DIRECTORY ${pai})
      file(CREATE_LINK ${origem} ${vista}/${visivel} SYMBOLIC)
    endif()
  endforeach()
  set(${saida} ${vista} PARENT_SCOPE)
endfunction()

# `alvo` compila com a vista de `camada` (e os gerados, só de base).
function(zafo_enxergar alvo camada)
  zafo_vista_camada(${camada} vista)
  target_include_directories(${alvo} PRIVATE ${vista} ${ZAFO_GERADO})
endfunction()

# zafo_camada(NOME): a biblioteca estática da camada da pasta corrente.
function(zafo_camada nome)
  file(RELATIVE_PATH camada ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  add_library(${nome} STATIC)
  zafo_enxergar(${nome} ${camada})
endfunction()
