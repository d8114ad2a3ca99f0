// The capture engine's platform on Windows: the performance counter, monitors by HMONITOR,
// the window probe, the hook thread's quit message and the diagnostic log.
#pragma once

#include <windows.h>

#include "host/capture/capture_platform.h"

namespace veltrano::capture::win32 {

// Monitors and windows cross the channel and the engine as 64-bit ids: the handle's value.
template <class Handle>
Handle FromId(int64_t id) {
  return reinterpret_cast<Handle>(static_cast<intptr_t>(id));
}

template <class Handle>
int64_t ToId(Handle handle) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(handle));
}

// The one test of whether a window can be recorded and where its visible frame lies: a
// window that exists, is visible and not minimised; its extended frame bounds (DWM), or its
// window rectangle when DWM cannot tell; at least 32 x 32 pixels.
bool GetUsableWindowRect(HWND window, Rect& rect);

class Win32CapturePlatform : public CapturePlatform {
 public:
  int64_t PerformanceFrequency() override;
  int64_t PerformanceCounter() override;
  bool GetMonitorRect(int64_t monitorId, Rect& rect) override;
  int64_t PrimaryMonitor() override;
  int64_t MonitorFromWindow(int64_t windowId) override;
  bool GetUsableWindowRect(int64_t windowId, Rect& rect) override;
  // Posts WM_QUIT to the hook thread's message queue.
  void QuitHookThread(uint64_t hookThreadId) override;
  void Log(std::string_view message) override;
};

}  // namespace veltrano::capture::win32
