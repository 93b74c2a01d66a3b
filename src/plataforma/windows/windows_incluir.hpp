#pragma once

// Os cabeçalhos do Windows numa ordem só: winsock2 antes de windows.h, e os
// das partes (shell, DPAPI) depois dele.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <dpapi.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on
