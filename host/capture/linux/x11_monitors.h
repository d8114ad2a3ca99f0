// The monitors of an X11 screen, from XRandR. Plain calls on a display connection the
// caller owns; none of them keeps state, and X errors (a window that went away) come back
// as "not found" instead of ending the process.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/capture/capture_types.h"

namespace veltrano::capture::x11 {

struct MonitorInfo {
  int64_t id = 0;    // RandR output id of the monitor's (first) output
  std::string name;  // the output's name, e.g. "DP-1"
  Rect rect;         // full area in root-window (virtual-screen) pixels
  bool primary = false;
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

// The active monitors of the display's default screen (XRRGetMonitors), in RandR's order.
// Exactly one carries the primary flag: the one RandR marks primary; if RandR marks none,
// the one holding the screen's origin (0, 0), else the first. A server without RandR 1.5
// monitors, or with none active, gives one monitor covering the whole root window, with
// id 0 and the name "screen".
std::vector<MonitorInfo> ListMonitors(Display* display);

// The monitor with the given id, if it is active.
std::optional<MonitorInfo> FindMonitor(Display* display, int64_t id);

// The monitor ListMonitors marks primary.
MonitorInfo PrimaryMonitor(Display* display);

// Of `monitors`, the one sharing the largest area with `rect`; if none shares any, the
// one nearest to it (by the gap between the two rectangles); nullptr if `monitors` is
// empty. Ties go to the earlier monitor.
const MonitorInfo* NearestMonitor(const std::vector<MonitorInfo>& monitors, const Rect& rect);

// The monitor nearest to a window's frame; nothing if the window does not exist.
std::optional<MonitorInfo> MonitorNearestWindow(Display* display, Window window);

}  // namespace veltrano::capture::x11
