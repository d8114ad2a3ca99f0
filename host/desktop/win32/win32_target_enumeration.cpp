/*
 * Answers the target listing's questions with Win32 calls. Monitors come from EnumDisplayMonitors
 * and windows from EnumWindows; each callback collects into a vector whose address travels as the
 * LPARAM. Every per-window query turns the int64_t id back into an HWND with FromId.
 * ListWin32CaptureTargets builds one enumeration on the stack and hands it to ListCaptureTargets.
 */
#include "host/desktop/win32/win32_target_enumeration.h"

#include <dwmapi.h>

#include "host/capture/win32/win32_capture_platform.h"

namespace veltrano::desktop::win32 {
namespace {

using capture::win32::FromId;
using capture::win32::ToId;

// The host's conversion: code page UTF-8 with no flags, so an unpaired surrogate in a
// window title becomes U+FFFD rather than hiding the window.
std::string WideToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  // The first call, with a null buffer, only measures the bytes needed (L"é" needs 2); the second
  // fills a string of exactly that size.
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  // A failed measurement gives an empty string rather than a partial one.
  if (length <= 0) return {};
  std::string result(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                      length, nullptr, nullptr);
  return result;
}

BOOL CALLBACK CollectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM context) {
  // context is the address of the vector Monitors passed, alive for the whole enumeration.
  auto& monitors = *reinterpret_cast<std::vector<MonitorDescription>*>(context);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(monitor, &info)) {
    const RECT& area = info.rcMonitor;
    monitors.push_back({ToId(monitor), WideToUtf8(info.szDevice),
                        capture::Rect{area.left, area.top, area.right, area.bottom},
                        (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
  }
  // TRUE keeps the enumeration going, so an unreadable monitor drops only itself.
  return TRUE;
}

BOOL CALLBACK CollectWindow(HWND window, LPARAM context) {
  // No filtering happens here: the visibility, style and cloak tests are asked later through the
  // other methods.
  reinterpret_cast<std::vector<int64_t>*>(context)->push_back(ToId(window));
  return TRUE;
}

}  // namespace

std::vector<MonitorDescription> Win32TargetEnumeration::Monitors() {
  std::vector<MonitorDescription> monitors;
  EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&monitors));
  return monitors;
}

std::vector<int64_t> Win32TargetEnumeration::TopLevelWindows() {
  std::vector<int64_t> windows;
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

bool Win32TargetEnumeration::IsVisible(int64_t window) {
  return IsWindowVisible(FromId<HWND>(window)) != FALSE;
}

bool Win32TargetEnumeration::IsMinimized(int64_t window) {
  return IsIconic(FromId<HWND>(window)) != FALSE;
}

bool Win32TargetEnumeration::IsToolWindow(int64_t window) {
  return (GetWindowLongPtrW(FromId<HWND>(window), GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
}

bool Win32TargetEnumeration::IsCloaked(int64_t window) {
  DWORD cloaked = 0;
  // cloaked stays 0 when the call fails, so the window counts as shown.
  return SUCCEEDED(DwmGetWindowAttribute(FromId<HWND>(window), DWMWA_CLOAKED, &cloaked,
                                         sizeof cloaked)) &&
         cloaked != 0;
}

std::string Win32TargetEnumeration::Title(int64_t window) {
  const HWND handle = FromId<HWND>(window);
  const int length = GetWindowTextLengthW(handle);
  // A length of zero (no title) or an error gives an empty title without a second call.
  if (length <= 0) return {};
  // The length is an upper bound: the text may have shrunk since, so it is cut to the count
  // actually copied.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  // One extra unit for the terminating NUL that GetWindowTextW always writes.
  const int copied = GetWindowTextW(handle, text.data(), length + 1);
  if (copied < 1) return {};
  text.resize(static_cast<size_t>(copied));
  return WideToUtf8(text);
}

bool Win32TargetEnumeration::GetUsableWindowRect(int64_t window, capture::Rect& rect) {
  return capture::win32::GetUsableWindowRect(FromId<HWND>(window), rect);
}

std::vector<CaptureTarget> ListWin32CaptureTargets(HWND excludedWindow) {
  Win32TargetEnumeration system;
  // The excluded HWND becomes an id through the same ToId as the listed windows, so the two
  // compare equal.
  return ListCaptureTargets(system, ToId(excludedWindow));
}

}  // namespace veltrano::desktop::win32
