# As dependências na compilação para Windows: as bibliotecas estáticas feitas
# por scripts/dependencias-windows (OpenSSL, curl e, só com ZAFO_TESTES,
# GoogleTest na primeira pasta de ZAFO_DEPS_WINDOWS; as de áudio na segunda,
# achadas por src/intensidade), a zlib do mingw-w64 e, só cabeçalhos,
# nlohmann-json, spdlog e fmt dos pacotes do Debian (ligados pelo script em
# include-debian/, sem o resto de /usr/include).
list(LENGTH ZAFO_DEPS_WINDOWS zafo_pastas_windows)
if(zafo_pastas_windows LESS 2)
  message(FATAL_ERROR
    "falta -DZAFO_DEPS_WINDOWS=<as pastas da última linha de scripts/dependencias-windows>")
endif()
list(GET ZAFO_DEPS_WINDOWS 0 zafo_deps_principal)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL CONFIG REQUIRED)
find_package(ZLIB REQUIRED)
if(ZAFO_TESTES)
  find_package(GTest CONFIG REQUIRED)
endif()

# A libcrypto estática usa o soquete e o repositório de certificados do sistema.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32)

set(zafo_cabecalhos_debian ${zafo_deps_principal}/include-debian)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${zafo_cabecalhos_debian})
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${zafo_cabecalhos_debian}
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)
add_library(spdlog::spdlog INTERFACE IMPORTED)
set_target_properties(spdlog::spdlog PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${zafo_cabecalhos_debian}
  INTERFACE_COMPILE_DEFINITIONS SPDLOG_FMT_EXTERNAL
  INTERFACE_LINK_LIBRARIES fmt::fmt)

# As APIs do Windows na forma UTF-16 ("W") por padrão.
add_compile_definitions(UNICODE _UNICODE)
