// Time stamps of the video stream. The capture thread hands the writer microseconds; the
// file must show each frame at exactly the time it was given, and a frame given at a frame
// slot (n / fps seconds, which is rarely a whole number of microseconds) must sit exactly
// on that slot, so that the file's frame rate comes out as fps/1 and not as a near miss.
//
// The stream counts in ticks of 1 / StreamTimescale(fps) seconds, the least common multiple
// of 1 000 000 and fps: every whole microsecond and every frame slot is a whole number of
// ticks (at 60 fps: 3 000 000 ticks per second, 3 per microsecond, 50 000 per slot).
#pragma once

#include <cstdint>

namespace veltrano::capture {

// Ticks per second for a frame rate of `fps` (>= 1).
int64_t StreamTimescale(int32_t fps);

// `timeUs` in ticks. A time less than one microsecond away from a frame slot (the slot's
// exact time rounded or truncated to whole microseconds) is that slot exactly; any other
// time is kept to the microsecond. Also used for durations.
int64_t MicrosecondsToStreamTicks(int64_t timeUs, int32_t fps);

}  // namespace veltrano::capture
