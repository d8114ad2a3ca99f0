#include "studio/shell/studio_module.h"

#include <utility>

#include "studio/shell/desktop_links.h"

namespace veltrano::studio {

StudioModule::StudioModule(const pelko::UiModuleContext& context,
                           StudioHomePageServices services)
    : _registrar(context.registrar),
      _host(context.host),
      _log(services.log),
      _client(std::make_unique<MethodChannelCaptureBackend>(*context.messenger)) {
  pelko::UiHost* host = _host;
  services.onPageReady = [host] {
    if (host != nullptr) host->ReportFirstFrame();
  };
  services.onServerFailed = [this](const std::string& reason) { serverFailed(reason); };
  _state = std::make_unique<StudioHomePageState>(*_client, *context.uiRunner, std::move(services));
  _state->changed = [this] { onStateChanged(); };
  // The web engine takes longest to start, so it starts first, beside the server; the page
  // is loaded when both are ready. Plug-ins are registered after the entry returns, hence
  // the loop's next turn, queued before anything the start-up posts.
  context.uiRunner->PostTask([this, alive = std::weak_ptr<bool>(_alive)] {
    if (!alive.expired()) startView();
  });
  _state->startUp();
}

StudioModule::~StudioModule() {
  _alive.reset();
  _view.reset();
  if (_state) _state->changed = nullptr;
  _state.reset();
  _client.reset();
}

void StudioModule::log(const std::string& line) const {
  if (_log) _log(line);
}

void StudioModule::onStateChanged() {
  if (!_state->_server) return;
  if (_openInBrowserWhenServed) {
    _openInBrowserWhenServed = false;
    _state->openExternalUrl(_state->_server->appUrl());
  }
  loadAppWhenReady();
}

bool StudioModule::createView() {
  pelko::Plugin* plugin =
      _registrar == nullptr ? nullptr : _registrar->PluginNamed(pelko::WebViewProvider::kName);
  if (plugin == nullptr) {
    log("Studio: the engine offers no web view (" + std::string(pelko::WebViewProvider::kName) +
        "); nothing can be shown");
    return false;
  }
  // The engine registered its provider under this name; the host and the module share the
  // interface, not the type information, so the cast is static.
  _view = static_cast<pelko::WebViewProvider*>(plugin)->CreateWebView();
  if (!_view) {
    log("Studio: the engine made no web view");
    return false;
  }
  // Pages never get a window of their own: links they open go to the system browser, and
  // the host decides which addresses it opens at all.
  _view->SetNewWindowHandler([this](const std::string& url) { _state->openExternalUrl(url); });
  return true;
}

void StudioModule::startView() {
  if (!createView()) return;
  // Each step's answer comes later on the loop, and never once the view is gone; the view
  // goes before everything the callbacks use.
  _view->Initialize([this](const std::string& error) {
    if (!error.empty()) return showMissingRuntime(error);
    // Before the first load, so the window never flashes white.
    _view->SetBackgroundColor(kPageBackground, [this](const std::string& error) {
      if (!error.empty()) return showMissingRuntime(error);
      _viewReady = true;
      if (_serverFailure) {
        return showMissingRuntime("the studio server could not start: " + *_serverFailure);
      }
      loadAppWhenReady();
    });
  });
}

void StudioModule::loadAppWhenReady() {
  if (!_viewReady || _appLoaded || !_state->_server) return;
  _appLoaded = true;
  _view->LoadUrl(_state->_server->appUrl(), [this](const std::string& error) {
    if (!error.empty()) showMissingRuntime(error);
  });
}

void StudioModule::showMissingRuntime(const std::string& reason) {
  log("Studio: the web view cannot show the studio: " + reason);
  // The page's colour first, so the native state matches the page it stands in for; it is
  // shown whether or not the colour could be set.
  _view->SetBackgroundColor(kPageBackground, [this, reason](const std::string&) {
    const DesktopCopy& texts = _state->_t();
    pelko::MissingRuntimeNotice notice;
    notice.title = texts.webviewInitFailed;
    notice.detail = reason;
    notice.primaryLabel = texts.installWebview;
    notice.onPrimary = [this] { _state->openLink("installWebview"); };
    notice.secondaryLabel = texts.useSystemBrowser;
    // The whole app works in the default browser too: the same address, token included,
    // so the user can still record while the web view is missing. Without a server there
    // is no address to open, and the online studio is the next best.
    notice.onSecondary = [this] {
      if (_state->_server) {
        _state->openExternalUrl(_state->_server->appUrl());
      } else if (_serverFailure) {
        _state->openLink("webStudio");
      } else {
        // The runtime was found missing before the server finished starting.
        _openInBrowserWhenServed = true;
      }
    };
    _view->ShowMissingRuntime(std::move(notice));
    // The native state is the module's screen now: the window may show it.
    if (_host != nullptr) _host->ReportFirstFrame();
  });
}

void StudioModule::serverFailed(const std::string& reason) {
  // Without a server there is no page to load; the view says so once it can.
  _serverFailure = reason;
  if (_openInBrowserWhenServed) {
    _openInBrowserWhenServed = false;
    _state->openLink("webStudio");
  }
  if (_viewReady && !_appLoaded) {
    showMissingRuntime("the studio server could not start: " + reason);
  }
}

}  // namespace veltrano::studio
