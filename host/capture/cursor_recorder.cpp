#include "host/capture/cursor_recorder.h"

#include <algorithm>
#include <string>
#include <utility>

namespace veltrano::capture {

namespace {

// (position - origin) / size, on 0.0 .. 1.0.
double Normalise(int32_t position, int32_t origin, int32_t size) {
  const double fraction = (static_cast<double>(position) - static_cast<double>(origin)) /
                          static_cast<double>(std::max(size, 1));
  return std::clamp(fraction, 0.0, 1.0);
}

bool Accepting(const CaptureEngine& engine) {
  return engine.IsRecording() && !engine.IsPaused();
}

// A move less than kMoveThinningUs after the last recorded one is dropped. The first move
// of a session always passes: the last move starts a long way in the past.
bool MoveIsDue(const CaptureEngine& engine, int64_t timeUs) {
  return timeUs - engine.LastMoveUs() >= kMoveThinningUs;
}

}  // namespace

std::string_view MouseActionName(MouseAction action) {
  switch (action) {
    case MouseAction::kMove:
      return "move";
    case MouseAction::kDown:
      return "down";
    case MouseAction::kUp:
      return "up";
    case MouseAction::kWheel:
      return "wheel";
  }
  return "move";
}

bool RecordMouseEvent(CaptureEngine& engine, const MouseInput& input) {
  if (!Accepting(engine)) {
    return false;
  }
  const int64_t timeUs = engine.ElapsedActiveUs();

  int32_t button = 0;
  if (input.action == MouseAction::kMove) {
    if (!MoveIsDue(engine, timeUs)) {
      return false;
    }
    engine.SetLastMoveUs(timeUs);
  } else if (input.action == MouseAction::kDown || input.action == MouseAction::kUp) {
    button = input.button;
  }

  // The current rectangle: for a window target it moves with the window.
  const Rect rect = engine.CaptureRect();
  CursorEvent event;
  event.tUs = timeUs;
  event.xNorm = Normalise(input.x, rect.left, engine.Width());
  event.yNorm = Normalise(input.y, rect.top, engine.Height());
  event.type = std::string(MouseActionName(input.action));
  event.button = button;
  engine.AppendCursorEvent(std::move(event));
  return true;
}

bool WantsMove(const CaptureEngine& engine) {
  return Accepting(engine) && MoveIsDue(engine, engine.ElapsedActiveUs());
}

}  // namespace veltrano::capture
