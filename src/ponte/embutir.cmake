# Embute os arquivos da página no executável: os de texto passam pelo gzip na
# compilação; a tabela e os bytes (.incbin) vão num .cpp gerado.

function(zafo_tipo_mime arquivo saida)
  get_filename_component(ext "${arquivo}" LAST_EXT)
  string(TOLOWER "${ext}" ext)
  set(tipos
    ".html=text/html" ".css=text/css" ".js=text/javascript" ".mjs=text/javascript"
    ".json=application/json" ".svg=image/svg+xml" ".png=image/png" ".jpg=image/jpeg"
    ".webp=image/webp" ".ico=image/x-icon" ".woff2=font/woff2" ".txt=text/plain")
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
  set(asm "")
  set(tabela "")
  set(dependencias "")
  set(i 0)
  foreach(par IN LISTS ARGN)
    string(FIND "${par}" "|" pos)
    string(SUBSTRING "${par}" 0 ${pos} origem)
    math(EXPR pos "${pos} + 1")
    string(SUBSTRING "${par}" ${pos} -1 caminho)
    zafo_tipo_mime("${origem}" tipo)
    if(tipo MATCHES "^(text/|application/json|image/svg)")
      set(arquivo "${pasta}/r${i}.gz")
      add_custom_command(OUTPUT "${arquivo}"
        COMMAND gzip -9 -n -c "${origem}" > "${arquivo}"
        DEPENDS "${origem}" VERBATIM)
      set(gzip true)
    else()
      set(arquivo "${origem}")
      set(gzip false)
    endif()
    list(APPEND dependencias "${arquivo}")
    string(APPEND asm "\".balign 16\\n zafo_recurso_${i}_ini:\\n .incbin \\\"${arquivo}\\\"\\n zafo_recurso_${i}_fim:\\n .global zafo_recurso_${i}_ini\\n .global zafo_recurso_${i}_fim\\n\"\n")
    string(APPEND tabela "    {\"${caminho}\", \"${tipo}\", ${gzip}, bytes(zafo_recurso_${i}_ini, zafo_recurso_${i}_fim)},\n")
    string(APPEND externos "extern \"C\" const char zafo_recurso_${i}_ini[];\nextern \"C\" const char zafo_recurso_${i}_fim[];\n")
    math(EXPR i "${i} + 1")
  endforeach()
  set(fonte "${pasta}/recursos_embutidos.cpp")
  file(GENERATE OUTPUT "${fonte}" CONTENT
"// Gerado pela compilação: não editar.
#include \"ponte/recursos.hpp\"

__asm__(\".section .rodata\\n\"
${asm}\".previous\\n\");

${externos}
namespace zafo::ponte {
namespace {
std::string_view bytes(const char* ini, const char* fim) {
    return {ini, static_cast<std::size_t>(fim - ini)};
}
} // namespace

std::span<const Recurso> recursos() {
    static const Recurso tabela[] = {
${tabela}    };
    return tabela;
}

} // namespace zafo::ponte
")
  # Propriedades de fonte valem por pasta: vão para a pasta que define o alvo.
  set_source_files_properties("${fonte}" TARGET_DIRECTORY ${alvo}
    PROPERTIES OBJECT_DEPENDS "${dependencias}" GENERATED TRUE)
  target_sources(${alvo} PRIVATE "${fonte}")
  # Os .gz saem de comandos desta pasta: um alvo daqui os produz antes da biblioteca.
  add_custom_target(${alvo}_recursos DEPENDS ${dependencias})
  add_dependencies(${alvo} ${alvo}_recursos)
endfunction()
