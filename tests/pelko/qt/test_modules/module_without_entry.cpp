// A loadable UI module that exports a function under a near miss of the entry's name, so
// the engine must find the library yet refuse it for want of its entry point.
#include <QWidget>

#include "pelko/qt/ui_module.h"

PELKO_UI_MODULE_EXPORT QWidget* pelkoUiModuleMain(const pelko::UiModuleContext*) {
  return new QWidget();
}
