// The web view plug-in on QtWebEngine.
#pragma once

#include <functional>
#include <memory>

#include "pelko/qt/web_view_plugin.h"

namespace pelko {

class QtWebViewPlugin : public WebViewPlugin {
 public:
  // `runtimePresent` is asked at each Initialize, so a missing QtWebEngine helper process
  // is reported as a failed start instead of a page that never draws.
  explicit QtWebViewPlugin(std::function<bool()> runtimePresent);
  std::unique_ptr<WebViewController> CreateController() override;

 private:
  std::function<bool()> runtime_present_;
};

// Sets up what QtWebEngine needs before the application object exists: shared OpenGL
// contexts, windows composed through OpenGL from the start (so adding a web view never
// re-creates the window), and no Chromium sandbox when the process runs as root, where
// Chromium refuses it. Returns true when it turned the sandbox off.
bool PrepareWebEngineProcess();

}  // namespace pelko
