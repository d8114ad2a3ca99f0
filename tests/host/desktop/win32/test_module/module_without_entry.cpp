// A library that is not a UI module: it exports something, but not the entry point.
#include "pelko/win32/win32_ui_module.h"

PELKO_UI_MODULE_EXPORT int VeltranoSomethingElse() { return 1; }
