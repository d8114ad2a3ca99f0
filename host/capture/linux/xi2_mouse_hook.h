// The mouse-hook thread on X11. On its own display connection it listens to XInput2 raw
// pointer events on the root window, which the server sends for all pointer input whichever
// window has the pointer or a grab; each event is read at the pointer's position at that
// moment (XQueryPointer) and handed to the cursor recorder. A pointer moved by another
// program (a warp) makes no raw event, so the thread also reads the position every few
// milliseconds and records a change as a move. The engine ends the thread
// through a quit channel (an eventfd) whose id the thread publishes as its first step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/capture/capture_engine.h"
#include "host/capture/cursor_recorder.h"

namespace veltrano::capture::x11 {

// What a press or release of an X pointer button is in the cursor track.
struct ButtonMeaning {
  MouseAction action = MouseAction::kDown;
  int32_t button = 0;  // 0 left, 1 middle, 2 right
  friend bool operator==(const ButtonMeaning&, const ButtonMeaning&) = default;
};

// Buttons 1, 2 and 3 are the left, middle and right buttons (pressed "down", released
// "up"); buttons 4 and 5 are the vertical wheel, one "wheel" per press and nothing for the
// release. The horizontal wheel (6, 7) and extra buttons (8 and up) record nothing. Buttons
// are the device's own numbers, before any pointer mapping.
std::optional<ButtonMeaning> MeaningOfButton(int xButton, bool pressed);

// The routine of the mouse-hook thread. `displayName`: the X display to watch; empty for
// $DISPLAY. Returns once the engine signalled the published quit channel; without a quit
// channel it returns at once, and without an X connection (or without XInput2) it records
// nothing and waits for the quit.
void MouseHookThreadMain(CaptureEngine& engine, const std::string& displayName);

}  // namespace veltrano::capture::x11
