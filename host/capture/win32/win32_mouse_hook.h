// The mouse-hook thread on Windows: a system-wide low-level mouse hook (WH_MOUSE_LL) on a
// thread of its own with a message loop, feeding the cursor track until the engine's stop
// posts WM_QUIT to the thread.
#pragma once

#include <windows.h>

#include <optional>

#include "host/capture/capture_engine.h"
#include "host/capture/cursor_recorder.h"

namespace veltrano::capture::win32 {

// What a low-level mouse message records, or nothing for the messages the track leaves
// out (double clicks, X buttons, the horizontal wheel).
std::optional<MouseInput> MouseInputForMessage(WPARAM message, POINT point);

// The hook thread's routine (CaptureRoutines::mouseHookThread).
void MouseHookThreadMain(CaptureEngine& engine);

}  // namespace veltrano::capture::win32
