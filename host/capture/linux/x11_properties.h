// Reading EWMH and ICCCM window properties. Plain calls on a display connection the caller
// owns; run them under an XErrorTrap when the window may be gone.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace veltrano::capture::x11 {

// The 32-bit items of a window property of the given type (Xlib hands them over as longs).
// Empty when the property, or the atom naming it, does not exist.
std::vector<unsigned long> ReadProperty32(Display* display, Window window, const char* name,
                                          Atom type);

// The first item of a CARDINAL property, if there is one.
std::optional<unsigned long> ReadCardinal(Display* display, Window window, const char* name);

// True when the window manager marks the window minimised (_NET_WM_STATE_HIDDEN).
bool IsWindowHidden(Display* display, Window window);

// The window's title as UTF-8: _NET_WM_NAME, else WM_NAME converted from its encoding.
// Empty when it has none. Always valid UTF-8 of at most 16 KiB: a longer title is cut
// before the character that would cross the limit, and bytes that are not UTF-8 become
// U+FFFD.
std::string ReadWindowTitle(Display* display, Window window);

}  // namespace veltrano::capture::x11
