// The Qt UI module's entry point. The embedding contract itself (messenger, plug-in
// registrar, arguments) is toolkit-free and lives in pelko/ui_module_context.h.
#pragma once

#include "pelko/ui_module_context.h"

class QWidget;

namespace pelko {

// The entry's type. It builds the module's root widget, parentless; the engine takes
// ownership. Returning nullptr means the module could not make its view.
using UiModuleEntry = QWidget* (*)(const UiModuleContext* context);

}  // namespace pelko
