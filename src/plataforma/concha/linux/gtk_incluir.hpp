#pragma once

// Os cabeçalhos de sistema da janela, num lugar só (vêm como SYSTEM pelo CMake).
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>
