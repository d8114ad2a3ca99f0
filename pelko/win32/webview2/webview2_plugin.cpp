/*
 * Implements the web view plug-in on Windows with WebView2. A WebView2View owns a child window in
 * the module's area and, from Initialize, walks a chain of asynchronous steps: loading the loader
 * DLL from the executable's folder, probing the runtime version, creating the environment, then
 * the controller, with state_ recording how far it got. Each SDK callback and posted task holds a
 * weak copy of life_ and does nothing once the view is destroyed, and each `done` reaches the
 * module through the task runner. Navigations and new-window requests are classified by the rules
 * in web_view_rules.h, and ShowMissingRuntime replaces the controller for good with native
 * controls laid out by LayoutNotice.
 */
#include "pelko/win32/webview2/webview2_plugin.h"

#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>

#include <WebView2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

#include "pelko/win32/executable_folder.h"
#include "pelko/win32/webview2/web_view_rules.h"

namespace pelko {

namespace {

using webview2::NavigationVerdict;
using webview2::NewWindowRoute;

// ---- Small COM helpers: WRL is Microsoft's own, so the few pieces needed are here. ----

// Holds one reference to a COM object.
template <typename T>
class ComRef {
 public:
  // Starts empty; copying is deleted so one reference is never released twice.
  ComRef() = default;
  ~ComRef() { Reset(); }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;

  // Takes a new reference to `object`.
  void Assign(T* object) {
    // AddRef before Reset, so assigning the object already held never drops its count to zero in
    // between.
    if (object != nullptr) object->AddRef();
    Reset();
    object_ = object;
  }
  // Adopts a reference the caller already owns.
  void Attach(T* object) {
    // No AddRef here: used for references handed over already counted, from Handler::Create or
    // get_CoreWebView2.
    Reset();
    object_ = object;
  }
  void Reset() {
    if (object_ != nullptr) object_->Release();
    object_ = nullptr;
  }
  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  // Holds exactly one reference while it is not null.
  T* object_ = nullptr;
};

// A completion or event handler: a COM object whose Invoke calls a function. The interface's
// Invoke signature gives the function's; `kIid` is the interface's id from the SDK header.
template <typename Interface, const IID& kIid, typename Method = decltype(&Interface::Invoke)>
class Handler;

// This specialisation takes the Invoke member-pointer type apart, so Args are the interface's own
// parameters and the function receives them unchanged.
template <typename Interface, const IID& kIid, typename Class, typename... Args>
class Handler<Interface, kIid, HRESULT (STDMETHODCALLTYPE Class::*)(Args...)> final
    : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;

  // Made with one reference, which the caller's ComRef adopts.
  static Interface* Create(Function function) { return new Handler(std::move(function)); }

  // Only IUnknown and the one interface `kIid` names are answered; each success adds a reference
  // the caller must release.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIid)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The count is atomic and the object deletes itself at zero, so the SDK can keep the handler
  // after the caller's ComRef lets go.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // The function's HRESULT goes back to the SDK as the handler's result.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  explicit Handler(Function function) : function_(std::move(function)) {}
  ~Handler() = default;

  // The one reference Create hands out.
  std::atomic<ULONG> references_{1};
  Function function_;
};

// Create and Attach together leave the caller's ComRef holding the single initial reference.
template <typename Interface, const IID& kIid, typename Function>
void MakeHandler(ComRef<Interface>& handler, Function function) {
  handler.Attach(Handler<Interface, kIid>::Create(std::move(function)));
}

// ---- Text ----

std::wstring Widen(const std::string& utf8) {
  // A first call asks for the length, the second converts; a failed length query gives an empty
  // string.
  if (utf8.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
  }
  return wide;
}

// With -1 the length includes the terminating null, so 1 means only the terminator, and the resize
// drops it.
std::string Narrow(const wchar_t* wide) {
  if (wide == nullptr || *wide == L'\0') return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), length, nullptr, nullptr);
  utf8.resize(static_cast<size_t>(length) - 1);
  return utf8;
}

// A string the SDK allocated with CoTaskMemAlloc, as UTF-8, freed.
std::string TakeString(LPWSTR text) {
  // Converted before the free; a null text is not freed.
  std::string utf8 = Narrow(text);
  if (text != nullptr) CoTaskMemFree(text);
  return utf8;
}

// "0x80070002 (The system cannot find the file specified.)", on one line.
std::string ErrorText(HRESULT result) {
  // "0x%08lX" writes 10 characters and a null, well within 16.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  std::string text = code;
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and writes its address
  // through the buffer argument, hence the cast of `&buffer`; LocalFree releases it below.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length > 0 && buffer != nullptr) {
    std::string message = Narrow(buffer);
    for (char& c : message) {
      // The system's messages end in a line break; it becomes spaces, trimmed from the end, so the
      // text stays on one line.
      if (c == '\r' || c == '\n') c = ' ';
    }
    while (!message.empty() && message.back() == ' ') message.pop_back();
    if (!message.empty()) text += " (" + message + ")";
  }
  if (buffer != nullptr) LocalFree(buffer);
  return text;
}

// ---- The loader ----


struct Loader {
  // Both entry points are usable exactly when `error` is empty.
  decltype(&CreateCoreWebView2EnvironmentWithOptions) createEnvironment = nullptr;
  decltype(&GetAvailableCoreWebView2BrowserVersionString) browserVersion = nullptr;
  std::string error;
};

