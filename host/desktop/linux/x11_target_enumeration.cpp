/*
 * Answers the target listing's questions about X11 monitors and windows by delegating to the
 * capture layer's helpers on one shared display connection. Window ids cross the TargetEnumeration
 * interface as int64_t and are cast back to Window for each X call. Every per-window query except
 * GetUsableWindowRect holds a capture-layer XErrorTrap on the display for the length of its X
 * requests. Nothing is cached: each call reads the window manager's properties afresh.
 */
#include "host/desktop/linux/x11_target_enumeration.h"

#include <X11/Xatom.h>

#include <algorithm>

#include "host/capture/linux/x11_monitors.h"
#include "host/capture/linux/x11_properties.h"
#include "host/capture/linux/x11_window_probe.h"
#include "host/capture/linux/x_error_trap.h"

namespace veltrano::desktop::x11 {
namespace {

namespace cx = capture::x11;

// _NET_WM_DESKTOP's value for a window shown on every desktop.
constexpr unsigned long kAllDesktops = 0xFFFFFFFFul;

// Window ids travel through the interface as int64_t; this only casts them back to the X11 type.
Window AsWindow(int64_t id) {
  return static_cast<Window>(id);
}

}  // namespace

X11TargetEnumeration::X11TargetEnumeration(Display* display) : display_(display) {}

std::vector<MonitorDescription> X11TargetEnumeration::Monitors() {
  std::vector<MonitorDescription> monitors;
  // Copies each monitor from the capture layer's list field by field, keeping that list's order.
  for (const cx::MonitorInfo& monitor : cx::ListMonitors(display_)) {
    monitors.push_back({monitor.id, monitor.name, monitor.rect, monitor.primary});
  }
  return monitors;
}

std::vector<int64_t> X11TargetEnumeration::TopLevelWindows() {
  const Window root = DefaultRootWindow(display_);
  cx::XErrorTrap trap(display_);
  std::vector<unsigned long> stack =
      cx::ReadProperty32(display_, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  // An empty result means the property could not be read, for example with no EWMH window manager;
  // the root's children stand in, and XQueryTree also gives them bottom first.
  if (stack.empty()) {
    Window rootReturn = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    // XQueryTree can succeed with zero children and a null list, so both its result and the
    // pointer are checked before copying.
    if (XQueryTree(display_, root, &rootReturn, &parent, &children, &count) && children) {
      stack.assign(children, children + count);
    }
    // Freed whenever it was set, even if XQueryTree reported failure.
    if (children != nullptr) XFree(children);
  }
  // Reversed so the topmost window comes first: a stack [a, b, c] listed bottom to top becomes [c,
  // b, a].
  std::vector<int64_t> windows(stack.rbegin(), stack.rend());
  return windows;
}

bool X11TargetEnumeration::IsVisible(int64_t window) {
  cx::XErrorTrap trap(display_);
  // IsViewable also requires every ancestor to be mapped. If XGetWindowAttributes fails, for
  // example because the window is gone, the result is false.
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display_, AsWindow(window), &attributes) &&
         attributes.map_state == IsViewable;
}

bool X11TargetEnumeration::IsMinimized(int64_t window) {
  cx::XErrorTrap trap(display_);
  return cx::IsWindowHidden(display_, AsWindow(window));
}

bool X11TargetEnumeration::IsToolWindow(int64_t window) {
  cx::XErrorTrap trap(display_);
  const auto types = cx::ReadProperty32(display_, AsWindow(window), "_NET_WM_WINDOW_TYPE", XA_ATOM);
  if (types.empty()) return false;  // an untyped top-level window is an ordinary one
  // With only_if_exists False, a missing atom is created rather than returned as None, so the
  // comparison below never matches a None.
  const Atom normal = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_NORMAL", False);
  const Atom dialog = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  // The first type the window names is the one it prefers.
  return types.front() != normal && types.front() != dialog;
}

bool X11TargetEnumeration::IsCloaked(int64_t window) {
  cx::XErrorTrap trap(display_);
  const auto desktop = cx::ReadCardinal(display_, AsWindow(window), "_NET_WM_DESKTOP");
  const auto current =
      cx::ReadCardinal(display_, DefaultRootWindow(display_), "_NET_CURRENT_DESKTOP");
  // A window without _NET_WM_DESKTOP, or a display with no current desktop, is never cloaked. For
  // example, a window on desktop 2 while desktop 0 is current is cloaked, and one set to
  // 0xFFFFFFFF never is.
  return desktop && current && *desktop != kAllDesktops && *desktop != *current;
}

std::string X11TargetEnumeration::Title(int64_t window) {
  cx::XErrorTrap trap(display_);
  return cx::ReadWindowTitle(display_, AsWindow(window));
}

bool X11TargetEnumeration::GetUsableWindowRect(int64_t window, capture::Rect& rect) {
  // Opens no trap of its own; how rect is filled, and on what failure, is the capture layer's
  // rule.
  return cx::GetUsableWindowRect(display_, AsWindow(window), rect);
}

}  // namespace veltrano::desktop::x11
