// What the user can record: every monitor, then every ordinary visible top-level window,
// in the form the "listTargets" command answers with. The rules live here; each platform
// only answers the questions of TargetEnumeration.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/capture/capture_types.h"
#include "host/desktop/capture_target.h"

namespace veltrano::desktop {

struct MonitorDescription {
  int64_t id = 0;
  std::string deviceName;  // "\\.\DISPLAY1" on Windows, the RandR output name on X11
  capture::Rect rect;      // the monitor's full area
  bool primary = false;
};

class TargetEnumeration {
 public:
  virtual ~TargetEnumeration() = default;

  // The monitors whose information could be read, in the system's order.
  virtual std::vector<MonitorDescription> Monitors() = 0;
  // Top-level windows, top of the z-order first.
  virtual std::vector<int64_t> TopLevelWindows() = 0;

  // The window questions, asked in the order the listing rules give, each only while the
  // earlier ones let the window through.
  virtual bool IsVisible(int64_t window) = 0;
  virtual bool IsMinimized(int64_t window) = 0;
  // A palette, menu, dock, splash or other window that is not an application window.
  virtual bool IsToolWindow(int64_t window) = 0;
  // Not shown on the current desktop (another virtual desktop, or hidden by the system).
  virtual bool IsCloaked(int64_t window) = 0;
  // The window's title as UTF-8; empty when it has none.
  virtual std::string Title(int64_t window) = 0;
  // The engine's own test of whether a window can be recorded, and where its frame lies.
  virtual bool GetUsableWindowRect(int64_t window, capture::Rect& rect) = 0;
};

// "显示器 N", with " (主屏)" for the primary monitor, then " · " and the device name.
std::string MonitorTitle(int number, bool primary, std::string_view deviceName);

// Monitors first, numbered from 1 in the system's order, then the windows that pass every
// rule, leaving out `excludedWindow` (the host's own main window).
std::vector<CaptureTarget> ListCaptureTargets(TargetEnumeration& system, int64_t excludedWindow);

}  // namespace veltrano::desktop