template <typename Function>
Function Procedure(HMODULE module, const char* name) {
  // Converted through void* to turn the untyped procedure address into the typed pointer.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Loaded once, from the executable's folder only, and kept for the process's life.
const Loader& WebView2Loader() {
  // A function-local static, so the load runs once, under the language's guarantee for concurrent
  // first calls, and the DLL is never freed.
  static const Loader loader = [] {
    Loader result;
    const std::filesystem::path path = ExecutableFolder() / L"WebView2Loader.dll";
    DWORD previousMode = 0;
    // Suppresses the system's error dialogs for this one load; the previous mode is restored right
    // after.
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    // With a full path, LOAD_WITH_ALTERED_SEARCH_PATH resolves the DLL's own dependencies from its
    // folder first.
    const HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    // Read at once, before SetThreadErrorMode can change the thread's last error.
    const DWORD loadError = GetLastError();
    SetThreadErrorMode(previousMode, nullptr);
    // Converted through u8string so the path shows in the error as UTF-8 bytes.
    const std::u8string shown = path.u8string();
    const std::string pathText(shown.begin(), shown.end());
    if (module == nullptr) {
      result.error = "the WebView2 loader could not be loaded: " + pathText + ": " +
                     ErrorText(HRESULT_FROM_WIN32(loadError));
      return result;
    }
    result.createEnvironment = Procedure<decltype(result.createEnvironment)>(
        module, "CreateCoreWebView2EnvironmentWithOptions");
    result.browserVersion = Procedure<decltype(result.browserVersion)>(
        module, "GetAvailableCoreWebView2BrowserVersionString");
    // Either entry point missing makes the whole loader unusable.
    if (result.createEnvironment == nullptr || result.browserVersion == nullptr) {
      result.error = "the WebView2 loader lacks its entry points: " + pathText;
    }
    return result;
  }();
  return loader;
}

// ---- DPI and fonts ----

int WindowDpi(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  // Looked up once at run time, so a user32 without GetDpiForWindow falls back to the screen's
  // DPI.
  static const auto getDpiForWindow =
      Procedure<GetDpiForWindowFunction>(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
  if (getDpiForWindow != nullptr) {
    const UINT dpi = getDpiForWindow(window);
    if (dpi > 0) return static_cast<int>(dpi);
  }
  // The screen's vertical DPI, and 96 if even that is not available.
  const HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : webview2::kBaseDpi;
}

// The system's message font for `dpi`, scaled by `percent` and in the given weight.
HFONT MessageFont(int dpi, int percent, LONG weight) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  using ForDpiFunction = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
  // SystemParametersInfoForDpi gives the metrics already scaled for `dpi`.
  static const auto forDpi =
      Procedure<ForDpiFunction>(GetModuleHandleW(L"user32.dll"), "SystemParametersInfoForDpi");
  LOGFONTW font{};
  if (forDpi != nullptr &&
      forDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, static_cast<UINT>(dpi))) {
    font = metrics.lfMessageFont;
  } else if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
    // In the system's DPI; brought to the window's.
    font = metrics.lfMessageFont;
    const HDC screen = GetDC(nullptr);
    const int systemDpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    // Scales from the system DPI to `dpi`: a height of -12 at 96 becomes -18 at 144.
    font.lfHeight = MulDiv(font.lfHeight, dpi, systemDpi > 0 ? systemDpi : 96);
  } else {
    // The last resort, 9-point Segoe UI: the negative height asks for character height in pixels,
    // -18 at 144 DPI.
    font.lfHeight = -MulDiv(9, dpi, 72);
    lstrcpynW(font.lfFaceName, L"Segoe UI", LF_FACESIZE);
  }
  // The percentage is applied last: 135 % of -16 gives -22, MulDiv rounding.
  font.lfHeight = MulDiv(font.lfHeight, percent, 100);
  font.lfWeight = weight;
  // The caller owns the font and must delete it.
  return CreateFontIndirectW(&font);
}

RECT ToRect(const webview2::Rect& rect) {
  return RECT{rect.left, rect.top, rect.right, rect.bottom};
}

// The module holding this code, found from the address of one of its functions, with no reference
// added.
HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&WindowDpi), &module);
  return module;
}

// Sent to a child window after its parent's DPI changed; named by its number here.
constexpr UINT kDpiChangedAfterParent = 0x02E3;  // WM_DPICHANGED_AFTERPARENT

// ---- The view ----

class WebView2View final : public WebView {
 public:
  // `area` is the module's area window, which the view subclasses; `runner` is the UI loop every
  // callback is posted to.
  WebView2View(HWND area, TaskRunner& runner);
  ~WebView2View() override;
  WebView2View(const WebView2View&) = delete;
  WebView2View& operator=(const WebView2View&) = delete;

  void Initialize(Done done) override;
  void SetBackgroundColor(uint32_t argb, Done done) override;
  void LoadUrl(const std::string& url, Done done) override;
  void Reload() override;
  // Read when SendOutside's task runs, not when the request arrived, so a handler set in between
  // is the one called.
  void SetNewWindowHandler(NewWindowHandler handler) override {
    new_window_handler_ = std::move(handler);
  }
  void ShowMissingRuntime(MissingRuntimeNotice notice) override;

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  // kNew only before Initialize, kStarting while environment and controller are made, kRunning
  // once the controller shows, kFailed after a failed start, kNotice after ShowMissingRuntime.
  // Only kNew accepts Initialize and only kRunning loads.
  enum class State { kNew, kStarting, kRunning, kFailed, kNotice };

