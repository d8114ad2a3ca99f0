// The target listing's questions answered by Windows: the display monitors, the top-level
// windows in z-order, and the engine's own window probe.
//
// Call on the thread that owns the host's windows (the UI thread); every call asks the
// system afresh and keeps nothing between calls.
#pragma once

#include <windows.h>

#include <vector>

#include "host/desktop/capture_target.h"
#include "host/desktop/capture_targets.h"

namespace veltrano::desktop::win32 {

class Win32TargetEnumeration : public TargetEnumeration {
 public:
  // EnumDisplayMonitors over the whole virtual screen; a monitor whose MONITORINFOEXW
  // cannot be read is left out. The id is the HMONITOR value, the device name szDevice.
  std::vector<MonitorDescription> Monitors() override;
  // EnumWindows: top of the z-order first. Ids are HWND values.
  std::vector<int64_t> TopLevelWindows() override;
  bool IsVisible(int64_t window) override;
  bool IsMinimized(int64_t window) override;
  // WS_EX_TOOLWINDOW in the extended style.
  bool IsToolWindow(int64_t window) override;
  // DWM reports the window cloaked (another virtual desktop, a suspended app). When DWM
  // cannot answer (no composition, an older system, Wine) the window counts as shown.
  bool IsCloaked(int64_t window) override;
  // The window text as UTF-8, cut to what GetWindowTextW returned; empty for none.
  std::string Title(int64_t window) override;
  // The engine's probe: visible, not minimised, at least 32 x 32, extended frame bounds
  // or the window rectangle.
  bool GetUsableWindowRect(int64_t window, capture::Rect& rect) override;
};

// Everything the user can record right now, monitors first, leaving out `excludedWindow`
// (the host's own main window; nullptr leaves nothing out).
std::vector<CaptureTarget> ListWin32CaptureTargets(HWND excludedWindow);

}  // namespace veltrano::desktop::win32
