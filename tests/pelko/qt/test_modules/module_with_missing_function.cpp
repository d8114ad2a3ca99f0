// A UI module built against a function that no library provides, as a module built
// against a newer program would be. The entry would call it; it must never get that far.
#include "pelko/ui_module_context.h"

extern "C" void pelko_test_function_nobody_provides();

PELKO_UI_MODULE_EXPORT pelko::UiModule* PelkoUiModuleMain(const pelko::UiModuleContext*) {
  pelko_test_function_nobody_provides();
  return nullptr;
}