  static LRESULT CALLBACK AreaSubclassProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                           UINT_PTR id, DWORD_PTR data);
  static LRESULT CALLBACK ButtonSubclassProc(HWND button, UINT message, WPARAM wparam,
                                             LPARAM lparam, UINT_PTR id, DWORD_PTR data);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);

  // Calls `done` later on the UI loop, unless the view is gone by then.
  void Finish(Done done, std::string error);
  // Settles the pending Initialize, once.
  void FinishInitialize(std::string error);
  void Fail(std::string reason);
  void OnEnvironment(HRESULT result, ICoreWebView2Environment* environment);
  void OnController(HRESULT result, ICoreWebView2Controller* controller);
  void CloseController();
  void FitController();
  void ApplyBackground();
  // Hands `url` to the new-window handler later, if there is one then.
  void SendOutside(const std::string& url);

  void PaintBackground(HDC dc);
  void RebuildNoticeFonts();
  void LayoutNoticeControls();
  void DestroyNotice();

  // The area is subclassed for the view's life; window_ is the child holding the controller or the
  // notice.
  HWND area_;
  TaskRunner& runner_;
  HWND window_ = nullptr;
  // Expires when the view goes: pending callbacks and tasks look at it first.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  State state_ = State::kNew;
  // The pending Initialize's callback until FinishInitialize moves it out; empty once settled.
  Done initialize_done_;
  // Whether this view's CoInitializeEx succeeded and must be balanced in the destructor.
  bool com_initialized_ = false;

  ComRef<ICoreWebView2Environment> environment_;
  ComRef<ICoreWebView2Controller> controller_;
  ComRef<ICoreWebView2> webview_;
  // Tokens from the add_ calls, used by CloseController to remove the handlers.
  EventRegistrationToken navigation_token_{};
  EventRegistrationToken new_window_token_{};

  // The module's last colour, kept to apply to a controller made later; the brush paints the same
  // colour in window_.
  std::optional<uint32_t> background_;
  HBRUSH background_brush_ = nullptr;
  // The address of the last accepted LoadUrl; every top-level navigation is judged against its
  // origin.
  std::string app_url_;
  NewWindowHandler new_window_handler_;

  // The missing-runtime notice, once shown.
  std::optional<MissingRuntimeNotice> notice_;
  // The notice's controls and fonts, null while no notice shows.
  HWND title_ = nullptr;
  HWND detail_ = nullptr;
  HWND primary_ = nullptr;
  HWND secondary_ = nullptr;
  HFONT title_font_ = nullptr;
  HFONT text_font_ = nullptr;
  // Where PaintBackground draws the warning icon, set by LayoutNoticeControls.
  RECT icon_rect_{};
};

bool RegisterViewClass() {
  // Registered once per process; a failed registration leaves window_ null, and Initialize then
  // fails.
  static const bool registered = [] {
    WNDCLASSW viewClass{};
    viewClass.lpfnWndProc = &WebView2View::WindowProc;
    viewClass.hInstance = ThisModule();
    viewClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    viewClass.lpszClassName = kWebView2WindowClass;
    return RegisterClassW(&viewClass) != 0;
  }();
  return registered;
}

