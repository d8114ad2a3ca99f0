// A top-level Win32 window that knows the monitor's DPI, the user's light or dark title
// bar, and one child window that fills its client area. HostWindow builds the program's
// main window on it.
//
// Made hidden; Show() shows it. Everything happens on the thread that created it.
#pragma once

#include <windows.h>

#include <string>

namespace veltrano::desktop::win32 {

inline constexpr wchar_t kWindowClassName[] = L"PELKO_RUNNER_WIN32_WINDOW";

struct WindowPoint {
  unsigned int x = 0;
  unsigned int y = 0;
};
struct WindowSize {
  unsigned int width = 0;
  unsigned int height = 0;
};

// Logical pixels at `dpi` as physical ones: each product cut to an integer (96 is 100 %).
struct PhysicalRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};
PhysicalRect ScaleToDpi(WindowPoint origin, WindowSize size, double dpi);

// The title bar's dark mode from the "AppsUseLightTheme" setting: 0 asks for dark.
inline BOOL DarkTitleBarFor(DWORD appsUseLightTheme) {
  return appsUseLightTheme == 0 ? TRUE : FALSE;
}

// Reads "AppsUseLightTheme" of the current user and sets the window's dark-mode attribute
// from it; a missing setting leaves the system's default.
void UpdateTheme(HWND window);

class Win32Window {
 public:
  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Makes the window, hidden, at `origin` with the outer size `size`, both logical pixels
  // scaled by the DPI of the monitor nearest to the origin; then runs OnCreate. False when
  // the window could not be made or OnCreate refused.
  bool Create(const std::wstring& title, WindowPoint origin, WindowSize size);
  // Shows the window as it was created (SW_SHOWNORMAL).
  bool Show();
  // Runs OnDestroy, destroys the window, and unregisters the class with the last object.
  void Destroy();
  // Makes `content` a child of this window that fills the client area, and focuses it.
  void SetChildContent(HWND content);
  // Ending the message loop when the window is destroyed.
  void SetQuitOnClose(bool quitOnClose) { quit_on_close_ = quitOnClose; }
  HWND GetHandle() const { return window_handle_; }

  // Objects alive in the process; the class is unregistered when none is.
  static int LiveCount();

 protected:
  virtual LRESULT MessageHandler(HWND window, UINT message, WPARAM wparam,
                                 LPARAM lparam) noexcept;
  virtual bool OnCreate() { return true; }
  virtual void OnDestroy() {}

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam,
                                     LPARAM lparam) noexcept;

  bool quit_on_close_ = false;
  HWND window_handle_ = nullptr;
  HWND child_content_ = nullptr;
};

}  // namespace veltrano::desktop::win32
