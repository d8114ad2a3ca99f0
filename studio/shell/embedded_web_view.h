// The UI module's own view of the embedded web view: the few steps the editor pane needs,
// as awaitable operations that raise the step's failure text. It wraps whatever web view
// plug-in the host registered; without one, starting fails with a clear text.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <QCoroTask>

class QWidget;

namespace pelko {
class PluginRegistrar;
class WebViewController;
}  // namespace pelko

namespace veltrano::studio {

class EmbeddedWebViewError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EmbeddedWebView {
 public:
  virtual ~EmbeddedWebView() = default;
  virtual QCoro::Task<> initialize() = 0;
  virtual QCoro::Task<> setBackgroundColor(std::uint32_t argb) = 0;
  virtual QCoro::Task<> refusePopupWindows() = 0;
  virtual QCoro::Task<> load(std::string url) = 0;
  // Not awaited by the pane: a later load's or a reload's failure shows in the page itself.
  virtual void loadLater(std::string url) = 0;
  virtual void reload() = 0;
  // The display surface; valid once initialize() succeeded.
  virtual QWidget* widget() = 0;
};

// The web view on the plug-in registered under pelko::WebViewPlugin::kName, or one whose
// initialize() fails when the registrar is missing or holds no such plug-in.
std::unique_ptr<EmbeddedWebView> makeEmbeddedWebView(pelko::PluginRegistrar* registrar);

}  // namespace veltrano::studio
