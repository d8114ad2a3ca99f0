// A UI module whose entry runs and then reports that it could not make its view.
#include <QWidget>

#include "pelko/qt/ui_module.h"

PELKO_UI_MODULE_EXPORT QWidget* PelkoUiModuleMain(const pelko::UiModuleContext*) {
  return nullptr;
}
