#include "studio/shell/studio_module.h"

#include <utility>

#include "studio/shell/desktop_links.h"

namespace veltrano::studio {

StudioModule::StudioModule(const pelko::UiModuleContext& context,
                           StudioHomePageServices services)
    : registrar_(context.registrar),
      host_(context.host),
      log_(services.log),
      client_(std::make_unique<MethodChannelCaptureBackend>(*context.messenger)) {
  pelko::UiHost* host = host_;
  services.onPageReady = [host] {
    if (host != nullptr) host->ReportFirstFrame();
  };
  services.onServerFailed = [this](const std::string& reason) { serverFailed(reason); };
  state_ = std::make_unique<StudioHomePageState>(*client_, *context.uiRunner, std::move(services));
  state_->changed = [this] { onStateChanged(); };
  state_->startUp();
}

StudioModule::~StudioModule() {
  view_.reset();
  if (state_) state_->changed = nullptr;
  state_.reset();
  client_.reset();
}

void StudioModule::log(const std::string& line) const {
  if (log_) log_(line);
}

void StudioModule::onStateChanged() {
  // The page is loaded from the server, so the view waits for it to run.
  if (viewRequested_ || !state_->_server) return;
  viewRequested_ = true;
  if (createView()) openApp();
}

bool StudioModule::createView() {
  pelko::Plugin* plugin =
      registrar_ == nullptr ? nullptr : registrar_->PluginNamed(pelko::WebViewProvider::kName);
  if (plugin == nullptr) {
    log("Studio: the engine offers no web view (" + std::string(pelko::WebViewProvider::kName) +
        "); nothing can be shown");
    return false;
  }
  // The engine registered its provider under this name; the host and the module share the
  // interface, not the type information, so the cast is static.
  view_ = static_cast<pelko::WebViewProvider*>(plugin)->CreateWebView();
  if (!view_) {
    log("Studio: the engine made no web view");
    return false;
  }
  // Pages never get a window of their own: links they open go to the system browser, and
  // the host decides which addresses it opens at all.
  view_->SetNewWindowHandler([this](const std::string& url) { state_->openExternalUrl(url); });
  return true;
}

void StudioModule::openApp() {
  // Each step's answer comes later on the loop, and never once the view is gone; the view
  // goes before everything the callbacks use.
  view_->Initialize([this](const std::string& error) {
    if (!error.empty()) return showMissingRuntime(error);
    // Before the first load, so the window never flashes white.
    view_->SetBackgroundColor(kPageBackground, [this](const std::string& error) {
      if (!error.empty()) return showMissingRuntime(error);
      if (!state_->_server) return showMissingRuntime("the studio server stopped");
      const std::string url = state_->_server->appUrl();
      view_->LoadUrl(url, [this](const std::string& error) {
        if (!error.empty()) showMissingRuntime(error);
      });
    });
  });
}

void StudioModule::showMissingRuntime(const std::string& reason) {
  log("Studio: the web view cannot show the studio: " + reason);
  // The page's colour first, so the native state matches the page it stands in for; it is
  // shown whether or not the colour could be set.
  view_->SetBackgroundColor(kPageBackground, [this, reason](const std::string&) {
    const DesktopCopy& texts = state_->_t();
    pelko::MissingRuntimeNotice notice;
    notice.title = texts.webviewInitFailed;
    notice.detail = reason;
    notice.primaryLabel = texts.installWebview;
    notice.onPrimary = [this] { state_->openLink("installWebview"); };
    notice.secondaryLabel = texts.useSystemBrowser;
    // The whole app works in the default browser too: the same address, token included,
    // so the user can still record while the web view is missing. Without a server there
    // is no address to open, and the online studio is the next best.
    notice.onSecondary = [this] {
      if (state_->_server) {
        state_->openExternalUrl(state_->_server->appUrl());
      } else {
        state_->openLink("webStudio");
      }
    };
    view_->ShowMissingRuntime(std::move(notice));
    // The native state is the module's screen now: the window may show it.
    if (host_ != nullptr) host_->ReportFirstFrame();
  });
}

void StudioModule::serverFailed(const std::string& reason) {
  if (viewRequested_) return;
  viewRequested_ = true;
  if (createView()) showMissingRuntime("the studio server could not start: " + reason);
}

}  // namespace veltrano::studio
