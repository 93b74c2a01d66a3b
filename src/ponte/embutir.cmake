# Embute os arquivos da página no executável: os de texto passam pelo gzip na
# compilação; cada arquivo vira um arranjo C++ num .cpp gerado, e uma tabela
# junta todos. Nada depende do formato de objeto (ELF ou PE).

set(ZAFO_EMBUTIR_ARQUIVO ${CMAKE_CURRENT_LIST_DIR}/embutir_arquivo.cmake)

function(zafo_tipo_mime arquivo saida)
  get_filename_component(ext "${arquivo}" LAST_EXT)
  string(TOLOWER "${ext}" ext)
  set(tipos
    ".html=text/html" ".css=text/css" ".js=text/javascript" ".mjs=text/javascript"
    ".json=application/json" ".svg=image/svg+xml" ".png=image/png" ".jpg=image/jpeg"
    ".webp=image/webp" ".ico=image/x-icon" ".woff2=font/woff2" ".txt=text/plain"
    ".md=text/markdown")
  set(tipo "application/octet-stream")
  foreach(par IN LISTS tipos)
    string(FIND "${par}" "=" pos)
    string(SUBSTRING "${par}" 0 ${pos} e)
    if(e STREQUAL ext)
      math(EXPR pos "${pos} + 1")
      string(SUBSTRING "${par}" ${pos} -1 tipo)
    endif()
  endforeach()
  # O ";" não pode entrar na lista acima: é o separador de listas do CMake.
  if(tipo MATCHES "^text/")
    string(APPEND tipo "; charset=utf-8")
  endif()
  set(${saida} "${tipo}" PARENT_SCOPE)
endfunction()

# zafo_embutir_recursos(ALVO PASTA_GERADA PARES...) com pares "origem|/caminho"
function(zafo_embutir_recursos alvo pasta)
  set(tabela "")
  set(externos "")
  set(fontes "")
  set(i 0)
  foreach(par IN LISTS ARGN)
    string(FIND "${par}" "|" pos)
    string(SUBSTRING "${par}" 0 ${pos} origem)
    math(EXPR pos "${pos} + 1")
    string(SUBSTRING "${par}" ${pos} -1 caminho)
    zafo_tipo_mime("${origem}" tipo)
    set(simbolo "recurso_${i}")
    set(fonte "${pasta}/${simbolo}.cpp")
    if(tipo MATCHES "^(text/|application/json|image/svg)")
      set(arquivo "${pasta}/${simbolo}.gz")
      add_custom_command(OUTPUT "${arquivo}"
        COMMAND gzip -9 -n -c "${origem}" > "${arquivo}"
        DEPENDS "${origem}" VERBATIM)
      set(gzip true)
    else()
      set(arquivo "${origem}")
      set(gzip false)
    endif()
    add_custom_command(OUTPUT "${fonte}"
      COMMAND ${CMAKE_COMMAND} -DENTRADA=${arquivo} -DSAIDA=${fonte} -DSIMBOLO=${simbolo}
              -P ${ZAFO_EMBUTIR_ARQUIVO}
      DEPENDS "${arquivo}" ${ZAFO_EMBUTIR_ARQUIVO} VERBATIM)
    list(APPEND fontes "${fonte}")
    string(APPEND externos "extern const unsigned char ${simbolo}[];\nextern const std::size_t ${simbolo}_tamanho;\n")
    string(APPEND tabela "    {\"${caminho}\", \"${tipo}\", ${gzip}, bytes(${simbolo}, ${simbolo}_tamanho)},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  set(tabela_fonte "${pasta}/recursos_embutidos.cpp")
  file(GENERATE OUTPUT "${tabela_fonte}" CONTENT
"// Gerado pela compilação: não editar.
#include \"ponte/recursos.hpp\"

#include <cstddef>

namespace zafo::ponte {
namespace embutido {
${externos}} // namespace embutido

namespace {
std::string_view bytes(const unsigned char* dados, std::size_t tamanho) {
    return {reinterpret_cast<const char*>(dados), tamanho};
}
} // namespace

std::span<const Recurso> recursos() {
    using namespace embutido;
    static const Recurso tabela[] = {
${tabela}    };
    return tabela;
}

} // namespace zafo::ponte
")
  target_sources(${alvo} PRIVATE "${tabela_fonte}" ${fontes})
endfunction()
