// The capture engine's system services on Linux with X11: the session clock on
// CLOCK_MONOTONIC, monitors from XRandR (ids are RandR output ids; 0 names the primary
// monitor), the window probe, the mouse-hook thread's quit channel and the diagnostic log.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "host/capture/capture_platform.h"

// Xlib's connection type, declared here so that includers do not get Xlib's macros.
struct _XDisplay;

namespace veltrano::capture {

class LinuxCapturePlatform final : public CapturePlatform {
 public:
  // `displayName`: the X display whose monitors and windows are meant; empty for $DISPLAY.
  // The connection is opened when first needed (and again later if it could not be).
  explicit LinuxCapturePlatform(std::string displayName = {});
  ~LinuxCapturePlatform() override;

  LinuxCapturePlatform(const LinuxCapturePlatform&) = delete;
  LinuxCapturePlatform& operator=(const LinuxCapturePlatform&) = delete;

  int64_t PerformanceFrequency() override;
  int64_t PerformanceCounter() override;
  bool GetMonitorRect(int64_t monitorId, Rect& rect) override;
  int64_t PrimaryMonitor() override;
  int64_t MonitorFromWindow(int64_t windowId) override;
  bool GetUsableWindowRect(int64_t windowId, Rect& rect) override;
  void QuitHookThread(uint64_t hookThreadId) override;
  void Log(std::string_view message) override;

 private:
  // The shared connection, opened on demand; call with mutex_ held. Null when the display
  // cannot be opened.
  _XDisplay* Connection();

  const std::string display_name_;
  // The UI thread (Start) and the capture thread (window following) both ask; one
  // connection serves them one at a time.
  std::mutex mutex_;
  _XDisplay* display_ = nullptr;
};

}  // namespace veltrano::capture
