// The entry of a UI module that is a Qt Widgets program, loaded by the Qt engine while the
// program moves to the toolkit-free module of pelko/ui_module_context.h. The engine looks
// for this entry only when the module has no PelkoUiModuleMain.
// TODO(transition): delete this file, and the engine's fallback to it, once the UI module
// exports PelkoUiModuleMain.
#pragma once

#include "pelko/ui_module_context.h"

class QWidget;

namespace pelko {

// It builds the module's root widget, parentless; the engine takes ownership and destroys
// it before it takes the messenger away. Returning nullptr means the module could not make
// its view. The context's `uiRunner` and `host` are set but such a module needs neither:
// its first frame is its widget's first paint.
using QtWidgetModuleEntry = QWidget* (*)(const UiModuleContext* context);

inline constexpr const char* kQtWidgetModuleEntryName = "PelkoQtWidgetModuleMain";

}  // namespace pelko