WebView2View::WebView2View(HWND area, TaskRunner& runner) : area_(area), runner_(runner) {
  if (!RegisterViewClass()) return;
  RECT client{};
  GetClientRect(area_, &client);
  // Made at the area's full client size, with `this` as the creation parameter so WindowProc can
  // find the view from WM_NCCREATE.
  window_ = CreateWindowExW(0, kWebView2WindowClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                            0, 0, client.right, client.bottom, area_, nullptr, ThisModule(), this);
  if (window_ == nullptr) return;
  // A later view covers an earlier one.
  SetWindowPos(window_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // The subclass id is `this`, so several views on one area each keep their own entry and each
  // destructor removes only its own.
  SetWindowSubclass(area_, &WebView2View::AreaSubclassProc, reinterpret_cast<UINT_PTR>(this),
                    reinterpret_cast<DWORD_PTR>(this));
}

WebView2View::~WebView2View() {
  // Expired first, so callbacks and tasks arriving during teardown or after it do nothing.
  life_.reset();
  // The controller goes before the environment that made it, and every COM reference before
  // CoUninitialize.
  CloseController();
  environment_.Reset();
  DestroyNotice();
  if (area_ != nullptr && IsWindow(area_)) {
    RemoveWindowSubclass(area_, &WebView2View::AreaSubclassProc, reinterpret_cast<UINT_PTR>(this));
  }
  if (window_ != nullptr && IsWindow(window_)) {
    // Cleared before DestroyWindow, so messages sent during destruction go to DefWindowProcW, not
    // to a view being destroyed.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  if (background_brush_ != nullptr) DeleteObject(background_brush_);
  if (com_initialized_) CoUninitialize();
}

void WebView2View::Finish(Done done, std::string error) {
  // An empty `done` is skipped.
  if (!done) return;
  std::weak_ptr<int> life = life_;
  runner_.PostTask([life, done = std::move(done), error = std::move(error)] {
    // Checked when the task runs, so a view destroyed since the post never calls back.
    if (!life.expired()) done(error);
  });
}

void WebView2View::FinishInitialize(std::string error) {
  if (!initialize_done_) return;
  // Moved out and cleared, so a later call, such as ShowMissingRuntime after a failure, finds
  // nothing to answer.
  Done done = std::move(initialize_done_);
  initialize_done_ = nullptr;
  Finish(std::move(done), std::move(error));
}

void WebView2View::Fail(std::string reason) {
  // Only a view still starting becomes kFailed, so a failure reported in kNotice leaves that state
  // in place.
  if (state_ == State::kStarting) state_ = State::kFailed;
  for (char& c : reason) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  FinishInitialize(std::move(reason));
}

void WebView2View::Initialize(Done done) {
  // A second Initialize is answered with an error and starts nothing.
  if (state_ != State::kNew) {
    Finish(std::move(done), state_ == State::kNotice
                                ? "the web view shows the missing-runtime notice"
                                : "the web view was already started");
    return;
  }
  state_ = State::kStarting;
  // Stored before any step, so each failure below settles it through Fail.
  initialize_done_ = std::move(done);
  if (window_ == nullptr) {
    Fail("the web view's window could not be made");
    return;
  }
  const Loader& loader = WebView2Loader();
  if (!loader.error.empty()) {
    Fail(loader.error);
    return;
  }
  LPWSTR version = nullptr;
  // A null folder asks for the installed runtime's version; an empty version counts as no runtime.
  const HRESULT probe = loader.browserVersion(nullptr, &version);
  const std::string versionText = TakeString(version);
  if (FAILED(probe) || versionText.empty()) {
    // A successful probe without a version is reported with E_FAIL's text.
    Fail("no WebView2 runtime is installed: " + ErrorText(FAILED(probe) ? probe : E_FAIL));
    return;
  }
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // RPC_E_CHANGED_MODE means the thread is already in a multi-threaded apartment; S_FALSE, already
  // single-threaded, counts as success and also needs its CoUninitialize.
  if (com == RPC_E_CHANGED_MODE) {
    Fail("WebView2 needs a single-threaded COM apartment on the UI thread");
    return;
  }
  com_initialized_ = SUCCEEDED(com);
  const std::filesystem::path folder = WebView2UserDataFolder();
  if (folder.empty()) {
    Fail("the folder of local application data could not be found");
    return;
  }
  // The folder's creation error is dropped and the start goes on.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);

  std::weak_ptr<int> life = life_;
  ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler;
  MakeHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
              IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      handler, [this, life](HRESULT result, ICoreWebView2Environment* environment) {
        // The handler holds a raw `this`, so the weak life decides whether it may be used.
        if (!life.expired()) OnEnvironment(result, environment);
        return S_OK;
      });
  const HRESULT started = loader.createEnvironment(nullptr, folder.c_str(), nullptr, handler.Get());
  if (FAILED(started)) {
    Fail("the WebView2 runtime (" + versionText + ") could not start: " + ErrorText(started));
  }
}

void WebView2View::OnEnvironment(HRESULT result, ICoreWebView2Environment* environment) {
  // A result arriving after the state left kStarting, for instance after the notice was shown, is
  // ignored.
  if (state_ != State::kStarting) return;
  if (FAILED(result) || environment == nullptr) {
    Fail("the WebView2 environment could not be created: " +
         ErrorText(FAILED(result) ? result : E_FAIL));
    return;
  }
  // Assign adds a reference, because the callback's pointer is only borrowed for the call.
  environment_.Assign(environment);
  std::weak_ptr<int> life = life_;
  ComRef<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler;
  MakeHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
              IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      handler, [this, life](HRESULT created, ICoreWebView2Controller* controller) {
        if (life.expired()) {
          // The view went while its controller was being made: nobody is told.
          if (controller != nullptr) controller->Close();
          return S_OK;
        }
        OnController(created, controller);
        return S_OK;
      });
  // Parented to window_, so the controller's bounds are in window_'s client coordinates.
  const HRESULT started = environment->CreateCoreWebView2Controller(window_, handler.Get());
  if (FAILED(started)) {
    Fail("the WebView2 controller could not be created: " + ErrorText(started));
  }
}

