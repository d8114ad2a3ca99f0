// The UI module: the capture client on the channel "quorvel/capture", the recording
// workflow on the UI's loop, and one web view showing the studio's web app from the
// workflow's own server. The module draws nothing itself; when the web view cannot start
// (or there is no server to show), the engine draws the missing-runtime state natively
// with the module's texts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pelko/ui_module_context.h"
#include "pelko/web_view_plugin.h"
#include "studio/shell/method_channel_capture_backend.h"
#include "studio/shell/studio_home_page_state.h"

namespace veltrano::studio {

// What the view shows wherever the page has not drawn yet: the page's own background.
inline constexpr std::uint32_t kPageBackground = 0xFF090C12;

class StudioModule : public pelko::UiModule {
 public:
  // `context` and what it points to outlive the module (the engine's promise). The module
  // sets the services' page-ready report itself; `services` brings the rest (the log).
  StudioModule(const pelko::UiModuleContext& context, StudioHomePageServices services);
  // The web view first (its callbacks use the state), then the state (which stops the
  // server), then the client.
  ~StudioModule() override;

  StudioModule(const StudioModule&) = delete;
  StudioModule& operator=(const StudioModule&) = delete;

  StudioHomePageState& state() { return *_state; }
  // The view, from the loop's first turn after the entry (nullptr before, and without a
  // web view plug-in).
  pelko::WebView* webView() { return _view.get(); }

 private:
  void onStateChanged();
  // Makes the view; nullptr (logged) when the engine offers none.
  bool createView();
  // Makes and starts the view; the app is loaded into it once the server runs too.
  void startView();
  void loadAppWhenReady();
  // The web view could not start or load: the native state with the reason.
  void showMissingRuntime(const std::string& reason);
  void serverFailed(const std::string& reason);
  void log(const std::string& line) const;

  pelko::PluginRegistrar* _registrar;
  pelko::UiHost* _host;
  std::function<void(const std::string&)> _log;
  std::unique_ptr<MethodChannelCaptureBackend> _client;
  std::unique_ptr<StudioHomePageState> _state;
  std::unique_ptr<pelko::WebView> _view;
  // Set once the view has started and has the page's colour.
  bool _viewReady = false;
  bool _appLoaded = false;
  // Why the server could not start, once it could not.
  std::optional<std::string> _serverFailure;
  // "Use the system browser" was chosen while the server was still starting.
  bool _openInBrowserWhenServed = false;
  // Tasks posted to the loop run only while the module exists.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace veltrano::studio
