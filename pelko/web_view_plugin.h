// The embedded web view, offered to the UI module as a plug-in under "pelko/web_view". The
// module sees only this interface, no toolkit: the engine decides what renders the pages
// (QtWebEngine on Linux, WebView2 on Windows) and where the view goes (it fills the module's
// area of the host window).
//
// A missing web runtime is the one state the module cannot show as a page. The engine
// draws it natively instead (ShowMissingRuntime), with the texts and buttons the module
// gives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pelko/ui_module_context.h"

namespace pelko {

// What the missing-runtime state shows: a warning symbol, `title` in bold, `detail` (the
// error text) small and grey, and two buttons. Texts are UTF-8.
struct MissingRuntimeNotice {
  std::string title;
  std::string detail;
  std::string primaryLabel;
  std::function<void()> onPrimary;
  std::string secondaryLabel;
  std::function<void()> onSecondary;
};

// One web view. Each asynchronous step calls `done` exactly once, later, on the UI's loop:
// with an empty text on success, or with the reason it failed. Destroying the view releases
// it; a `done` still pending is then never called.
class WebView {
 public:
  using Done = std::function<void(const std::string& error)>;
  // Gets the address a page asked to open in a new window (window.open, target="_blank").
  using NewWindowHandler = std::function<void(const std::string& url)>;

  virtual ~WebView() = default;

  // Starts the web engine for this view. Fails with a one-line reason when the engine's
  // runtime is missing; the view then shows nothing until ShowMissingRuntime.
  virtual void Initialize(Done done) = 0;
  // The colour (0xAARRGGBB) shown wherever the page has not drawn. Set it before the first
  // load, so the view never flashes white.
  virtual void SetBackgroundColor(uint32_t argb, Done done) = 0;
  // Starts showing `url`; fails only for an address that cannot be navigated to (what the
  // address then gives, an error page included, shows in the view as in a browser).
  virtual void LoadUrl(const std::string& url, Done done) = 0;
  virtual void Reload() = 0;
  // Pages never get a new view: the address they asked for goes to `handler` instead (the
  // module hands it to the system browser through the host's link rules). Without a
  // handler the request is dropped. May be set at any time.
  virtual void SetNewWindowHandler(NewWindowHandler handler) = 0;
  // Replaces the page (or nothing, after a failed Initialize) with the missing-runtime
  // state. The buttons call back on the UI's loop for as long as the view exists.
  virtual void ShowMissingRuntime(MissingRuntimeNotice notice) = 0;
};

class WebViewProvider : public Plugin {
 public:
  static constexpr const char* kName = "pelko/web_view";
  // A view filling the module's area; a later one covers an earlier one until that goes.
  virtual std::unique_ptr<WebView> CreateWebView() = 0;
};

}  // namespace pelko