void WebView2View::OnController(HRESULT result, ICoreWebView2Controller* controller) {
  if (state_ != State::kStarting) {
    // The notice replaced the view meanwhile, and Initialize was answered then.
    if (controller != nullptr) controller->Close();
    return;
  }
  if (FAILED(result) || controller == nullptr) {
    Fail("the WebView2 controller could not be created: " +
         ErrorText(FAILED(result) ? result : E_FAIL));
    return;
  }
  // The callback's controller is borrowed, so it gets its own reference; get_CoreWebView2 returns
  // one already counted, hence Attach below.
  controller_.Assign(controller);
  ICoreWebView2* webview = nullptr;
  if (FAILED(controller->get_CoreWebView2(&webview)) || webview == nullptr) {
    CloseController();
    Fail("the WebView2 controller has no web view");
    return;
  }
  webview_.Attach(webview);

  std::weak_ptr<int> life = life_;
  ComRef<ICoreWebView2NavigationStartingEventHandler> navigation;
  MakeHandler<ICoreWebView2NavigationStartingEventHandler,
              IID_ICoreWebView2NavigationStartingEventHandler>(
      navigation, [this, life](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        if (life.expired() || args == nullptr) return S_OK;
        LPWSTR uri = nullptr;
        // A failed get_Uri gives "", which neither parses nor is openable, so that navigation is
        // dropped.
        const std::string url = SUCCEEDED(args->get_Uri(&uri)) ? TakeString(uri) : "";
        switch (webview2::DecideNavigation(app_url_, url)) {
          case NavigationVerdict::kAllow:
            break;
          case NavigationVerdict::kOpenOutside:
            args->put_Cancel(TRUE);
            SendOutside(url);
            break;
          case NavigationVerdict::kDrop:
            args->put_Cancel(TRUE);
            break;
        }
        return S_OK;
      });
  // Both handlers are registered before the controller is shown, so no navigation goes unchecked.
  webview_->add_NavigationStarting(navigation.Get(), &navigation_token_);

  ComRef<ICoreWebView2NewWindowRequestedEventHandler> newWindow;
  MakeHandler<ICoreWebView2NewWindowRequestedEventHandler,
              IID_ICoreWebView2NewWindowRequestedEventHandler>(
      newWindow, [this, life](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        if (life.expired() || args == nullptr) return S_OK;
        // Handled without a new view: the page's window.open gets null.
        args->put_Handled(TRUE);
        LPWSTR uri = nullptr;
        // SendOutside applies RouteNewWindow, so an empty or non-openable address ends there.
        SendOutside(SUCCEEDED(args->get_Uri(&uri)) ? TakeString(uri) : "");
        return S_OK;
      });
  webview_->add_NewWindowRequested(newWindow.Get(), &new_window_token_);

  // The stored colour is applied before the controller becomes visible, so the first frame is
  // already in it; only then is Initialize answered with success.
  ApplyBackground();
  FitController();
  controller_->put_IsVisible(TRUE);
  state_ = State::kRunning;
  FinishInitialize("");
}

void WebView2View::SendOutside(const std::string& url) {
  // Routed now and the handler checked again when the task runs, since it may have been cleared in
  // between.
  if (webview2::RouteNewWindow(url, static_cast<bool>(new_window_handler_)) !=
      NewWindowRoute::kToHandler) {
    return;
  }
  std::weak_ptr<int> life = life_;
  // Posted rather than called, so the module's handler never runs inside a WebView2 event
  // callback.
  runner_.PostTask([this, life, url] {
    if (life.expired() || !new_window_handler_) return;
    // A copy: the handler may replace itself.
    const NewWindowHandler handler = new_window_handler_;
    handler(url);
  });
}

void WebView2View::CloseController() {
  // The handlers are removed while webview_ still holds the view; a second call finds both
  // references empty and does nothing.
  if (webview_) {
    webview_->remove_NavigationStarting(navigation_token_);
    webview_->remove_NewWindowRequested(new_window_token_);
  }
  webview_.Reset();
  if (controller_) controller_->Close();
  controller_.Reset();
}

void WebView2View::FitController() {
  // Nothing to fit before the controller exists; OnController fits it once made.
  if (!controller_ || window_ == nullptr) return;
  RECT client{};
  GetClientRect(window_, &client);
  controller_->put_Bounds(ToRect(webview2::ControllerBounds(client.right, client.bottom)));
  // The page's scale is left to WebView2, which follows the monitor's DPI (and the user's
  // text scaling, which the window's DPI alone does not give); the bounds are what it needs
  // from us, in the window's physical pixels.
}

void WebView2View::ApplyBackground() {
  // A failed QueryInterface leaves the runtime's own default colour; the reference it adds is
  // released below.
  if (!background_ || !controller_) return;
  ICoreWebView2Controller2* controller = nullptr;
  if (FAILED(controller_->QueryInterface(IID_ICoreWebView2Controller2,
                                         reinterpret_cast<void**>(&controller))) ||
      controller == nullptr) {
    return;
  }
  const webview2::BackgroundColor color = webview2::BackgroundFromArgb(*background_);
  controller->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{color.a, color.r, color.g, color.b});
  controller->Release();
}

void WebView2View::SetBackgroundColor(uint32_t argb, Done done) {
  // Stored even without a controller, so OnController can apply it later.
  background_ = argb;
  if (background_brush_ != nullptr) DeleteObject(background_brush_);
  const webview2::BackgroundColor color = webview2::BackgroundFromArgb(argb);
  // RGB ignores alpha: 0x00102030 paints the window in 10 20 30 hex while WebView2 gets a
  // transparent background.
  background_brush_ = CreateSolidBrush(RGB(color.r, color.g, color.b));
  if (window_ != nullptr) InvalidateRect(window_, nullptr, TRUE);
  if (!controller_) {
    // The window shows the colour now; the controller gets it as soon as it exists.
    Finish(std::move(done), "");
    return;
  }
  ICoreWebView2Controller2* controller = nullptr;
  if (FAILED(controller_->QueryInterface(IID_ICoreWebView2Controller2,
                                         reinterpret_cast<void**>(&controller))) ||
      controller == nullptr) {
    Finish(std::move(done), "this WebView2 runtime cannot set a background colour");
    return;
  }
  const HRESULT set = controller->put_DefaultBackgroundColor(
      COREWEBVIEW2_COLOR{color.a, color.r, color.g, color.b});
  controller->Release();
  Finish(std::move(done),
         FAILED(set) ? "the background colour was refused: " + ErrorText(set) : "");
}

