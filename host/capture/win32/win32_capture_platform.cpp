/*
 * Implements the capture platform on Windows with Win32 and DWM calls. It turns 64-bit ids back
 * into monitor and window handles, reads their rectangles, and reads the performance counter. It
 * also posts the quit message that ends the hook thread's message loop. The free window test is
 * shared with the platform's own method.
 */
#include "host/capture/win32/win32_capture_platform.h"

#include <dwmapi.h>

#include "log/log.h"

namespace veltrano::capture::win32 {
namespace {

constexpr LONG kMinimumWindowSide = 32;

Rect FromRECT(const RECT& rect) {
  return Rect{rect.left, rect.top, rect.right, rect.bottom};
}

}  // namespace

bool GetUsableWindowRect(HWND window, Rect& rect) {
  if (!IsWindow(window) || !IsWindowVisible(window) || IsIconic(window)) {
    return false;
  }
  RECT frame{};
  // DWM's extended frame bounds leave out the invisible resize border. GetWindowRect is tried only
  // when DWM fails, and the window is refused only when both fail.
  if (FAILED(DwmGetWindowAttribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &frame, sizeof frame)) &&
      !GetWindowRect(window, &frame)) {
    return false;
  }
  // For example, a frame 31 pixels wide fails even when it is 1000 pixels tall.
  if (frame.right - frame.left < kMinimumWindowSide ||
      frame.bottom - frame.top < kMinimumWindowSide) {
    return false;
  }
  rect = FromRECT(frame);
  return true;
}

int64_t Win32CapturePlatform::PerformanceFrequency() {
  LARGE_INTEGER frequency{};
  // Zero when the frequency cannot be read.
  return QueryPerformanceFrequency(&frequency) ? frequency.QuadPart : 0;
}

int64_t Win32CapturePlatform::PerformanceCounter() {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

bool Win32CapturePlatform::GetMonitorRect(int64_t monitorId, Rect& rect) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(FromId<HMONITOR>(monitorId), &info)) {
    return false;
  }
  rect = FromRECT(info.rcMonitor);
  return true;
}

int64_t Win32CapturePlatform::PrimaryMonitor() {
  // The primary monitor's top-left corner is the desktop origin, so (0,0) lies on it.
  return ToId(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

int64_t Win32CapturePlatform::MonitorFromWindow(int64_t windowId) {
  // A window that lies between monitors maps to the nearest one.
  return ToId(::MonitorFromWindow(FromId<HWND>(windowId), MONITOR_DEFAULTTONEAREST));
}

bool Win32CapturePlatform::GetUsableWindowRect(int64_t windowId, Rect& rect) {
  return win32::GetUsableWindowRect(FromId<HWND>(windowId), rect);
}

void Win32CapturePlatform::QuitHookThread(uint64_t hookThreadId) {
  PostThreadMessageW(static_cast<DWORD>(hookThreadId), WM_QUIT, 0, 0);
}

void Win32CapturePlatform::Log(std::string_view message) {
  logging::WriteLogLine(message);
}

}  // namespace veltrano::capture::win32
