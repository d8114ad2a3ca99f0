// The Win32 engine's web view plug-in, on Microsoft Edge WebView2.
//
// Each view is a child window of the module's area (class kWebView2WindowClass) that fills
// it and follows its size. Initialize creates a WebView2 environment whose user data lives
// under the user's local application data (%LOCALAPPDATA%\Veltrano\WebView2), then the
// controller for that window, its bounds kept to the window's client area in physical pixels
// through resizes and DPI changes.
//
// The SDK's loader, WebView2Loader.dll, ships beside the executable and is loaded from there
// when a view first starts, rather than linked: the program then starts without it, and a
// missing loader is one more reason Initialize gives, like a missing runtime. The loader,
// not this code, finds the installed runtime (its channels, versions and policies).
//
// What the page may do: navigations stay in the view only on the origin of the address
// LoadUrl loaded (scheme, host and port), and requests for new windows never open one;
// the rules are in web_view_rules.h. Everything runs on the UI thread that made the view,
// which must be a single-threaded COM apartment with a message loop.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>

#include "pelko/task_runner.h"
#include "pelko/web_view_plugin.h"

namespace pelko {

inline constexpr wchar_t kWebView2WindowClass[] = L"PELKO_WEBVIEW2";
// The control ids of the missing-runtime notice's buttons, in the view window.
inline constexpr int kNoticePrimaryButtonId = 101;
inline constexpr int kNoticeSecondaryButtonId = 102;

// Where the views keep their browser profile; empty when the folder of local application
// data cannot be found.
std::filesystem::path WebView2UserDataFolder();

class WebView2Provider : public WebViewProvider {
 public:
  // Views go into `area`, which must outlive them; their callbacks run through `uiRunner`.
  WebView2Provider(HWND area, TaskRunner& uiRunner) : area_(area), ui_runner_(uiRunner) {}
  std::unique_ptr<WebView> CreateWebView() override;

 private:
  HWND area_;
  TaskRunner& ui_runner_;
};

}  // namespace pelko