void WebView2View::LoadUrl(const std::string& url, Done done) {
  // Loads only in kRunning; while starting, the module must wait for Initialize's `done`.
  if (state_ != State::kRunning || !webview_) {
    Finish(std::move(done), state_ == State::kStarting ? "the web view is still starting"
                                                       : "the web view is not running");
    return;
  }
  // Only an address ParseOrigin reads becomes app_url_, so a stored app address always has an
  // origin to compare against.
  if (!webview2::ParseOrigin(url)) {
    Finish(std::move(done), "not an http or https address the web view loads: " + url);
    return;
  }
  // Set first: the navigation this starts is checked against it.
  app_url_ = url;
  // Navigate's result only says whether the navigation could start; `done` reports that, not the
  // page's loading.
  const HRESULT navigated = webview_->Navigate(Widen(url).c_str());
  Finish(std::move(done),
         FAILED(navigated) ? "the web view cannot load " + url + ": " + ErrorText(navigated) : "");
}

void WebView2View::Reload() {
  if (webview_) webview_->Reload();
}

// ---- The missing-runtime notice ----

void WebView2View::ShowMissingRuntime(MissingRuntimeNotice notice) {
  // Without a window there is nothing to show the notice on.
  if (window_ == nullptr) return;
  CloseController();
  // For good: a view that showed the notice never starts a page; a retry is a new view.
  // A start still under way ends here, and what it makes later is closed unseen.
  if (state_ != State::kFailed) state_ = State::kNotice;
  // Answers a still-pending Initialize with this reason; with none pending, nothing happens.
  FinishInitialize("the missing-runtime notice replaced the web view");
  // A notice already shown is replaced by this one.
  DestroyNotice();
  notice_ = std::move(notice);
  const auto makeChild = [this](const wchar_t* className, const std::string& text, DWORD style,
                                int id) {
    // Made at zero size; LayoutNoticeControls places them once fonts are set. The id is what
    // WM_COMMAND reports on a click.
    return CreateWindowExW(0, className, Widen(text).c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0,
                           0, 0, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           ThisModule(), nullptr);
  };
  // Id 0: the view reads no commands from the two texts.
  title_ = makeChild(L"STATIC", notice_->title, SS_CENTER | SS_NOPREFIX, 0);
  detail_ = makeChild(L"STATIC", notice_->detail, SS_CENTER | SS_NOPREFIX, 0);
  primary_ = makeChild(L"BUTTON", notice_->primaryLabel, BS_DEFPUSHBUTTON | WS_TABSTOP,
                       kNoticePrimaryButtonId);
  secondary_ = makeChild(L"BUTTON", notice_->secondaryLabel, BS_PUSHBUTTON | WS_TABSTOP,
                         kNoticeSecondaryButtonId);
  // No dialog manager runs in the host's loop: the buttons take Tab and Enter themselves.
  for (HWND button : {primary_, secondary_}) {
    // Subclass id 1 on each button; the subclass removes itself on WM_NCDESTROY.
    SetWindowSubclass(button, &WebView2View::ButtonSubclassProc, 1,
                      reinterpret_cast<DWORD_PTR>(this));
  }
  // Fonts first, since the layout measures the texts in them.
  RebuildNoticeFonts();
  LayoutNoticeControls();
  InvalidateRect(window_, nullptr, TRUE);
  // The notice is all the window shows: in the active window, its first button has the focus.
  if (GetActiveWindow() == GetAncestor(window_, GA_ROOT)) SetFocus(primary_);
}

LRESULT CALLBACK WebView2View::ButtonSubclassProc(HWND button, UINT message, WPARAM wparam,
                                                  LPARAM lparam, UINT_PTR, DWORD_PTR data) {
  auto* view = reinterpret_cast<WebView2View*>(data);
  switch (message) {
    case WM_GETDLGCODE:
      // Added to the button's own code, so Tab and Enter reach WM_KEYDOWN instead of being treated
      // as dialog keys.
      return DLGC_WANTTAB | DLGC_WANTALLKEYS | DefSubclassProc(button, message, wparam, lparam);
    case WM_KEYDOWN:
      if (wparam == VK_TAB) {
        // Tab moves to the other button, with or without Shift.
        SetFocus(button == view->primary_ ? view->secondary_ : view->primary_);
        return 0;
      }
      if (wparam == VK_RETURN) {
        // BM_CLICK produces the BN_CLICKED that HandleMessage's WM_COMMAND turns into the button's
        // callback.
        SendMessageW(button, BM_CLICK, 0, 0);
        return 0;
      }
      break;
    case WM_CHAR:
      // Tab and Enter were handled as keys; their characters would only beep.
      if (wparam == L'\t' || wparam == L'\r') return 0;
      break;
    case WM_NCDESTROY:
      // The last message the button gets, so the subclass is removed before the window is gone.
      RemoveWindowSubclass(button, &WebView2View::ButtonSubclassProc, 1);
      break;
    default:
      break;
  }
  return DefSubclassProc(button, message, wparam, lparam);
}

void WebView2View::DestroyNotice() {
  // With no notice shown it only resets fields already null.
  for (HWND* control : {&title_, &detail_, &primary_, &secondary_}) {
    if (*control != nullptr && IsWindow(*control)) DestroyWindow(*control);
    *control = nullptr;
  }
  for (HFONT* font : {&title_font_, &text_font_}) {
    if (*font != nullptr) DeleteObject(*font);
    *font = nullptr;
  }
  notice_.reset();
}

