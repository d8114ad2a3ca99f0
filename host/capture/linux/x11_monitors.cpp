/*
 * Lists a screen's monitors from XRandR 1.5 monitor objects and picks one by id, by primary flag
 * or by closeness to a window. Every lookup calls ListMonitors again, so each answer follows the
 * server's current layout. RandR requests run under an XErrorTrap. An empty result is replaced by
 * one whole-screen entry, so FindMonitor, PrimaryMonitor and NearestMonitor always work on a
 * non-empty list in which one monitor is marked primary. NearestMonitor ranks first by shared
 * area, then by the squared gap.
 */
#include "host/capture/linux/x11_monitors.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "host/capture/linux/x11_window_probe.h"
#include "host/capture/linux/x_error_trap.h"

namespace veltrano::capture::x11 {

namespace {

// Returns empty when the screen resources could not be read or the output has no info; the caller
// then falls back to the monitor's atom name. The name is copied by nameLen, not read up to a
// terminating zero.
std::string OutputName(Display* display, XRRScreenResources* resources, RROutput output) {
  std::string name;
  if (resources == nullptr) {
    return name;
  }
  XRROutputInfo* info = XRRGetOutputInfo(display, resources, output);
  if (info != nullptr) {
    name.assign(info->name, static_cast<size_t>(info->nameLen));
    XRRFreeOutputInfo(info);
  }
  return name;
}

// None names no atom and gives an empty name without asking the server.
std::string AtomName(Display* display, Atom atom) {
  std::string name;
  if (atom == None) {
    return name;
  }
  char* text = XGetAtomName(display, atom);
  if (text != nullptr) {
    name = text;
    XFree(text);
  }
  return name;
}

bool HasMonitorList(Display* display) {
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  // XRRGetMonitors needs RandR 1.5, so a server reporting 1.4 takes the whole-screen fallback.
  return XRRQueryExtension(display, &eventBase, &errorBase) != 0 &&
         XRRQueryVersion(display, &major, &minor) != 0 && (major > 1 || (major == 1 && minor >= 5));
}

int64_t SharedArea(const Rect& a, const Rect& b) {
  // Rects here exclude their right and bottom edges. Example: a = {0, 0, 1920, 1080} and b =
  // {1800, 100, 2100, 500} give 120 * 400 = 48000. int64 keeps the product from overflowing.
  const int64_t width = std::min<int64_t>(a.right, b.right) - std::max<int64_t>(a.left, b.left);
  const int64_t height = std::min<int64_t>(a.bottom, b.bottom) - std::max<int64_t>(a.top, b.top);
  return width > 0 && height > 0 ? width * height : 0;
}

// Square of the gap between two rectangles that do not overlap.
int64_t GapSquared(const Rect& a, const Rect& b) {
  // Example: a = {0, 0, 1920, 1080} and b = {2000, 1200, 2100, 1300} give dx = 80 and dy = 120, so
  // the result is 6400 + 14400 = 20800.
  const int64_t dx = std::max<int64_t>({0, int64_t{a.left} - b.right, int64_t{b.left} - a.right});
  const int64_t dy = std::max<int64_t>({0, int64_t{a.top} - b.bottom, int64_t{b.top} - a.bottom});
  return dx * dx + dy * dy;
}

}  // namespace

std::vector<MonitorInfo> ListMonitors(Display* display) {
  std::vector<MonitorInfo> monitors;
  const Window root = DefaultRootWindow(display);
  if (HasMonitorList(display)) {
    XErrorTrap trap(display);
    int count = 0;
    // True asks for active monitors only.
    XRRMonitorInfo* list = XRRGetMonitors(display, root, True, &count);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    for (int i = 0; list != nullptr && i < count; ++i) {
      const XRRMonitorInfo& monitor = list[i];
      MonitorInfo info;
      // A monitor without outputs keeps id 0 and so cannot be found by a nonzero id.
      if (monitor.noutput > 0 && monitor.outputs != nullptr) {
        info.id = static_cast<int64_t>(monitor.outputs[0]);
        info.name = OutputName(display, resources, monitor.outputs[0]);
      }
      if (info.name.empty()) {
        info.name = AtomName(display, monitor.name);
      }
      // Right and bottom are one past the last pixel: a 1920-wide monitor at x 1920 spans {1920,
      // 3840}.
      info.rect = Rect{monitor.x, monitor.y, monitor.x + monitor.width, monitor.y + monitor.height};
      info.primary = monitor.primary != 0;
      monitors.push_back(std::move(info));
    }
    if (resources != nullptr) {
      XRRFreeScreenResources(resources);
    }
    if (list != nullptr) {
      XRRFreeMonitors(list);
    }
  }
  if (monitors.empty()) {
    const int screen = DefaultScreen(display);
    monitors.push_back(MonitorInfo{
        0, "screen", Rect{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)},
        true});
  }
  // Without a primary output chosen (the usual case on a server with one output), the
  // monitor at the screen's origin is the primary one, else the first.
  const auto marked = [](const MonitorInfo& m) { return m.primary; };
  if (std::none_of(monitors.begin(), monitors.end(), marked)) {
    const auto atOrigin = std::find_if(monitors.begin(), monitors.end(), [](const MonitorInfo& m) {
      // A monitor holds the origin when its half-open span covers (0, 0), so {0, 0, 1920, 1080}
      // does and {1920, 0, 3840, 1080} does not.
      return m.rect.left <= 0 && 0 < m.rect.right && m.rect.top <= 0 && 0 < m.rect.bottom;
    });
    (atOrigin != monitors.end() ? *atOrigin : monitors.front()).primary = true;
  }
  return monitors;
}

