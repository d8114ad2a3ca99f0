// Where an X11 window lies on the screen, and whether it can be recorded. Plain calls on a
// display connection the caller owns; X errors (a window that went away) come back as
// false instead of ending the process.
#pragma once

#include <X11/Xlib.h>

#include "host/capture/capture_types.h"

namespace veltrano::capture::x11 {

// Windows smaller than this on either side are not offered for recording.
inline constexpr int32_t kMinUsableWindowSide = 32;

// The one test of whether a window can be recorded, and where its frame lies on the
// screen: the window exists, is viewable (mapped, with every ancestor mapped), is not
// hidden (_NET_WM_STATE_HIDDEN, i.e. minimised), and its frame (the client area on the
// root plus the window manager's _NET_FRAME_EXTENTS) is at least 32 x 32 pixels.
bool GetUsableWindowRect(Display* display, Window window, Rect& rect);

// A window's frame on the root (client area plus _NET_FRAME_EXTENTS), whether or not it
// is shown; false if the window does not exist.
bool GetWindowFrameRect(Display* display, Window window, Rect& rect);

}  // namespace veltrano::capture::x11
