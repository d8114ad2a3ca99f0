// Automatic zoom segments: turns the left-button presses of a cursor track into spans of
// the video during which the editor zooms in on where the user clicked.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "studio/data/records.h"

namespace veltrano::studio {

namespace zoom {
// The zoom factor; the generator keeps it between 1.2 and 3.0.
inline constexpr double kScale = std::clamp(1.85, 1.2, 3.0);
// Focus points are held inside [kFocusMin, kFocusMax] on both axes, so the zoomed view,
// 1/kScale of the frame each way, never leaves the frame.
inline constexpr double kFocusMin = 0.5 / kScale;
inline constexpr double kFocusMax = 1.0 - 0.5 / kScale;
inline constexpr std::int64_t kLeadInUs = 140'000;
inline constexpr std::int64_t kHoldUs = 1'800'000;
// A press at most this long after the previous one always joins the open segment...
inline constexpr std::int64_t kJoinGapUs = 1'800'000;
// ...and one at most this long after it joins when it lies close to the segment's focus.
inline constexpr std::int64_t kNearJoinGapUs = 2'200'000;
inline constexpr double kNearJoinDistance = 0.25;
// A joining press moves the last keyframe instead of adding one when it is this close to
// the keyframe in time and to the segment's focus in space.
inline constexpr std::int64_t kKeyframeSpacingUs = 400'000;
inline constexpr double kKeyframeDistance = 0.15;
// How far a new segment may reach back into the one before it.
inline constexpr std::int64_t kMaxOverlapUs = 120'000;
inline constexpr std::int64_t kEaseInMs = 360;
inline constexpr std::int64_t kEaseOutMs = 480;
}  // namespace zoom

// The zoom segments of a recording, ordered by start and numbered auto-1, auto-2, ...
// without gaps; empty when the track has no left-button press. Every segment ends at
// `durationUs` at the latest. Pure: the track is only read.
std::vector<ZoomSegment> generateAutoZoomSegments(std::span<const CursorEvent> events,
                                                  std::int64_t durationUs);

}  // namespace veltrano::studio
