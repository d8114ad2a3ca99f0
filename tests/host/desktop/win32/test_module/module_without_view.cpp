// A UI module whose entry cannot make its view.
#include "pelko/win32/win32_ui_module.h"

PELKO_UI_MODULE_EXPORT pelko::NativeWindow PelkoUiModuleMain(const pelko::UiModuleContext*) {
  return 0;
}
