#include "pelko/win32/win32_ui_engine.h"

#include <commctrl.h>

#include <cstdio>
#include <iostream>
#include <system_error>
#include <utility>

#include "pelko/win32/executable_folder.h"
#include "pelko/win32/webview2/webview2_plugin.h"

namespace pelko {

namespace {

constexpr UINT_PTR kFrameWatchId = 1;

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The system's one-line text for an error code, without its line end.
std::string SystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  std::string utf8 = PathText(std::filesystem::path(text));
  if (utf8.empty()) utf8 = "error " + std::to_string(code);
  return utf8;
}

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&SystemMessage), &module);
  return module;
}

// The host gives the keyboard to the area when its window is activated; the area passes it
// on to the view on top (the first child in z-order), which knows what inside it takes it.
LRESULT CALLBACK ModuleAreaProc(HWND area, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SETFOCUS) {
    for (HWND child = GetWindow(area, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
      if (IsWindowVisible(child)) {
        SetFocus(child);
        break;
      }
    }
    return 0;
  }
  return DefWindowProcW(area, message, wparam, lparam);
}

// The module's area draws nothing but its class's background until a view covers it.
HWND CreateModuleArea(HWND parent) {
  static const bool registered = [] {
    WNDCLASSW areaClass{};
    areaClass.lpfnWndProc = &ModuleAreaProc;
    areaClass.hInstance = ThisModule();
    areaClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    areaClass.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    areaClass.lpszClassName = kModuleAreaClass;
    return RegisterClassW(&areaClass) != 0;
  }();
  if (!registered) return nullptr;
  return CreateWindowExW(0, kModuleAreaClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0,
                         0, 100, 100, parent, nullptr, ThisModule(), nullptr);
}

}  // namespace

UiProject UiProject::BesideExecutable(std::vector<std::string> arguments) {
  const std::filesystem::path folder = ExecutableFolder();
  return InDataFolder(folder.empty() ? std::filesystem::path(L"data") : folder / L"data",
                      std::move(arguments));
}

Win32UiEngine::Win32UiEngine(UiProject project)
    : project_(std::move(project)), messengers_(host_runner_, ui_runner_) {
  context_.messenger = &messengers_.UiEnd();
  context_.registrar = this;
  context_.arguments = project_.arguments;
  context_.uiRunner = &ui_runner_;
  context_.host = this;
}

Win32UiEngine::~Win32UiEngine() { module_.reset(); }

void Win32UiEngine::ReportFirstFrame() {
  if (first_frame_reported_) return;
  first_frame_reported_ = true;
  if (first_frame_listener_) first_frame_listener_();
}

HWND Win32UiEngine::Run(HWND parent, std::string& error) {
  // Only a full path: a bare or relative name would make the loader search the
  // executable's, the system's and the PATH folders for a library of that name.
  std::error_code ignored;
  const std::filesystem::path path = std::filesystem::absolute(project_.modulePath, ignored);
  if (path.empty() || !std::filesystem::is_regular_file(path, ignored)) {
    error = "UI module not found: " + PathText(path.empty() ? project_.modulePath : path);
    return nullptr;
  }
  // A module that cannot load says why in the reason, never in a dialog of the system's.
  DWORD previousMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
  const HMODULE library = LoadLibraryW(path.c_str());
  const DWORD loadError = GetLastError();
  SetThreadErrorMode(previousMode, nullptr);
  if (library == nullptr) {
    error = "UI module could not be loaded: " + PathText(path) + ": " + SystemMessage(loadError);
    return nullptr;
  }
  const auto entry = reinterpret_cast<UiModuleEntry>(
      reinterpret_cast<void*>(GetProcAddress(library, kUiModuleEntryName)));
  if (entry == nullptr) {
    error = "UI module has no entry point " + std::string(kUiModuleEntryName) + ": " +
            PathText(path);
    return nullptr;
  }
  // The area exists before the entry runs, so the module's first look-up of a plug-in
  // already finds where its views go.
  const HWND area = CreateModuleArea(parent);
  if (area == nullptr) {
    error = "UI module's area could not be made: " + SystemMessage(GetLastError());
    return nullptr;
  }
  context_.parentWindow = reinterpret_cast<NativeWindow>(parent);
  module_.reset(entry(&context_));
  if (module_ == nullptr) {
    DestroyWindow(area);
    error = "UI module returned no view: " + PathText(path);
    return nullptr;
  }
  // The module's page is a WebView2 view filling the area.
  RegisterPlugin(WebViewProvider::kName, std::make_unique<WebView2Provider>(area, ui_runner_));
  return area;
}

void Win32UiEngine::RegisterPlugin(const std::string& name, std::unique_ptr<Plugin> plugin) {
  plugins_[name] = std::move(plugin);
}

Plugin* Win32UiEngine::PluginNamed(const std::string& name) {
  const auto found = plugins_.find(name);
  return found == plugins_.end() ? nullptr : found->second.get();
}

