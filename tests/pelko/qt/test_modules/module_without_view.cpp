// A UI module whose entry runs and then reports that it could not start.
#include "pelko/ui_module_context.h"

PELKO_UI_MODULE_EXPORT pelko::UiModule* PelkoUiModuleMain(const pelko::UiModuleContext*) {
  return nullptr;
}
