// A UI module whose entry cannot start: it returns no module.
#include "pelko/win32/win32_ui_module.h"

PELKO_UI_MODULE_EXPORT pelko::UiModule* PelkoUiModuleMain(const pelko::UiModuleContext*) {
  return nullptr;
}
