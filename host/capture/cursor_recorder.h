// Turns the mouse input that a platform's hook thread sees into the recording's cursor
// track: session time, position normalised to the captured rectangle, event type and
// button. The hook threads (the low-level mouse hook on Windows, XInput2 raw events on X11)
// map their own messages to MouseInput and hand every one of them here; the rules of the
// track live in this one place.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/capture/capture_engine.h"

namespace veltrano::capture {

enum class MouseAction { kMove, kDown, kUp, kWheel };

// The track's name of an action: "move", "down", "up" or "wheel".
std::string_view MouseActionName(MouseAction action);

// Moves closer together than this in session time are thinned out.
inline constexpr int64_t kMoveThinningUs = 6000;

struct MouseInput {
  MouseAction action = MouseAction::kMove;
  // 0 left, 1 middle, 2 right for presses and releases; not used for moves and wheel steps,
  // which always record 0.
  int32_t button = 0;
  // The pointer's position on the screen, in physical pixels of the virtual screen.
  int32_t x = 0;
  int32_t y = 0;
};

// Records one input as at most one cursor event. Nothing is recorded unless a session is
// recording and not paused; a move less than kMoveThinningUs after the last recorded move is
// dropped. Positions outside the captured rectangle land on its nearest edge. Call it from
// the hook thread only: the thinning state belongs to that thread. True when an event was
// recorded.
bool RecordMouseEvent(CaptureEngine& engine, const MouseInput& input);

// Whether a move seen now would be recorded. Lets a hook that must ask the system for the
// pointer's position skip that for the moves the thinning would drop anyway. Hook thread
// only.
bool WantsMove(const CaptureEngine& engine);

}  // namespace veltrano::capture
