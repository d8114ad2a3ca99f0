// The embedded web view as a Qt Widgets module sees it: the display surface is a QWidget
// the module places itself. The toolkit-free module uses pelko/web_view_plugin.h instead.
// TODO(transition): delete once the UI module is toolkit-free (with pelko/qt/ui_module.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pelko/qt/ui_module.h"

class QWidget;

namespace pelko {

// One web view. Each asynchronous step calls `done` exactly once, later, on the UI's loop:
// with an empty text on success, or with the reason it failed. Destroying the controller
// releases the view; a `done` still pending is then never called.
class WebViewController {
 public:
  using Done = std::function<void(const std::string& error)>;

  virtual ~WebViewController() = default;

  // Starts the web engine for this view. Fails when the engine's runtime is missing.
  virtual void Initialize(Done done) = 0;
  virtual void SetBackgroundColor(uint32_t argb, Done done) = 0;
  // Pages that ask for a new window (window.open, target="_blank") get none.
  virtual void RefusePopupWindows(Done done) = 0;
  // Starts showing `url`; fails only for an address that cannot be navigated to.
  virtual void LoadUrl(const std::string& url, Done done) = 0;
  virtual void Reload() = 0;
  // The display surface, owned by the controller; valid after Initialize succeeded.
  virtual QWidget* Widget() = 0;
};

class WebViewPlugin : public Plugin {
 public:
  // Not "pelko/web_view": that name is the toolkit-free plug-in's.
  static constexpr const char* kName = "pelko/qt_widget_web_view";
  virtual std::unique_ptr<WebViewController> CreateController() = 0;
};

}  // namespace pelko