void WebView2View::RebuildNoticeFonts() {
  if (!notice_) return;
  const int dpi = WindowDpi(window_);
  HFONT title = MessageFont(dpi, 135, FW_BOLD);
  HFONT text = MessageFont(dpi, 100, FW_NORMAL);
  // The new fonts are set before the old ones are deleted, so no control refers to a deleted font;
  // FALSE skips the redraw, which the layout triggers after.
  SendMessageW(title_, WM_SETFONT, reinterpret_cast<WPARAM>(title), FALSE);
  for (HWND control : {detail_, primary_, secondary_}) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(text), FALSE);
  }
  for (HFONT* font : {&title_font_, &text_font_}) {
    if (*font != nullptr) DeleteObject(*font);
  }
  title_font_ = title;
  text_font_ = text;
}

void WebView2View::LayoutNoticeControls() {
  if (!notice_ || window_ == nullptr) return;
  RECT client{};
  GetClientRect(window_, &client);
  webview2::NoticeMeasures measures;
  measures.clientWidth = client.right;
  measures.clientHeight = client.bottom;
  measures.dpi = WindowDpi(window_);
  // The same width LayoutNotice computes, so texts are measured at the width they are given.
  const int column = webview2::NoticeColumnWidth(client.right, measures.dpi);

  const HDC dc = GetDC(window_);
  const auto textHeight = [&](HFONT font, const std::string& text) {
    // An empty text takes no height, though the gaps around it remain in the layout.
    if (text.empty()) return 0;
    const HGDIOBJ previous = SelectObject(dc, font);
    // With DT_CALCRECT, DrawTextW draws nothing and moves `bottom` down to the wrapped text's
    // height at `column` width, with flags matching the centred static controls.
    RECT bounds{0, 0, column, 0};
    const std::wstring wide = Widen(text);
    DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &bounds,
              DT_CALCRECT | DT_CENTER | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    SelectObject(dc, previous);
    return static_cast<int>(bounds.bottom);
  };
  const auto textExtent = [&](HFONT font, const std::string& text) {
    const HGDIOBJ previous = SelectObject(dc, font);
    const std::wstring wide = Widen(text);
    SIZE size{};
    // A one-line extent; `cy` is the font's line height.
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    SelectObject(dc, previous);
    return size;
  };
  measures.titleHeight = textHeight(title_font_, notice_->title);
  measures.detailHeight = textHeight(text_font_, notice_->detail);
  const SIZE primary = textExtent(text_font_, notice_->primaryLabel);
  const SIZE secondary = textExtent(text_font_, notice_->secondaryLabel);
  // Released only after all four measurements.
  ReleaseDC(window_, dc);
  measures.primaryTextWidth = primary.cx;
  measures.secondaryTextWidth = secondary.cx;
  // Both buttons take the taller label's height.
  measures.buttonTextHeight = std::max(primary.cy, secondary.cy);

  const webview2::NoticeLayout layout = webview2::LayoutNotice(measures);
  const auto place = [](HWND control, const webview2::Rect& rect) {
    // TRUE repaints each control at its new place.
    MoveWindow(control, rect.left, rect.top, rect.Width(), rect.Height(), TRUE);
  };
  place(title_, layout.title);
  place(detail_, layout.detail);
  place(primary_, layout.primary);
  place(secondary_, layout.secondary);
  // The icon is no control: PaintBackground draws it here.
  icon_rect_ = ToRect(layout.icon);
  InvalidateRect(window_, nullptr, TRUE);
}

void WebView2View::PaintBackground(HDC dc) {
  RECT client{};
  GetClientRect(window_, &client);
  // The notice stands in for the page, on the page's colour once the module has given one
  // (so the window does not flash from the page's colour to white and back); else the
  // system's window colour.
  const HBRUSH brush = background_brush_ == nullptr ? GetSysColorBrush(COLOR_WINDOW) : background_brush_;
  // The whole client area, so the notice or the area behind the controller never shows an
  // unpainted gap.
  FillRect(dc, &client, brush);
  if (notice_) {
    // Sized by the layout: 32 logical pixels, 48 at 144 DPI.
    const int width = icon_rect_.right - icon_rect_.left;
    const int height = icon_rect_.bottom - icon_rect_.top;
    // The system's warning icon drawn from a size at least as large as the one shown (common
    // controls 6 has that call; older ones give the 32-pixel icon, stretched).
    using ScaleDownFunction = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, int, HICON*);
    // Looked up once; null when comctl32 is not loaded or lacks the function.
    static const auto scaleDown = Procedure<ScaleDownFunction>(
        GetModuleHandleW(L"comctl32.dll"), "LoadIconWithScaleDown");
    HICON sized = nullptr;
    if (scaleDown == nullptr || FAILED(scaleDown(nullptr, IDI_WARNING, width, height, &sized))) {
      sized = nullptr;
    }
    // The fallback icon from LoadIconW is shared and not destroyed; only the scaled one is.
    DrawIconEx(dc, icon_rect_.left, icon_rect_.top,
               sized != nullptr ? sized : LoadIconW(nullptr, IDI_WARNING), width, height, 0,
               nullptr, DI_NORMAL);
    if (sized != nullptr) DestroyIcon(sized);
  }
}

