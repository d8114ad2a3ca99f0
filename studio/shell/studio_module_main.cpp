// The entry the UI engine calls when it loads data/app.so: the module with its log going
// to the program's shared log file.
#include <memory>

#include "log/log.h"
#include "pelko/ui_module_context.h"
#include "studio/data/kettu_storage.h"
#include "studio/shell/studio_module.h"

PELKO_UI_MODULE_EXPORT pelko::UiModule* PelkoUiModuleMain(const pelko::UiModuleContext* context) {
  if (context == nullptr || context->messenger == nullptr || context->uiRunner == nullptr) {
    return nullptr;
  }
  veltrano::studio::StudioHomePageServices services;
  services.earlierRootDirs = [] { return veltrano::studio::KettuStorage::earlierRootDirs(); };
  services.log = [](const std::string& line) { veltrano::logging::WriteLogLine(line); };
  // The studio server reports what it cannot answer for (a failing saved-callback) here.
  services.serverOptions.log = [](const std::string& line) {
    veltrano::logging::WriteLogLine("Studio server: " + line);
  };
  return new veltrano::studio::StudioModule(*context, std::move(services));
}