std::unique_ptr<Win32ViewController> Win32ViewController::Create(int width, int height,
                                                                 UiProject project, HWND parent,
                                                                 std::string& error) {
  std::unique_ptr<Win32ViewController> controller(new Win32ViewController());
  controller->engine_ = std::make_unique<Win32UiEngine>(std::move(project));
  controller->view_ = controller->engine_->Run(parent, error);
  if (controller->view_ == nullptr) return nullptr;
  SetWindowPos(controller->view_, nullptr, 0, 0, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  // Frames are seen from the engine's side of the view's window procedure, whatever the
  // module draws with.
  SetWindowSubclass(controller->view_, &Win32ViewController::ViewSubclassProc, kFrameWatchId,
                    reinterpret_cast<DWORD_PTR>(controller.get()));
  Win32ViewController* self = controller.get();
  controller->engine_->SetFirstFrameListener([self] {
    std::vector<std::function<void()>> callbacks;
    callbacks.swap(self->reported_waiters_);
    for (auto& callback : callbacks) callback();
  });
  return controller;
}

void Win32ViewController::OnFirstFrameReported(std::function<void()> callback) {
  if (!engine_->FirstFrameReported()) {
    reported_waiters_.push_back(std::move(callback));
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  engine_->UiRunner().PostTask([alive, callback = std::move(callback)] {
    if (!alive.expired() && *alive.lock()) callback();
  });
}

Win32ViewController::~Win32ViewController() {
  *alive_ = false;
  engine_->SetFirstFrameListener(nullptr);
  // The module goes first: its views live in its area, and it uses the messenger until
  // it is gone.
  engine_->DestroyModule();
  if (view_ != nullptr && IsWindow(view_)) {
    RemoveWindowSubclass(view_, &Win32ViewController::ViewSubclassProc, kFrameWatchId);
    DestroyWindow(view_);
  }
  view_ = nullptr;
  engine_.reset();
}

LRESULT CALLBACK Win32ViewController::ViewSubclassProc(HWND window, UINT message, WPARAM wparam,
                                                       LPARAM lparam, UINT_PTR, DWORD_PTR data) {
  auto* controller = reinterpret_cast<Win32ViewController*>(data);
  const LRESULT result = DefSubclassProc(window, message, wparam, lparam);
  if (message == WM_PAINT || message == WM_PRINTCLIENT) {
    controller->FrameDrawn();
  } else if (message == WM_NCDESTROY) {
    // Destroyed with the host window before the controller: nothing to draw any more.
    RemoveWindowSubclass(window, &Win32ViewController::ViewSubclassProc, kFrameWatchId);
    controller->view_ = nullptr;
  }
  return result;
}

void Win32ViewController::FrameDrawn() {
  if (waiting_.empty() || scheduled_) return;
  // Seen while the view's paint is still on the stack; the callbacks run after it.
  scheduled_ = true;
  std::weak_ptr<bool> alive = alive_;
  engine_->UiRunner().PostTask([this, alive] {
    if (alive.expired() || !*alive.lock()) return;
    scheduled_ = false;
    std::vector<std::function<void()>> callbacks;
    callbacks.swap(waiting_);
    for (auto& callback : callbacks) callback();
  });
}

void Win32ViewController::OnNextFrame(std::function<void()> callback) {
  waiting_.push_back(std::move(callback));
}

void Win32ViewController::ForceRedraw() {
  if (view_ == nullptr) return;
  if (IsWindowVisible(view_)) {
    RedrawWindow(view_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    return;
  }
  // A hidden window gets no WM_PAINT: the view draws into a memory DC instead.
  RECT client{};
  GetClientRect(view_, &client);
  const int width = client.right > 0 ? client.right : 1;
  const int height = client.bottom > 0 ? client.bottom : 1;
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  const HGDIOBJ previous = SelectObject(memory, bitmap);
  SendMessageW(view_, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory),
               PRF_CLIENT | PRF_CHILDREN | PRF_ERASEBKGND);
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

void Win32ViewController::ReloadSystemFonts() {
  if (view_ == nullptr) return;
  SendMessageW(view_, WM_FONTCHANGE, 0, 0);
  InvalidateRect(view_, nullptr, TRUE);
}

std::optional<std::intptr_t> Win32ViewController::HandleTopLevelWindowMessage(
    NativeWindow, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  switch (message) {
    // Sent to top-level windows only; the view learns of them from here. The host still
    // handles each one itself.
    case WM_SETTINGCHANGE:
    case WM_SYSCOLORCHANGE:
    case WM_DISPLAYCHANGE:
    // The window moved on the screen: a web view places its pop-ups from it.
    case WM_MOVE:
      if (view_ != nullptr) SendMessageW(view_, message, wparam, lparam);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::unique_ptr<UiView> CreateUiView(int width, int height, UiProject project,
                                     NativeWindow parent, std::string& error) {
  return Win32ViewController::Create(width, height, std::move(project),
                                     reinterpret_cast<HWND>(parent), error);
}

double MonitorDpi(NativeMonitor monitor) {
  // Per-monitor DPI from Windows 8.1 on; before, one DPI for the whole desktop.
  using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  if (const HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    const auto getDpiForMonitor = reinterpret_cast<GetDpiForMonitorFunction>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
    UINT dpiX = 0;
    UINT dpiY = 0;
    // 0: MDT_EFFECTIVE_DPI, the DPI the user's scale setting gives the monitor.
    const bool read = getDpiForMonitor != nullptr &&
                      SUCCEEDED(getDpiForMonitor(reinterpret_cast<HMONITOR>(monitor), 0, &dpiX,
                                                 &dpiY)) &&
                      dpiX > 0;
    FreeLibrary(shcore);
    if (read) return static_cast<double>(dpiX);
  }
  const HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<double>(dpi) : 96.0;
}

void ResyncOutputStreams() {
  // The engine writes through the process's own C and C++ streams; ones that failed before
  // the console existed are usable again once cleared.
  std::ios::sync_with_stdio(true);
  std::cout.clear();
  std::cerr.clear();
  std::clog.clear();
}

}  // namespace pelko
