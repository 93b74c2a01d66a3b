# O ícone do Windows (.ico com 16 a 256 px) feito do ui/assets/icone.svg na
# compilação: rsvg-convert (librsvg2-bin) desenha cada tamanho e o icotool
# (icoutils) junta tudo. Define ZAFO_ICONE com o caminho do .ico.
find_program(ZAFO_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ZAFO_ICOTOOL icotool REQUIRED)

set(ZAFO_ICONE_SVG ${PROJECT_SOURCE_DIR}/ui/assets/icone.svg)
set(ZAFO_ICONE ${CMAKE_BINARY_DIR}/icone/zafo-player.ico)
set(pngs)
set(comandos)
# Até 128 px em bitmap; o de 256 guardado como PNG, que o Windows lê assim.
foreach(lado 16 24 32 48 64 128 256)
  set(png ${CMAKE_BINARY_DIR}/icone/icone-${lado}.png)
  if(lado EQUAL 256)
    set(png_256 ${png})
  else()
    list(APPEND pngs ${png})
  endif()
  list(APPEND comandos COMMAND ${ZAFO_RSVG_CONVERT} -w ${lado} -h ${lado} -o ${png} ${ZAFO_ICONE_SVG})
endforeach()
add_custom_command(
  OUTPUT ${ZAFO_ICONE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icone
  ${comandos}
  COMMAND ${ZAFO_ICOTOOL} -c -o ${ZAFO_ICONE} ${pngs} -r ${png_256}
  DEPENDS ${ZAFO_ICONE_SVG}
  COMMENT "Ícone do Windows a partir de icone.svg"
  VERBATIM)
add_custom_target(zafo_icone DEPENDS ${ZAFO_ICONE})
