/*
 * Serves the capture engine's monitor and window questions over one Xlib connection that is opened
 * lazily. Every query takes mutex_, gets the connection through Connection() and hands it to the
 * x11 helpers; when the display cannot be opened, the query answers false or 0. The clock, the
 * hook thread's quit and the log need no connection: they go to the monotonic clock, to
 * HookQuitChannel by id and to the shared log writer.
 */
#include "host/capture/linux/linux_capture_platform.h"

#include <X11/Xlib.h>

#include <optional>
#include <utility>

#include "host/capture/linux/hook_quit_channel.h"
#include "host/capture/linux/x11_monitors.h"
#include "host/capture/linux/x11_window_probe.h"
#include "host/capture/monotonic_clock.h"
#include "log/log.h"

namespace veltrano::capture {

LinuxCapturePlatform::LinuxCapturePlatform(std::string displayName)
    : display_name_(std::move(displayName)) {}

LinuxCapturePlatform::~LinuxCapturePlatform() {
  // Only a connection that was actually opened is closed.
  if (display_ != nullptr) {
    XCloseDisplay(display_);
  }
}

Display* LinuxCapturePlatform::Connection() {
  if (display_ == nullptr) {
    // A null name makes Xlib use $DISPLAY. A failed open leaves display_ null, so the next query
    // tries again.
    display_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  }
  return display_;
}

int64_t LinuxCapturePlatform::PerformanceFrequency() {
  return kMonotonicClockFrequency;
}

int64_t LinuxCapturePlatform::PerformanceCounter() {
  return MonotonicClockNow();
}

bool LinuxCapturePlatform::GetMonitorRect(int64_t monitorId, Rect& rect) {
  std::lock_guard lock(mutex_);
  Display* display = Connection();
  if (display == nullptr) {
    return false;
  }
  // Id 0 names the primary monitor. Any other id must match an active monitor's RandR output id.
  const std::optional<x11::MonitorInfo> monitor =
      monitorId == 0 ? x11::PrimaryMonitor(display) : x11::FindMonitor(display, monitorId);
  if (!monitor) {
    return false;
  }
  rect = monitor->rect;
  return true;
}

int64_t LinuxCapturePlatform::PrimaryMonitor() {
  std::lock_guard lock(mutex_);
  Display* display = Connection();
  // Without a display the answer is 0, the same id that names the primary monitor.
  return display != nullptr ? x11::PrimaryMonitor(display).id : 0;
}

int64_t LinuxCapturePlatform::MonitorFromWindow(int64_t windowId) {
  std::lock_guard lock(mutex_);
  Display* display = Connection();
  if (display == nullptr) {
    return 0;
  }
  // A window that is gone has no monitor of its own; the primary one stands in.
  const std::optional<x11::MonitorInfo> monitor =
      x11::MonitorNearestWindow(display, static_cast<Window>(windowId));
  return monitor ? monitor->id : x11::PrimaryMonitor(display).id;
}

bool LinuxCapturePlatform::GetUsableWindowRect(int64_t windowId, Rect& rect) {
  std::lock_guard lock(mutex_);
  Display* display = Connection();
  return display != nullptr &&
         x11::GetUsableWindowRect(display, static_cast<Window>(windowId), rect);
}

void LinuxCapturePlatform::QuitHookThread(uint64_t hookThreadId) {
  // No mutex_ and no connection here: Signal locks its own channel table, and an id that is
  // already gone does nothing.
  x11::HookQuitChannel::Signal(hookThreadId);
}

void LinuxCapturePlatform::Log(std::string_view message) {
  logging::WriteLogLine(message);
}

}  // namespace veltrano::capture
