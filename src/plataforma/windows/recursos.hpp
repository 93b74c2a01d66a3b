#pragma once

// Os números dos recursos do executável (zafo-player.rc.in, ao lado), para quem os
// carrega: LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(ZAFO_ICONE_APLICATIVO)).
// Só #define: o compilador de recursos também lê este arquivo.
#define ZAFO_ICONE_APLICATIVO 1
