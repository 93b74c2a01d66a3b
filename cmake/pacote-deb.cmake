# O pacote .deb (cpack -G DEB na pasta de compilação): o programa em
# /usr/bin, a entrada do menu e o ícone; as dependências vêm do
# dpkg-shlibdeps. Numa pasta do sistema o programa não troca a si mesmo: as
# versões novas chegam pelo gerenciador de pacotes.
install(TARGETS zafo-player RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/pacotes/linux/br.com.zafo.player.desktop
        DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/ui/assets/icone.svg
        DESTINATION share/icons/hicolor/scalable/apps RENAME br.com.zafo.player.svg)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zafo-player)
set(CPACK_PACKAGE_VENDOR "Zafo")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Player da rádio da loja")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Zafo <suporte@zafo.com.br>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# O som da página passa pelo GStreamer do WebKitGTK. A janela vai embutida no
# executável como módulo carregado só quando abre, então o dpkg-shlibdeps não
# vê as bibliotecas dela: ficam declaradas aqui.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, libgtk-3-0, libwebkit2gtk-4.1-0, libayatana-appindicator3-1, libsqlite3-0")
set(CPACK_STRIP_FILES ON)
include(CPack)
