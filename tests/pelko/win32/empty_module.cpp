// A UI module that only starts: the WebView2 test loads it through the real Win32 engine to
// reach the web view plug-in the engine registers.
#include "pelko/win32/win32_ui_module.h"

namespace {

class EmptyModule : public pelko::UiModule {};

}  // namespace

PELKO_UI_MODULE_EXPORT pelko::UiModule* PelkoUiModuleMain(const pelko::UiModuleContext*) {
  return new EmptyModule();
}
