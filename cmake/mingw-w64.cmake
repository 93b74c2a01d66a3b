# Compilação cruzada para Windows x86-64 com o mingw-w64 do Debian (modelo de
# threads posix: std::thread e std::mutex do libstdc++).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZAFO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZAFO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZAFO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ZAFO_MINGW}-windres)

# As bibliotecas do Windows feitas por scripts/dependencias-windows, mais as
# do próprio mingw-w64 (zlib do pacote libz-mingw-w64-dev).
# As pastas vêm por -DZAFO_DEPS_WINDOWS=... (ou pelo ambiente) e valem também
# nas compilações de teste do CMake.
if(NOT ZAFO_DEPS_WINDOWS AND DEFINED ENV{ZAFO_DEPS_WINDOWS})
  set(ZAFO_DEPS_WINDOWS $ENV{ZAFO_DEPS_WINDOWS})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZAFO_DEPS_WINDOWS)
set(CMAKE_FIND_ROOT_PATH ${ZAFO_DEPS_WINDOWS} /usr/${ZAFO_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Um executável só, sem DLLs do compilador ao lado.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)
# Os testes rodam sob o wine64.
# O pacote wine64 do Debian põe o carregador em /usr/lib/wine (o /usr/bin/wine64
# vem do pacote wine).
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(ZAFO_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(ZAFO_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZAFO_WINE64})
  endif()
endif()
