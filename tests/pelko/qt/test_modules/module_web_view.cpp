// A toolkit-free UI module whose one screen is a web view, as the real module's is. It
// links no toolkit: everything it shows goes through the "pelko/web_view" plug-in. Driven
// from the host end of the channel "test/web_view":
//   "show" {"url", "background"}  makes the view: Initialize, SetBackgroundColor, LoadUrl,
//       in that order, answering true; or, when Initialize fails, shows the missing-runtime
//       state with that failure as its detail and answers the error "INIT_FAILED";
//   "pageDrawn"  the page has painted (the test's server heard it): reports the first
//       frame to the engine.
// It calls the host end back with "newWindow" {"url"} for each page that asked for a new
// window, and "button" {"which"} ("primary", "secondary") for each missing-runtime button.
#include <cstdint>
#include <memory>
#include <string>

#include "pelko/method_channel.h"
#include "pelko/ui_module_context.h"
#include "pelko/web_view_plugin.h"

namespace {

class WebViewModule : public pelko::UiModule {
 public:
  explicit WebViewModule(const pelko::UiModuleContext& context)
      : registrar_(context.registrar), host_(context.host),
        channel_(*context.messenger, "test/web_view") {
    channel_.SetMethodCallHandler(
        [this](const pelko::MethodCall& call, std::unique_ptr<pelko::MethodResult> result) {
          if (call.method == "show") {
            Show(call.arguments, std::shared_ptr<pelko::MethodResult>(result.release()));
          } else if (call.method == "pageDrawn") {
            host_->ReportFirstFrame();
            result->Success(true);
          } else {
            result->NotImplemented();
          }
        });
  }

  ~WebViewModule() override { view_.reset(); }

 private:
  void Show(const pelko::EncodableValue& arguments, std::shared_ptr<pelko::MethodResult> result) {
    auto* provider = static_cast<pelko::WebViewProvider*>(
        registrar_->PluginNamed(pelko::WebViewProvider::kName));
    const pelko::EncodableValue* url = arguments.Find("url");
    const pelko::EncodableValue* background = arguments.Find("background");
    if (provider == nullptr || url == nullptr || background == nullptr) {
      result->Error("BAD_SET_UP", provider == nullptr ? "no web view plug-in" : "arguments");
      return;
    }
    view_ = provider->CreateWebView();
    view_->SetNewWindowHandler([this](const std::string& address) {
      channel_.InvokeMethod("newWindow", pelko::EncodableMap{{"url", address}});
    });
    const std::string address = url->As<std::string>();
    const auto argb = static_cast<uint32_t>(background->AsInteger().value_or(0));
    view_->Initialize([this, result, address, argb](const std::string& error) {
      if (!error.empty()) {
        pelko::MissingRuntimeNotice notice;
        notice.title = "The web runtime is missing";
        notice.detail = error;
        notice.primaryLabel = "Download";
        notice.onPrimary = [this] { Pressed("primary"); };
        notice.secondaryLabel = "Open in browser";
        notice.onSecondary = [this] { Pressed("secondary"); };
        view_->ShowMissingRuntime(std::move(notice));
        result->Error("INIT_FAILED", error);
        return;
      }
      view_->SetBackgroundColor(argb, [this, result, address](const std::string& colourError) {
        if (!colourError.empty()) return result->Error("COLOUR_FAILED", colourError);
        view_->LoadUrl(address, [result](const std::string& loadError) {
          if (!loadError.empty()) return result->Error("LOAD_FAILED", loadError);
          result->Success(true);
        });
      });
    });
  }

  void Pressed(const char* which) {
    channel_.InvokeMethod("button", pelko::EncodableMap{{"which", std::string(which)}});
  }

  pelko::PluginRegistrar* registrar_;
  pelko::UiHost* host_;
  pelko::MethodChannel channel_;
  std::unique_ptr<pelko::WebView> view_;
};

}  // namespace

PELKO_UI_MODULE_EXPORT pelko::UiModule* PelkoUiModuleMain(const pelko::UiModuleContext* context) {
  if (context == nullptr || context->messenger == nullptr || context->host == nullptr) {
    return nullptr;
  }
  return new WebViewModule(*context);
}