// ---- Messages ----

LRESULT CALLBACK WebView2View::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE carries the `this` passed to CreateWindowExW; storing it lets later messages find
  // the view.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* view = reinterpret_cast<WebView2View*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Until CreateWindowExW returns, window_ is still null, so the messages of creation go to
  // DefWindowProcW; the destructor's cleared user data does the same at the end.
  if (view == nullptr || view->window_ != window) {
    return DefWindowProcW(window, message, wparam, lparam);
  }
  return view->HandleMessage(message, wparam, lparam);
}

LRESULT WebView2View::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    // Each of the two returns early when its part is absent, so one call serves both the page and
    // the notice.
    case WM_SIZE:
      FitController();
      LayoutNoticeControls();
      return 0;
    case kDpiChangedAfterParent:
      FitController();
      RebuildNoticeFonts();
      LayoutNoticeControls();
      return 0;
    // Settings and colours can change the message font, and only the notice depends on it.
    case WM_SETTINGCHANGE:
    case WM_SYSCOLORCHANGE:
      RebuildNoticeFonts();
      LayoutNoticeControls();
      return 0;
    case WM_MOVE:
      // Lets the controller update its position on screen when the window moves.
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SETFOCUS:
      // The keyboard goes on to what the view shows: the notice's first button, or the page.
      if (notice_ && primary_ != nullptr) {
        SetFocus(primary_);
      } else if (controller_) {
        controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      }
      return 0;
    // The background and icon are drawn during erase and 1 tells the system it is done; WM_PAINT
    // then only validates.
    case WM_ERASEBKGND:
      PaintBackground(reinterpret_cast<HDC>(wparam));
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      BeginPaint(window_, &paint);
      EndPaint(window_, &paint);
      return 0;
    }
    case WM_PRINTCLIENT:
      // Draws the same background into a device context the sender supplies.
      PaintBackground(reinterpret_cast<HDC>(wparam));
      return 0;
    case WM_CTLCOLORSTATIC: {
      const HDC dc = reinterpret_cast<HDC>(wparam);
      const bool detail = reinterpret_cast<HWND>(lparam) == detail_;
      // Without a module colour the system's colours are used; with one, the text colours are
      // derived from the page colour and the page brush fills behind the text.
      if (background_brush_ == nullptr) {
        SetTextColor(dc, GetSysColor(detail ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      const webview2::NoticeTextColors text = webview2::NoticeTextOn(background_.value_or(0));
      const std::uint32_t rgb = detail ? text.detail : text.title;
      SetTextColor(dc, RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
      const webview2::BackgroundColor page = webview2::BackgroundFromArgb(background_.value_or(0));
      SetBkColor(dc, RGB(page.r, page.g, page.b));
      return reinterpret_cast<LRESULT>(background_brush_);
    }
    case WM_COMMAND: {
      // Only button clicks while a notice shows; anything else goes to DefWindowProcW.
      if (HIWORD(wparam) != BN_CLICKED || !notice_) break;
      const int id = LOWORD(wparam);
      if (id != kNoticePrimaryButtonId && id != kNoticeSecondaryButtonId) break;
      std::weak_ptr<int> life = life_;
      // Posted, so the module's callback runs on the UI loop outside the message handler, and only
      // while the view lives and the notice still shows.
      runner_.PostTask([this, life, id] {
        if (life.expired() || !notice_) return;
        // A copy: the callback may replace the notice.
        const std::function<void()> callback =
            id == kNoticePrimaryButtonId ? notice_->onPrimary : notice_->onSecondary;
        if (callback) callback();
      });
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

LRESULT CALLBACK WebView2View::AreaSubclassProc(HWND window, UINT message, WPARAM wparam,
                                                LPARAM lparam, UINT_PTR, DWORD_PTR data) {
  // The view pointer given to SetWindowSubclass.
  auto* view = reinterpret_cast<WebView2View*>(data);
  switch (message) {
    case WM_SIZE:
      if (view->window_ != nullptr) {
        // LOWORD and HIWORD are the area's new client width and height, which window_ takes on.
        SetWindowPos(view->window_, nullptr, 0, 0, LOWORD(lparam), HIWORD(lparam),
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
      }
      break;
    case WM_MOVE:
    case WM_SETTINGCHANGE:
    case WM_SYSCOLORCHANGE:
      // The area hears these from the engine; the view passes them on to its page or notice.
      if (view->window_ != nullptr) SendMessageW(view->window_, message, wparam, lparam);
      break;
    default:
      break;
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

}  // namespace

// A fixed subfolder of the local application data folder, which KF_FLAG_CREATE creates if missing;
// empty on failure. The path string is freed whether the call succeeded or not.
std::filesystem::path WebView2UserDataFolder() {
  PWSTR folder = nullptr;
  const HRESULT found =
      SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &folder);
  std::filesystem::path path;
  if (SUCCEEDED(found) && folder != nullptr) {
    path = std::filesystem::path(folder) / L"Veltrano" / L"WebView2";
  }
  if (folder != nullptr) CoTaskMemFree(folder);
  return path;
}

std::unique_ptr<WebView> WebView2Provider::CreateWebView() {
  // Each call makes a new view in the same area on the UI runner; its constructor puts it above
  // any earlier one.
  return std::make_unique<WebView2View>(area_, ui_runner_);
}

}  // namespace pelko
