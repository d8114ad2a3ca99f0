// The few system services the capture session needs, behind one interface so that the
// session logic (clock, pause accounting, capture rectangle, thread lifetime) is written
// once for every platform. Each platform supplies one implementation; unit tests supply a
// fake one.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>

#include "host/capture/capture_types.h"

namespace veltrano::capture {

class CapturePlatform {
 public:
  virtual ~CapturePlatform() = default;

  // High-resolution monotonic counter and its ticks per second (the performance counter on
  // Windows; CLOCK_MONOTONIC in nanoseconds, frequency 1 000 000 000, on Linux).
  virtual int64_t PerformanceFrequency() = 0;
  virtual int64_t PerformanceCounter() = 0;

  // Full area of a monitor (not its work area). Monitor ids are HMONITOR values on Windows
  // and RandR output ids on Linux. False when the id names no monitor (any more).
  virtual bool GetMonitorRect(int64_t monitorId, Rect& rect) = 0;
  // The monitor that holds the point (0, 0), i.e. the primary one.
  virtual int64_t PrimaryMonitor() = 0;
  // The monitor that holds the largest part of the window, or the nearest one when the
  // window lies on none.
  virtual int64_t MonitorFromWindow(int64_t windowId) = 0;
  // The one test of whether a window can be captured: it exists, is visible and not
  // minimised, and its visible frame is at least 32 x 32 pixels; `rect` is that frame.
  // Window ids are HWND values on Windows and X11 window ids on Linux.
  virtual bool GetUsableWindowRect(int64_t windowId, Rect& rect) = 0;

  // Ends the mouse-hook thread's event loop. `hookThreadId` is the value the hook thread
  // published (its thread id for a posted quit message on Windows, the handle of its quit
  // channel elsewhere). Asking more than once is harmless.
  virtual void QuitHookThread(uint64_t hookThreadId) = 0;

  // Appends one line to the diagnostic log; never fails visibly.
  virtual void Log(std::string_view message) = 0;

  // Runs `body` on a new thread. False, with `thread` left empty, when the system cannot
  // create one.
  virtual bool StartThread(std::function<void()> body, std::thread& thread);
  virtual void JoinThread(std::thread& thread);
};

}  // namespace veltrano::capture
