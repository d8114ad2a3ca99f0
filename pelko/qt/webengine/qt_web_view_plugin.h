// The web view plug-in on QtWebEngine (QtWebViewProvider, under "pelko/web_view"), whose
// views fill the module's area.
//
// The web runtime is QtWebEngine's helper process. Whether it is there is asked at each
// Initialize, so a missing helper is reported as a failed start instead of a page that
// never draws. The host's probe follows QTWEBENGINEPROCESS_PATH, so pointing that variable
// at a file that does not exist shows the missing-runtime state in the real program.
#pragma once

#include <functional>
#include <memory>

#include <QPointer>

#include "pelko/qt/module_area.h"
#include "pelko/web_view_plugin.h"

namespace pelko {

class QtWebViewProvider : public WebViewProvider {
 public:
  // Views go into `area`; `runtimePresent` says whether the helper process is installed.
  QtWebViewProvider(ModuleArea* area, std::function<bool()> runtimePresent);
  std::unique_ptr<WebView> CreateWebView() override;

  // The reason Initialize gives when the runtime is missing.
  static constexpr const char* kMissingRuntimeError =
      "QtWebEngine runtime not found (QtWebEngineProcess is missing)";

 private:
  QPointer<ModuleArea> area_;
  std::function<bool()> runtime_present_;
};

// Sets up what QtWebEngine needs before the application object exists: shared OpenGL
// contexts, windows composed through OpenGL from the start (so adding a web view never
// re-creates the window), and no Chromium sandbox when the process runs as root, where
// Chromium refuses it. Returns true when it turned the sandbox off.
bool PrepareWebEngineProcess();

}  // namespace pelko
