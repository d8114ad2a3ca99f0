/*
 * Ties a Win32 window handle to a Win32Window object. Create registers the class once per process,
 * scales the requested position and size by the nearest monitor's DPI, and passes `this` to
 * CreateWindowExW. The static WindowProc stores that pointer in GWLP_USERDATA on WM_NCCREATE, so
 * later messages reach the virtual MessageHandler. Two file-level values, live_windows and
 * class_registered, are shared by every object, and Destroy unregisters the class once the count
 * reaches zero. Destroy is reached both from the owner and from WM_DESTROY; clearing
 * window_handle_ before DestroyWindow keeps the two paths from destroying the window twice.
 */
#include "host/desktop/win32/win32_window.h"

#include <dwmapi.h>

#include "host/desktop/win32/resources/resource_ids.h"
#include "pelko/ui_view.h"

namespace veltrano::desktop::win32 {

namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE, named in newer SDKs only.
constexpr DWORD kUseImmersiveDarkMode = 20;

// Counts objects, not created windows: the constructor and destructor change it, and Destroy reads
// it.
int live_windows = 0;
bool class_registered = false;

void EnableFullDpiSupportIfAvailable(HWND window) {
  // Scales the title bar and borders with the monitor on Windows 10 1607 and later.
  const HMODULE user32 = LoadLibraryW(L"User32.dll");
  if (user32 == nullptr) return;
  using EnableNonClientDpiScalingFunction = BOOL(WINAPI*)(HWND);
  const auto enable = reinterpret_cast<EnableNonClientDpiScalingFunction>(
      reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
  // When the export is absent the window is left as it is; FreeLibrary balances the LoadLibraryW
  // either way.
  if (enable != nullptr) enable(window);
  FreeLibrary(user32);
}

}  // namespace

PhysicalRect ScaleToDpi(WindowPoint origin, WindowSize size, double dpi) {
  // At 144 DPI the scale is 1.5, so origin (100, 50) and size 801 x 600 become (150, 75) and 1201
  // x 900, the fraction dropped by the int cast.
  const double scale = dpi / 96.0;
  return PhysicalRect{static_cast<int>(origin.x * scale), static_cast<int>(origin.y * scale),
                      static_cast<int>(size.width * scale),
                      static_cast<int>(size.height * scale)};
}

void UpdateTheme(HWND window) {
  DWORD light = 1;
  DWORD size = sizeof(light);
  const LSTATUS read = RegGetValueW(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  // Only a successful read is acted on; otherwise the window keeps its current attribute.
  if (read != ERROR_SUCCESS) return;
  const BOOL dark = DarkTitleBarFor(light);
  DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &dark, sizeof(dark));
}

Win32Window::Win32Window() { ++live_windows; }

Win32Window::~Win32Window() {
  // Decremented before Destroy, so the last object's Destroy sees zero and unregisters the class.
  --live_windows;
  Destroy();
}

int Win32Window::LiveCount() { return live_windows; }

bool Win32Window::Create(const std::wstring& title, WindowPoint origin, WindowSize size) {
  // A second Create first tears down the previous window, running OnDestroy.
  Destroy();
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!class_registered) {
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &Win32Window::WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(VELTRANO_ICON_APP));
    windowClass.lpszClassName = kWindowClassName;
    RegisterClassW(&windowClass);
    class_registered = true;
  }

  // The monitor is chosen from the unscaled logical origin; its DPI then scales both origin and
  // size.
  const POINT target{static_cast<LONG>(origin.x), static_cast<LONG>(origin.y)};
  const HMONITOR monitor = MonitorFromPoint(target, MONITOR_DEFAULTTONEAREST);
  const PhysicalRect rect =
      ScaleToDpi(origin, size, pelko::MonitorDpi(reinterpret_cast<pelko::NativeMonitor>(monitor)));

  // `this` travels in lpCreateParams to WM_NCCREATE, which stores it and sets window_handle_
  // before CreateWindowExW returns.
  const HWND window = CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW,
                                      rect.left, rect.top, rect.width, rect.height, nullptr,
                                      nullptr, instance, this);
  if (window == nullptr) return false;
  UpdateTheme(window);
  // The style has no WS_VISIBLE, so the window is still hidden here; OnCreate can already use
  // GetHandle.
  return OnCreate();
}

bool Win32Window::Show() { return ShowWindow(window_handle_, SW_SHOWNORMAL); }

void Win32Window::Destroy() {
  // Runs on every call, even with no window, as from a first Create or a destructor after
  // WM_DESTROY.
  OnDestroy();
  child_content_ = nullptr;
  if (window_handle_ != nullptr) {
    // Forgotten first: the WM_DESTROY this sends finds no window left to destroy.
    const HWND window = window_handle_;
    window_handle_ = nullptr;
    DestroyWindow(window);
  }
  // From the destructor live_windows is already decremented, so the last object to go unregisters.
  if (live_windows == 0 && class_registered) {
    UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr));
    class_registered = false;
  }
}

void Win32Window::SetChildContent(HWND content) {
  child_content_ = content;
  SetParent(content, window_handle_);
  RECT frame{};
  // Sized to the client area now; later resizes are followed in WM_SIZE.
  GetClientRect(window_handle_, &frame);
  MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
             TRUE);
  SetFocus(child_content_);
}

LRESULT CALLBACK Win32Window::WindowProc(HWND window, UINT message, WPARAM wparam,
                                         LPARAM lparam) noexcept {
  // WM_NCCREATE carries the CREATESTRUCTW, so the object pointer is stored here, before the
  // messages that need it.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Win32Window*>(create->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    EnableFullDpiSupportIfAvailable(window);
    self->window_handle_ = window;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // Null for messages that come before WM_NCCREATE, such as WM_GETMINMAXINFO, and after
  // WM_NCDESTROY; these go to DefWindowProcW.
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCDESTROY) {
    // Nothing reaches the object through a window that is gone.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  }
  // WM_NCDESTROY itself still reaches the object, since self was read before the pointer was
  // cleared.
  if (self != nullptr) return self->MessageHandler(window, message, wparam, lparam);
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::MessageHandler(HWND window, UINT message, WPARAM wparam,
                                    LPARAM lparam) noexcept {
  switch (message) {
    case WM_DESTROY:
      // Cleared first so Destroy does not call DestroyWindow on the window already being
      // destroyed; OnDestroy and the class check still run.
      window_handle_ = nullptr;
      Destroy();
      if (quit_on_close_) PostQuitMessage(0);
      return 0;
    case WM_DPICHANGED: {
      // lparam holds the rectangle Windows suggests for the new DPI; adopting it resizes the
      // window, and the child follows through WM_SIZE.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE: {
      RECT frame{};
      GetClientRect(window, &frame);
      if (child_content_ != nullptr) {
        MoveWindow(child_content_, frame.left, frame.top, frame.right - frame.left,
                   frame.bottom - frame.top, TRUE);
      }
      return 0;
    }
    case WM_ACTIVATE:
      // Runs on every activation message, deactivation included.
      if (child_content_ != nullptr) SetFocus(child_content_);
      return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
      // Re-reads AppsUseLightTheme whenever this message arrives.
      UpdateTheme(window);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace veltrano::desktop::win32
