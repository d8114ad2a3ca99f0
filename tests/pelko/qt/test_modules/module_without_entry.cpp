// A loadable UI module that exports a function under a near miss of the entry's name, so
// the engine must find the library yet refuse it for want of its entry point.
#include "pelko/ui_module_context.h"

PELKO_UI_MODULE_EXPORT pelko::UiModule* pelkoUiModuleMain(const pelko::UiModuleContext*) {
  return nullptr;
}