std::optional<MonitorInfo> FindMonitor(Display* display, int64_t id) {
  for (MonitorInfo& monitor : ListMonitors(display)) {
    if (monitor.id == id) {
      return std::move(monitor);
    }
  }
  return std::nullopt;
}

MonitorInfo PrimaryMonitor(Display* display) {
  for (MonitorInfo& monitor : ListMonitors(display)) {
    if (monitor.primary) {
      return std::move(monitor);
    }
  }
  // The list is never empty and always marks one monitor primary, so the loop always returns.
  return MonitorInfo{};  // not reached: the list always marks one monitor primary
}

const MonitorInfo* NearestMonitor(const std::vector<MonitorInfo>& monitors, const Rect& rect) {
  const MonitorInfo* best = nullptr;
  int64_t bestArea = 0;
  for (const MonitorInfo& monitor : monitors) {
    const int64_t area = SharedArea(monitor.rect, rect);
    // Only a strictly larger area replaces the best one, so ties go to the earlier monitor, and a
    // rect that touches no monitor leaves best null.
    if (area > bestArea) {
      best = &monitor;
      bestArea = area;
    }
  }
  if (best != nullptr) {
    return best;
  }
  int64_t bestGap = 0;
  for (const MonitorInfo& monitor : monitors) {
    const int64_t gap = GapSquared(monitor.rect, rect);
    // The first monitor is taken whatever its gap; after that only a strictly smaller gap replaces
    // it.
    if (best == nullptr || gap < bestGap) {
      best = &monitor;
      bestGap = gap;
    }
  }
  return best;
}

std::optional<MonitorInfo> MonitorNearestWindow(Display* display, Window window) {
  Rect frame;
  // A missing window ends the lookup here; MonitorFromWindow then uses the primary monitor.
  if (!GetWindowFrameRect(display, window, frame)) {
    return std::nullopt;
  }
  const std::vector<MonitorInfo> monitors = ListMonitors(display);
  const MonitorInfo* nearest = NearestMonitor(monitors, frame);
  if (nearest == nullptr) {
    return std::nullopt;
  }
  return *nearest;
}

}  // namespace veltrano::capture::x11
