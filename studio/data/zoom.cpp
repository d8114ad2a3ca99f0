/*
 * Turns the left-button presses among the cursor events into automatic zoom segments. Presses are
 * clamped to the focus range, sorted by time, then walked once: each press either joins the open
 * segment, extending its end and adding or averaging a keyframe, or closes it and opens the next.
 * Segments are numbered from one in the order they are opened.
 */
#include "studio/data/zoom.h"

#include <cmath>
#include <optional>
#include <string>

namespace veltrano::studio {

namespace {

struct Click {
  std::int64_t tUs;
  double focusX;
  double focusY;
};

// Holds until kHoldUs past the click but never past durationUs, and begins with a single keyframe
// at the click.
ZoomSegment openSegment(std::size_t ordinal, std::int64_t startUs, const Click& click,
                        std::int64_t durationUs) {
  ZoomSegment segment;
  segment.id = "auto-" + std::to_string(ordinal);
  segment.startUs = startUs;
  segment.endUs = std::min(durationUs, click.tUs + zoom::kHoldUs);
  segment.targetX = click.focusX;
  segment.targetY = click.focusY;
  segment.scale = zoom::kScale;
  segment.easeInMs = zoom::kEaseInMs;
  segment.easeOutMs = zoom::kEaseOutMs;
  segment.source = "auto";
  segment.keyframes.push_back({click.tUs, click.focusX, click.focusY});
  return segment;
}

}  // namespace

std::vector<ZoomSegment> generateAutoZoomSegments(std::span<const CursorEvent> events,
                                                  std::int64_t durationUs) {
  std::vector<Click> clicks;
  for (const CursorEvent& event : events) {
    if (event.isClick()) {
      // Clamped here, so every distance and keyframe below works on clamped focus points.
      clicks.push_back({event.tUs, std::clamp(event.xNorm, zoom::kFocusMin, zoom::kFocusMax),
                        std::clamp(event.yNorm, zoom::kFocusMin, zoom::kFocusMax)});
    }
  }
  // The engine appends events in time order, but nothing here depends on that.
  std::stable_sort(clicks.begin(), clicks.end(),
                   [](const Click& a, const Click& b) { return a.tUs < b.tUs; });

  std::vector<ZoomSegment> segments;
  std::optional<ZoomSegment> open;
  // Time of the previous press, so each gap is measured between neighbouring presses, not from the
  // segment's start.
  std::int64_t previousUs = 0;
  for (const Click& click : clicks) {
    if (!open) {
      open = openSegment(segments.size() + 1,
                         std::max<std::int64_t>(0, click.tUs - zoom::kLeadInUs), click, durationUs);
      previousUs = click.tUs;
      continue;
    }
    const std::int64_t gapUs = click.tUs - previousUs;
    const double dx = click.focusX - open->targetX;
    const double dy = click.focusY - open->targetY;
    // Measured from the segment's focus, not from its last keyframe, so a slow drift of
    // presses cannot walk a segment across the screen.
    const double distance = std::sqrt(dx * dx + dy * dy);
    // Joins on a short gap alone, or on a longer gap up to kNearJoinGapUs when the press lies near
    // the segment's focus.
    const bool joins = gapUs <= zoom::kJoinGapUs ||
                       (distance <= zoom::kNearJoinDistance && gapUs <= zoom::kNearJoinGapUs);
    if (joins) {
      open->endUs = std::min(durationUs, std::max(open->endUs, click.tUs + zoom::kHoldUs));
      ZoomKeyframe& last = open->keyframes.back();
      // Otherwise the last keyframe moves halfway to the press: a last target x of 0.4 and a press
      // at 0.6 give 0.5.
      if (click.tUs - last.tUs > zoom::kKeyframeSpacingUs || distance > zoom::kKeyframeDistance) {
        open->keyframes.push_back({click.tUs, click.focusX, click.focusY});
      } else {
        last.targetX = (last.targetX + click.focusX) / 2;
        last.targetY = (last.targetY + click.focusY) / 2;
      }
    } else {
      const std::int64_t closedEndUs = open->endUs;
      segments.push_back(std::move(*open));
      // Starts kLeadInUs before the click, unless that would overlap the closed segment by more
      // than kMaxOverlapUs.
      open = openSegment(segments.size() + 1,
                         std::max(closedEndUs - zoom::kMaxOverlapUs, click.tUs - zoom::kLeadInUs),
                         click, durationUs);
    }
    previousUs = click.tUs;
  }
  // With no presses nothing is open, and the result is empty.
  if (open) {
    segments.push_back(std::move(*open));
  }
  return segments;
}

}  // namespace veltrano::studio
