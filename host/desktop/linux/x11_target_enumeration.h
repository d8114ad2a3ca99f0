// The target listing's questions answered on X11: RandR monitors, the window manager's
// client list (EWMH), and the engine's window probe.
#pragma once

#include <X11/Xlib.h>

#include "host/desktop/capture_targets.h"

namespace veltrano::desktop::x11 {

class X11TargetEnumeration : public TargetEnumeration {
 public:
  // `display` stays owned by the caller and must outlive this object.
  explicit X11TargetEnumeration(Display* display);

  std::vector<MonitorDescription> Monitors() override;
  // _NET_CLIENT_LIST_STACKING when a window manager keeps one, else the root's children;
  // both are bottom first in X11, so they are reversed.
  std::vector<int64_t> TopLevelWindows() override;
  // Mapped with every ancestor (for a managed client: its frame is shown).
  bool IsVisible(int64_t window) override;
  // _NET_WM_STATE_HIDDEN.
  bool IsMinimized(int64_t window) override;
  // _NET_WM_WINDOW_TYPE names a type other than NORMAL or DIALOG.
  bool IsToolWindow(int64_t window) override;
  // _NET_WM_DESKTOP names a desktop other than _NET_CURRENT_DESKTOP (and not "all").
  bool IsCloaked(int64_t window) override;
  std::string Title(int64_t window) override;
  bool GetUsableWindowRect(int64_t window, capture::Rect& rect) override;

 private:
  Display* display_;
};

}  // namespace veltrano::desktop::x11
