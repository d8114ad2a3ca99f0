/*
 * Finds where an X11 window's frame lies on the root and decides whether the window can be
 * recorded. FrameRect translates the client area's origin to root coordinates and widens it by the
 * _NET_FRAME_EXTENTS the window manager publishes. Both public calls reject None and run their
 * requests under an XErrorTrap. GetUsableWindowRect adds the viewable, not-hidden and minimum-size
 * tests, and syncs so that a late X error cancels the answer.
 */
#include "host/capture/linux/x11_window_probe.h"

#include <X11/Xatom.h>

#include <vector>

#include "host/capture/linux/x11_properties.h"
#include "host/capture/linux/x_error_trap.h"

namespace veltrano::capture::x11 {

namespace {

bool FrameRect(Display* display, Window window, const XWindowAttributes& attributes, Rect& rect) {
  int x = 0;
  int y = 0;
  Window child = None;
  // Maps the client area's top-left (0, 0) to root coordinates, through any window-manager parent.
  if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child)) {
    return false;
  }
  // left, right, top, bottom: what the window manager draws around the client area.
  long left = 0;
  long right = 0;
  long top = 0;
  long bottom = 0;
  const auto extents = ReadProperty32(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  // Any reply other than exactly four items leaves the extents at zero, so the frame is just the
  // client area.
  if (extents.size() == 4) {
    left = static_cast<long>(extents[0]);
    right = static_cast<long>(extents[1]);
    top = static_cast<long>(extents[2]);
    bottom = static_cast<long>(extents[3]);
  }
  // Example: x 100, y 50, size 800 x 600, extents left 2, right 2, top 30, bottom 2 give {98, 20,
  // 902, 652}.
  rect.left = static_cast<int32_t>(x - left);
  rect.top = static_cast<int32_t>(y - top);
  rect.right = static_cast<int32_t>(x + attributes.width + right);
  rect.bottom = static_cast<int32_t>(y + attributes.height + bottom);
  return true;
}

}  // namespace

bool GetWindowFrameRect(Display* display, Window window, Rect& rect) {
  if (window == None) {
    return false;
  }
  XErrorTrap trap(display);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) {
    return false;
  }
  return FrameRect(display, window, attributes, rect);
}

bool GetUsableWindowRect(Display* display, Window window, Rect& rect) {
  if (window == None) {
    return false;
  }
  XErrorTrap trap(display);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
      IsWindowHidden(display, window)) {
    return false;
  }
  Rect frame;
  // The sync surfaces any error raised by the property reads (a window destroyed mid-probe) before
  // the rect is trusted.
  if (!FrameRect(display, window, attributes, frame) || trap.Sync() != Success) {
    return false;
  }
  // Example: a 400 x 20 frame fails on its height, since 20 < 32.
  if (frame.Width() < kMinUsableWindowSide || frame.Height() < kMinUsableWindowSide) {
    return false;
  }
  rect = frame;
  return true;
}

}  // namespace veltrano::capture::x11
